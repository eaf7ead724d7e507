// A raster job into one PDF: the decoder's page bitmaps, each deflated as
// soon as it is complete, then the image-to-PDF converter over them.
//
// A page goes through the same steps as a page file of the same bitmap
// would (the BMP read, rows turned top first, samples deflated), so the
// PDF is the one page files would give; only the file round trips are
// left out, and with them most of the time.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "convert/convert.h"
#include "convert/image-file.h"
#include "convert/jpeg2pdf.h"
#include "convert/raster-job.h"

namespace {

bool removeFile(const char *path) {
  std::string native;
  return utf8_to_wide(path, &native) && unlink(native.c_str()) == 0;
}

bool present(const char *text) { return text && *text; }

// The converter's arguments for a raster job: output, page size (given, or
// from the images) and the metadata present.  The texts must outlive argv.
bool converterArguments(const char *pdfPath, double pageWidth, double pageLength, const char *title,
                        const char *keywords, const char *author, char (&width)[64],
                        char (&length)[64], std::vector<const char *> *argv) {
  try {
    *argv = {"Jpeg2PDF", "-o", pdfPath};
    if (pageWidth > 0 && pageLength > 0) {
      snprintf(width, sizeof(width), "%0.0f", pageWidth);
      snprintf(length, sizeof(length), "%0.0f", pageLength);
      argv->insert(argv->end(), {"-w", width, "-l", length});
    } else {
      argv->insert(argv->end(), {"-p", "auto"});
    }
    if (present(title)) argv->insert(argv->end(), {"-t", title});
    if (present(author)) argv->insert(argv->end(), {"-a", author});
    if (present(keywords)) argv->insert(argv->end(), {"-k", keywords});
    return true;
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return false;
  }
}

// The decoded pages of one job, in the order decoded.
struct HeldPages {
  std::vector<DeflatedPage> pages;
  bool failed = false;  // a page was decoded but cannot become a PDF page

  static std::string name(unsigned n) { return "page " + std::to_string(n); }

  bool take(const PageBitmap &bitmap, unsigned n) {
    try {
      DeflatedPage page;
      if (!deflateBmpPage(name(n).c_str(), bitmap.buffer, bitmap.fileSize, &page)) {
        failed = true;
        return false;
      }
      pages.push_back(std::move(page));
      return true;
    } catch (const std::bad_alloc &) {
      fputs("Memory allocation error.\n", stderr);
      failed = true;
      return false;
    }
  }
};

int convert(const char *rasterPath, const char *pdfPath, double pageWidth, double pageLength,
            const int *cancel, const char *title, const char *keywords, const char *author,
            int reverseOrder, const char *decoderName, const RasterPageDecoder &decode) {
  char directory[1024];
  if (urftobmp_get_directory(rasterPath, directory, sizeof(directory)) != 0) return 1;
  printf("urftobmp_get_directory:%s\n", directory);

  HeldPages held;
  int pages = decode([&held](const PageBitmap &bitmap, unsigned n) { return held.take(bitmap, n); });
  printf("%s:%d\n", decoderName, pages);
  if (pages < 1 || held.failed || held.pages.size() != static_cast<size_t>(pages)) {
    fprintf(stderr, "%s, error\n", decoderName);
    return 1;
  }

  // Page i of the PDF is decoded page order[i].
  std::vector<size_t> order;
  for (size_t i = 0; i < held.pages.size(); i++) order.push_back(reverseOrder ? held.pages.size() - 1 - i : i);
  Jpeg2PdfPages source;
  source.count = pages;
  source.measure = [&](int i, double *w, double *h) {
    const ImageInfo &info = held.pages[order[i]].info;
    *w = info.width / info.dpiX;
    *h = info.height / info.dpiY;
    return true;
  };
  source.add = [&](int i, const Jpeg2PdfOptions &o, PdfImageWriter *writer) {
    size_t n = order[i];
    if (addDeflatedPage(HeldPages::name(static_cast<unsigned>(n + 1)).c_str(), held.pages[n], writer,
                        o.orientation, o.scaling, o.cropHeight, o.cropWidth) != 0) {
      fprintf(stderr, "Insert JPEG %d / %d error.\n", i, pages);
      return false;
    }
    return true;
  };
  char width[64], length[64];
  std::vector<const char *> argv;
  int result = converterArguments(pdfPath, pageWidth, pageLength, title, keywords, author, width, length, &argv)
                   ? jpeg2pdfPages(static_cast<int>(argv.size()), argv.data(), source, cancel)
                   : 1;
  printf("Jpeg2PDFURF:%d\n", result);
  if (result != 0) {
    fputs("Jpeg2PDFURF, error\n", stderr);
    return 1;
  }
  removeFile(rasterPath);
  return 0;
}

}  // namespace

int urftobmp_get_directory(const char *path, char *buffer, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) slash = strrchr(path, '\\');
  size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 1;
  if (length >= size) {
    fputs("Directory buffer too small.\n", stderr);
    return 1;
  }
  memcpy(buffer, slash ? path : ".", length);
  buffer[length] = '\0';
  return 0;
}

int rasterJobToPdf(const char *rasterPath, const char *pdfPath, double pageWidth, double pageLength,
                   const int *cancel, const char *title, const char *keywords, const char *author,
                   int reverseOrder, const char *decoderName, const RasterPageDecoder &decode) {
  if (!rasterPath || !pdfPath) return 1;
  try {
    return convert(rasterPath, pdfPath, pageWidth, pageLength, cancel, title, keywords, author,
                   reverseOrder, decoderName, decode);
  } catch (const std::bad_alloc &) {
    fputs("Memory allocation error.\n", stderr);
    return 1;
  }
}

int convertUrfToPdf(const char *urfPath, const char *pdfPath, double pageWidth,
                    double pageLength, const int *cancel, const char *title, const char *keywords,
                    const char *author, int reverseOrder) {
  return rasterJobToPdf(urfPath, pdfPath, pageWidth, pageLength, cancel, title, keywords, author,
                        reverseOrder, "urftobmp_main",
                        [&](const RasterPageSink &sink) { return urfDecodePages(urfPath, cancel, sink); });
}
