/*
 * Fills the rows of a 24-bit bitmap from a loaded image, pixel by pixel, finding for each output
 * position the source pixel it shows.
 */
#include <cstring>

#include "winprint/page-drawing.h"

namespace {

uint8_t grey(const uint8_t *bgr) {
  // The weights add up to 1, so the result fits a byte without clamping.
  return static_cast<uint8_t>(0.11 * bgr[0] + 0.59 * bgr[1] + 0.3 * bgr[2]);
}

void copyPixel(const uint8_t *src, uint8_t *dst, bool greyscale) {
  if (greyscale) {
    dst[0] = dst[1] = dst[2] = grey(src);
  } else {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

}  // namespace

void copyImagePixels(const image_loader::Bitmap &image, bool turn, bool greyscale, uint8_t *bits,
                     int64_t stride) {
  const int w = image.width, h = image.height;
  const int outWidth = turn ? h : w;
  const int outHeight = turn ? w : h;
  for (int y = 0; y < outHeight; y++) {
    uint8_t *dst = bits + y * stride;
    for (int x = 0; x < outWidth; x++) {
      // Turned clockwise: output (x, y) shows source (y, h - 1 - x).
      int sx = turn ? y : x;
      // With a source 3 wide and 2 high, output (0, 0) shows source (0, 1) and output (1, 0) shows
      // source (0, 0).
      int sy = turn ? h - 1 - x : y;
      copyPixel(image.pixels.data() + sy * static_cast<int64_t>(image.stride) + 3 * sx, dst + 3 * x,
                greyscale);
    }
    // Clears the row's padding: 5 pixels take 15 of 16 bytes, leaving one.
    memset(dst + 3 * static_cast<int64_t>(outWidth), 0,
           stride - 3 * static_cast<int64_t>(outWidth));
  }
}
