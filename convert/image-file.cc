// Image files as pages of the PDF writer.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "convert/image-file.h"
#include "convert/pdf-deflate.h"

namespace {

void cannotObtain(const char *path) {
  fprintf(stderr, "Can't obtain image dimension from '%s'. Aborted.\n", path);
}

void addingLine(const char *path, const ImageInfo &info) {
  printf("Adding %s (%ux%u, %.0fx%.0f dpi)\n", path, info.width, info.height, info.dpiX, info.dpiY);
}

// A page the writer refuses for any other reason than its page limit
// (memory short, a document too large) is an error: the page would be
// missing from a document that looks complete.
int refusalResult(const PdfImageWriter *writer, int refused) {
  // At the page limit a refusal counts as handled: with PDF_MAX_PAGES (15256) pages already added
  // the result is 0 and the page is left out, while a refusal at 20 pages gives 1 and stops the
  // caller.
  return refused && pdfWriterPageCount(writer) < PDF_MAX_PAGES ? 1 : 0;
}

int addJpeg(const char *path, const unsigned char *data, size_t size, PdfImageWriter *writer,
            int orientation, int scaling, int cropHeight, int cropWidth) {
  ImageInfo info;
  if (!parseJpegInfo(data, size, &info)) {
    cannotObtain(path);
    return 1;
  }
  addingLine(path, info);
  // The whole file goes in, headers included, because the writer embeds a JPEG unchanged; info
  // only tells it how to place and label the image.
  int refused = pdfWriterAddJpegPage(writer, info.width, info.height, size, data, info.colour,
                                     orientation, info.dpiX, info.dpiY, scaling, cropHeight,
                                     cropWidth);
  return refusalResult(writer, refused);
}

int addBmp(const char *path, const unsigned char *data, size_t size, PdfImageWriter *writer,
           int orientation, int scaling, int cropHeight, int cropWidth) {
  ImageInfo info;
  if (!parseBmpInfo(data, size, &info)) {
    cannotObtain(path);
    return 1;
  }
  addingLine(path, info);
  // parseBmpInfo also accepts other depths, but checks that the pixel rows lie inside the data
  // only for 8 and 24 bits. This test must therefore come before bmpSamples, which reads the rows
  // without looking at size.
  if (info.bitsPerPixel != 8 && info.bitsPerPixel != 24) {
    printf("Error, bitspp:%d \n", info.bitsPerPixel);
    return 1;
  }
  size_t byteCount;
  unsigned char *samples = bmpSamples(data, info, &byteCount);
  if (!samples) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
  int refused = pdfWriterAddRawPage(writer, info.width, info.height, byteCount, samples,
                                    info.colour, orientation, info.dpiX, info.dpiY, scaling,
                                    cropHeight, cropWidth);
  // The writer keeps its own copy of the bytes, so the samples are released here whether the page
  // was added or refused.
  free(samples);
  return refusalResult(writer, refused);
}

}  // namespace

// The caller owns the returned buffer and releases it with free(). The buffer is sized from
// fileSize, but only the first *size bytes are filled, so later steps must go by *size.
unsigned char *readImageFile(const char *path, uint64_t fileSize, size_t *size) {
  *size = 0;
  // An empty file still asks for one byte, since malloc(0) may return nullptr and would then be
  // reported as a lack of memory. The comparison keeps a fileSize that size_t cannot hold from
  // being cut down to a smaller allocation.
  unsigned char *data =
      fileSize < SIZE_MAX ? static_cast<unsigned char *>(malloc(fileSize ? fileSize : 1)) : nullptr;
  if (!data) {
    fputs("Memory allocation error.\n", stderr);
    return nullptr;
  }
  std::string native;
  // A path that cannot be converted and a file that cannot be opened end in the same message, and
  // the buffer is freed in both cases.
  FILE *f = utf8_to_wide(path, &native) ? fopen(native.c_str(), "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "Can't open file '%s'. Aborted.\n", path);
    free(data);
    return nullptr;
  }
  *size = fread(data, 1, fileSize, f);
  fclose(f);
  if (*size < fileSize)
    fprintf(stderr, "Warning: File %s should be %" PRIu64 " Bytes. But only read in %zu Bytes.\n",
            path, fileSize, *size);
  return data;
}

