// Loads an image file (JPEG, PNG, BMP, GIF, TIFF, HEIC/HEIF) into a 24-bit
// bitmap, over MuPDF's image decoders and libheif.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/decode-budget.h"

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

// Why a file was not loaded.
enum class Problem {
  none,
  unreadable,      // missing, damaged or cut short
  unknown_format,  // not an image of a format the loader reads
  too_large,       // beyond the limits above; `error` gives the size and the limit
};

// The largest size a picture is wanted at, in pixels: it is reduced (its
// proportions kept) until it fits the box, or the box turned a quarter when
// the picture runs the other way (wider than high against a box higher than
// wide, or the reverse), the way a page places it. Never enlarged; a box of
// 0 x 0 keeps the size as stored.
struct Fit {
  double width = 0;
  double height = 0;
};

// The size a width x height picture has once fitted.
void fitted_size(int64_t width, int64_t height, const Fit &fit, int64_t *out_width, int64_t *out_height);

// As load, at no more than the size `fit` asks: a PNG is decoded a row at a
// time and reduced as it goes, other formats are decoded (subsampled where
// the decoder can) and reduced. Before decoding, the decode's peak memory
// is reserved from the process's decode budget (decode-budget.h), waiting
// for it when other decodes hold it; `hold` is then left with the bitmap's
// bytes twice over, for the bitmap and what the caller makes of it, and the
// caller releases it when done. The limits above apply to the picture as
// stored.
bool load_fitted(const std::string &path, const Fit &fit, Bitmap *bitmap, DecodeHold *hold, Problem *problem,
                 std::string *error);

// What the error of a too_large problem says of the picture's size and the
// limit it is beyond, without the error's opening words.
std::string too_large_detail(const std::string &error);

// A JPEG file as a printer takes it without decoding it: its frame header
// must give a size within the limits above, and its data must be whole
// (every scan ends, then the end-of-image marker comes). False, with
// `problem` and `error` set, when it is not so.
bool check_jpeg_file(const std::string &path, Problem *problem, std::string *error);

}  // namespace image_loader
