// Apple raster file to page bitmaps: the file header, then page after
// page, each handed to a sink (a page file for urftobmp_main).
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/utf8.h"
#include "convert/convert.h"
#include "convert/page-file.h"
#include "convert/raster-job.h"
#include "convert/urf-pixels.h"

namespace {

constexpr size_t kFileHeaderSize = 12;
constexpr size_t kPageHeaderSize = 32;

struct PageHeader {
  int bitsPerPixel;
  int colourSpace;
  int duplex;
  uint32_t width;
  uint32_t height;
  uint32_t resolution;
};

uint32_t be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

PageHeader parsePageHeader(const unsigned char *h) {
  return PageHeader{h[0], h[1], h[2], be32(h + 12), be32(h + 16), be32(h + 20)};
}

// Whether the rest of the file can hold the page at all.  Every group of
// up to 256 rows takes its repeat byte and, unless the page has no width,
// at least one code byte; a page that needs more than is left would run
// out of data anyway, so it is refused before its bitmap is allocated.
bool pageFitsInput(const PageHeader &page, uint64_t remaining) {
  uint64_t groups = (uint64_t{page.height} + 255) / 256;
  return groups * (page.width > 0 ? 2 : 1) <= remaining;
}

bool cancelled(const int *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED); }

// Decodes page n and hands it to the sink.  False when the page is
// refused, its data is short or the sink does not take it.
bool convertPage(UrfInput *input, const PageHeader &page, unsigned n, const RasterPageSink &sink) {
  if (!pageFitsInput(page, urfInputRemaining(input))) return false;
  PageBitmap bitmap;
  if (createPageBitmap(page.width, page.height, &bitmap, page.colourSpace, page.bitsPerPixel,
                       page.resolution) != 0)
    return false;
  // The back of every sheet of a two-sided job arrives turned by a half
  // turn; it is turned upright here.
  int rotate = page.duplex >= 2 && n % 2 == 0;
  bool ok = decodePageRaster(input, page.width, page.height, page.colourSpace, page.bitsPerPixel,
                             rotate, &bitmap) == 0 &&
            sink(bitmap, n);
  freePageBitmap(&bitmap);
  return ok;
}

// The bytes of a page's bitmap.
uint64_t pageBitmapBytes(const PageHeader &page, UrfPixelKind kind) {
  uint64_t stride = (uint64_t{page.width} * urfBitmapBytesPerPixel(kind) + 3) & ~uint64_t{3};
  return stride * page.height;
}

// The first pass: every page the conversion would decode is measured
// against the limits before any is decoded.  It stops where the
// conversion would (the page count, the end of the data, a page that
// cannot be decoded); false, said on standard error, when a page or all
// of them together are beyond the limits.
bool jobWithinLimits(UrfInput *input, uint32_t count) {
  constexpr uint64_t kMiB = 1 << 20;
  unsigned char header[kPageHeaderSize];
  uint64_t total = 0;
  for (uint32_t n = 1; urfInputRead(input, header, kPageHeaderSize); n++) {
    PageHeader page = parsePageHeader(header);
    UrfPixelKind kind;
    if (!urfPixelKind(page.colourSpace, page.bitsPerPixel, &kind) ||
        !pageFitsInput(page, urfInputRemaining(input)))
      return true;
    if (uint64_t{page.width} * page.height > kUrfMaxPagePixels) {
      fprintf(stderr, "urftobmp: page %u is %u x %u pixels, more than the %llu allowed\n", n, page.width,
              page.height, static_cast<unsigned long long>(kUrfMaxPagePixels));
      return false;
    }
    total += pageBitmapBytes(page, kind);
    if (total > kUrfMaxJobBytes) {
      fprintf(stderr, "urftobmp: pages 1 to %u take %llu MiB as bitmaps, more than the %llu MiB allowed\n", n,
              static_cast<unsigned long long>((total + kMiB - 1) / kMiB),
              static_cast<unsigned long long>(kUrfMaxJobBytes / kMiB));
      return false;
    }
    if (skipPageRaster(input, page.width, page.height, page.bitsPerPixel) != 0 || n >= count) return true;
  }
  return true;
}

int convertPages(UrfInput *input, uint32_t count, const RasterPageSink &sink, const int *cancel) {
  unsigned char header[kPageHeaderSize];
  for (unsigned n = 1;; n++) {
    if (cancelled(cancel)) return 0;
    if (!urfInputRead(input, header, kPageHeaderSize)) return static_cast<int>(n - 1);
    if (!convertPage(input, parsePageHeader(header), n, sink)) return static_cast<int>(n - 1);
    if (n >= count || n == INT_MAX) return static_cast<int>(n);
  }
}

// Measures the job, then converts it from its first page.
int convertJob(FILE *file, UrfInput *input, const RasterPageSink &sink, const int *cancel) {
  unsigned char header[kFileHeaderSize];
  urfInputInit(input, file);
  if (!urfInputRead(input, header, kFileHeaderSize) || memcmp(header, "UNIRAST", 7) != 0) return 0;
  uint32_t count = be32(header + 8);
  if (count == 0) count = UINT32_MAX;  // unknown: read pages until the input ends
  if (!jobWithinLimits(input, count)) return 0;
  if (fseek(file, static_cast<long>(kFileHeaderSize), SEEK_SET) != 0) return 0;
  urfInputInit(input, file);
  return convertPages(input, count, sink, cancel);
}

}  // namespace

int urfDecodePages(const char *urfPath, const int *cancel, const RasterPageSink &sink) {
  std::string native;
  FILE *file = utf8_to_wide(urfPath, &native) ? fopen(native.c_str(), "rb") : nullptr;
  if (!file || fseek(file, 0, SEEK_SET) != 0) {
    fputs("fseek unirast error\n", stdout);
    if (file) fclose(file);
    return 0;
  }
  std::unique_ptr<UrfInput> input(new (std::nothrow) UrfInput);
  int pages = 0;
  if (input) {
    try {
      pages = convertJob(file, input.get(), sink, cancel);
    } catch (const std::bad_alloc &) {
      pages = 0;  // a page name could not be made: nothing usable
    }
  }
  fclose(file);
  return pages;
}

int urftobmp_main(int argc, const char *const argv[], const int *cancel) {
  (void)argc;
  const char *tmpl = argv[2];
  if (!pageFileTemplateValid(tmpl)) {
    fprintf(stderr, "urftobmp: unusable page file name template '%s'\n", tmpl ? tmpl : "");
    return 0;
  }
  return urfDecodePages(argv[1], cancel, [tmpl](const PageBitmap &bitmap, unsigned n) {
    return writePageFile(pageFileName(tmpl, n), &bitmap);
  });
}