int addImageBytes(const char *path, const unsigned char *data, size_t size,
                  PdfImageWriter *writer, int orientation, int scaling, int cropHeight,
                  int cropWidth) {
  // A kind other than JPEG or BMP leaves result at 0: no page is added, the line below names the
  // kind found, and the caller carries on with its next file.
  ImageKind kind = detectImageKind(data, size);
  int result = 0;
  if (kind == IMAGE_JPEG)
    result = addJpeg(path, data, size, writer, orientation, scaling, cropHeight, cropWidth);
  else if (kind == IMAGE_BMP)
    result = addBmp(path, data, size, writer, orientation, scaling, cropHeight, cropWidth);
  if (result) return 1;
  printf("%s, file format is %s \n", path, imageKindName(kind));
  return 0;
}

int insertImageFile(const char *path, uint64_t fileSize, PdfImageWriter *writer, int orientation,
                    int scaling, int cropHeight, int cropWidth) {
  size_t size;
  unsigned char *data = readImageFile(path, fileSize, &size);
  if (!data) return 1;
  int result = addImageBytes(path, data, size, writer, orientation, scaling, cropHeight, cropWidth);
  free(data);
  return result;
}

int getImageDimension(const char *path, uint64_t fileSize, double *widthInches,
                      double *heightInches) {
  *widthInches = *heightInches = 0;
  size_t size;
  unsigned char *data = readImageFile(path, fileSize, &size);
  if (!data) return 1;
  ImageKind kind = detectImageKind(data, size);
  ImageInfo info;
  bool parsed = true;
  if (kind == IMAGE_JPEG) {
    parsed = parseJpegInfo(data, size, &info);
  } else if (kind == IMAGE_BMP) {
    parsed = parseBmpInfo(data, size, &info);
    if (parsed) addingLine(path, info);
  } else {
    printf("%s, file format is %s \n", path, imageKindName(kind));
  }
  // info holds plain values and no pointers into the file, so the data can go before the sizes are
  // worked out.
  free(data);
  if (!parsed) {
    cannotObtain(path);
    return 1;
  }
  // The division is by a resolution above zero, because the parsers put 300 (JPEG) or 72 (BMP) in
  // place of a missing or zero one. A 2550 pixel wide image at 300 dpi gives 8.5 inches.
  if (kind == IMAGE_JPEG || kind == IMAGE_BMP) {
    *widthInches = info.width / info.dpiX;
    *heightInches = info.height / info.dpiY;
  }
  return 0;
}

bool deflateBmpPage(const char *path, const unsigned char *data, size_t size, DeflatedPage *page) {
  if (detectImageKind(data, size) != IMAGE_BMP || !parseBmpInfo(data, size, &page->info)) {
    cannotObtain(path);
    return false;
  }
  const ImageInfo &info = page->info;
  if (info.bitsPerPixel != 8 && info.bitsPerPixel != 24) {
    printf("Error, bitspp:%d \n", info.bitsPerPixel);
    return false;
  }
  // The rows as bmpSamples would give them, deflated where they lie.
  PdfImageRows rows;
  rows.components = info.bitsPerPixel / 8;
  rows.width = info.width;
  rows.height = info.height;
  // Rows are padded to a multiple of 4 bytes: 5 colour pixels take 15 bytes, stored as 16. The
  // type is signed so that the stride can be negated below.
  ptrdiff_t stride = static_cast<ptrdiff_t>((size_t{info.width} * rows.components + 3) & ~size_t{3});
  // A BMP stores its bottom row first, so the top row is the last one in the data. With 3 rows of
  // 16 bytes it starts at pixelOffset + 32, and the negative stride then walks back to
  // pixelOffset. No row is copied, so data must stay valid until pdfDeflateRows returns.
  rows.top = data + info.pixelOffset + static_cast<size_t>(stride) * (info.height - 1);
  rows.stride = -stride;
  rows.bgr = rows.components == 3;
  bool ok = pdfDeflateRows(rows, &page->data);
  if (!ok) fputs("Memory allocation error.\n", stderr);
  return ok;
}

int addDeflatedPage(const char *path, const DeflatedPage &page, PdfImageWriter *writer,
                    int orientation, int scaling, int cropHeight, int cropWidth) {
  const ImageInfo &info = page.info;
  addingLine(path, info);
  int refused = pdfWriterAddDeflatedPage(writer, info.width, info.height, page.data.size(),
                                         page.data.data(), info.colour, orientation, info.dpiX,
                                         info.dpiY, scaling, cropHeight, cropWidth);
  // As for a BMP added from memory, a page dropped at the page limit still counts as handled and
  // gets its format line.
  if (refusalResult(writer, refused)) return 1;
  printf("%s, file format is %s \n", path, imageKindName(IMAGE_BMP));
  return 0;
}
