// Image files that become PDF pages: recognising them, reading their
// headers and their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/convert.h"

enum ImageKind { IMAGE_JPEG, IMAGE_BMP, IMAGE_PDF, IMAGE_HEIC, IMAGE_PNG, IMAGE_URF, IMAGE_OTHER };

// The kind of a file from its first bytes, and its name in messages.
ImageKind detectImageKind(const unsigned char *data, size_t size);
const char *imageKindName(ImageKind kind);

struct ImageInfo {
  unsigned width = 0;  // pixels, 1 to 65535
  unsigned height = 0;
  double dpiX = 0;
  double dpiY = 0;
  int colour = PDF_GREY;   // PDF_GREY, PDF_RGB, PDF_CMYK or PDF_CMYK_INVERTED
  int bitsPerPixel = 0;    // BMP only
  size_t pixelOffset = 0;  // BMP only
};

// Size, resolution and colour from a JPEG's frame header and JFIF segment.
bool parseJpegInfo(const unsigned char *data, size_t size, ImageInfo *info);

// Size, resolution and depth from a BMP's headers.  For 8 and 24 bits the
// pixel rows must lie inside the data.
bool parseBmpInfo(const unsigned char *data, size_t size, ImageInfo *info);

// The pixel rows of an 8- or 24-bit BMP as samples, top row first, red,
// green, blue for colour; padding dropped.  nullptr when memory is short.
unsigned char *bmpSamples(const unsigned char *data, const ImageInfo &info, size_t *byteCount);

// Reads a whole file of fileSize bytes; on a short read goes on with what
// came.  Writes the converter's messages; nullptr on failure.
unsigned char *readImageFile(const char *path, uint64_t fileSize, size_t *size);

// Adds an image held in memory as a page (path only names it in messages).
// Returns 0 when handled, 1 on an error.
int addImageBytes(const char *path, const unsigned char *data, size_t size,
                  PdfImageWriter *writer, int orientation, int scaling, int cropHeight,
                  int cropWidth);

// A page image held in memory, deflated as the PDF writer stores raw
// samples, ready to become a page.
struct DeflatedPage {
  ImageInfo info;
  std::vector<unsigned char> data;
};

// Takes a BMP held in memory (a page bitmap) the way a BMP page file is
// read, and deflates its samples.  Writes the converter's messages (path
// only names the page); false on failure.
bool deflateBmpPage(const char *path, const unsigned char *data, size_t size, DeflatedPage *page);

// Adds a page made by deflateBmpPage, as addImageBytes adds a BMP.  Returns
// 0 when added, 1 on an error.
int addDeflatedPage(const char *path, const DeflatedPage &page, PdfImageWriter *writer,
                    int orientation, int scaling, int cropHeight, int cropWidth);
