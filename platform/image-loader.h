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

// False when the file cannot be read or decoded; `error` says why.
bool load(const std::string &path, Bitmap *bitmap, std::string *error);

}  // namespace image_loader
