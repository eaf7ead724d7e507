// The BMP file that holds one decoded page.
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "convert/urf-pixels.h"

namespace {

constexpr uint32_t kHeadersSize = 54;  // file header 14, information header 40
constexpr uint32_t kPaletteSize = 1024;

void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

void writeHeaders(const PageBitmap *b, uint32_t resolution) {
  unsigned char *h = b->buffer;
  memset(h, 0, kHeadersSize);
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<uint32_t>(b->fileSize));
  put32(h + 10, b->pixelOffset);
  put32(h + 14, 40);
  put32(h + 18, b->width);
  put32(h + 22, b->height);  // positive: bottom row first
  put16(h + 26, 1);
  put16(h + 28, b->bitsPerPixel);
  put32(h + 34, static_cast<uint32_t>(b->imageSize));
  // Dots per inch, as the page file reader expects, not pixels per metre.
  put32(h + 38, resolution);
  put32(h + 42, resolution);
  put32(h + 46, b->bitsPerPixel == 8 ? 256 : 0);
  if (b->bitsPerPixel == 8) {
    unsigned char *palette = h + kHeadersSize;
    for (uint32_t i = 0; i < 256; i++) {
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(i);
      palette[4 * i + 3] = 0;
    }
  }
}

}  // namespace

int createPageBitmap(uint32_t width, uint32_t height, PageBitmap *bitmap, int colourSpace,
                     int bitsPerPixel, uint32_t resolution) {
  *bitmap = PageBitmap();
  UrfPixelKind kind;
  if (!urfPixelKind(colourSpace, bitsPerPixel, &kind)) return -1;

  // The BMP fields are 32 bits wide (width and height signed): a page
  // beyond them cannot be written as a page file.
  if (width > INT32_MAX || height > INT32_MAX) return -1;
  uint32_t bpp = urfBitmapBytesPerPixel(kind);
  uint32_t offset = kHeadersSize + (bpp == 1 ? kPaletteSize : 0);
  uint64_t stride = (static_cast<uint64_t>(width) * bpp + 3) & ~uint64_t{3};
  uint64_t imageSize = stride * height;  // below 2^64: both factors are under 2^33
  if (imageSize > UINT32_MAX - offset) return -1;

  bitmap->buffer = static_cast<unsigned char *>(malloc(offset + imageSize));
  if (!bitmap->buffer) return -1;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bytesPerPixel = bpp;
  bitmap->bitsPerPixel = bpp * 8;
  bitmap->lineBytes = static_cast<size_t>(width) * bpp;
  bitmap->stride = static_cast<size_t>(stride);
  bitmap->imageSize = static_cast<size_t>(imageSize);
  bitmap->pixelOffset = offset;
  bitmap->fileSize = offset + bitmap->imageSize;
  bitmap->pixels = bitmap->buffer + offset;
  writeHeaders(bitmap, resolution);
  memset(bitmap->pixels, 0xFF, bitmap->imageSize);
  return 0;
}

void freePageBitmap(PageBitmap *bitmap) {
  free(bitmap->buffer);
  *bitmap = PageBitmap();
}
