// The image loader's decoders, and the conversion of what they decode into
// the bitmap the loader returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image-loader.h"

namespace image_loader {

// Images of more pixels than this are refused before they are decoded.
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;

// False, with `error` set, when width x height is not a size to decode.
bool check_size(int64_t width, int64_t height, std::string *error);

// Decoded pixels: `channels` bytes per pixel, red, green, blue and (for 4)
// alpha; `premultiplied` when the colours are already multiplied by it.
struct Samples {
  int width = 0;
  int height = 0;
  int channels = 3;
  bool premultiplied = false;
  const uint8_t *data = nullptr;
  ptrdiff_t stride = 0;
};

// Fills `bitmap` (24 bits, top-down) from the samples, alpha composed onto
// white. False, with `error` set, when the memory cannot be had.
bool to_bitmap(const Samples &samples, Bitmap *bitmap, std::string *error);

// HEIF through libheif; JPEG, PNG, BMP, GIF and TIFF through MuPDF, which
// refuses anything else.
bool decode_mupdf(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error);
bool is_heif_image(const uint8_t *data, size_t size);
bool decode_heif(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error);

}  // namespace image_loader
