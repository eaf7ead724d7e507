// Loads an image file (JPEG, PNG, BMP, GIF, TIFF, HEIC/HEIF) into a 24-bit
// bitmap, over MuPDF's image decoders and libheif.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_loader {

// A bitmap: the rows, top row first (stride bytes each, padded to 4), of
// pixels stored blue, green, red, always 24 bits per pixel, whatever the
// file held (palette, grey, CMYK, alpha). Transparent pixels are composed
// onto white.
struct Bitmap {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 24;
  int stride = 0;
  std::vector<uint8_t> pixels;
};

// What the loader decodes at most.  A file is measured from its header
// before any decoder runs, and refused when it is beyond these:
// - each side at most kMaxSide pixels (the largest a JPEG can be);
// - at most kMaxPixels pixels: 128 Mi, 16384 x 8192.  A 12-megapixel photo
//   is a tenth of it, a 108-megapixel photo or an A3 page scanned at 600
//   dpi (7016 x 9921) fit;
// - at most kMaxDecodeBytes of memory for the decode, the decoder's buffers
//   and the bitmap together, counted for the worst case the header allows.
//   An RGB JPEG needs 6 bytes a pixel (a 12-megapixel photo 72 MB), a CMYK
//   JPEG 10, a 16-bit RGBA PNG 15, a HEIC image 15: large images of the
//   heavier kinds meet this limit before the pixel count.
// MuPDF's own allocations during a decode are held to kMaxDecodeBytes as
// well, whatever the header said.
inline constexpr int64_t kMaxSide = 65535;
inline constexpr int64_t kMaxPixels = int64_t{1} << 27;
inline constexpr int64_t kMaxDecodeBytes = int64_t{1} << 30;

// False when the file cannot be read or decoded, or is beyond the limits
// above; `error` says why.
bool load(const std::string &path, Bitmap *bitmap, std::string *error);

}  // namespace image_loader
