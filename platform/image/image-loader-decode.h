// The image loader's decoders, and the conversion of what they decode into
// the bitmap the loader returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/image-loader.h"

namespace image_loader {

// False, with `error` set, when width x height is not a size to decode
// (image-loader.h gives the limits).
bool check_size(int64_t width, int64_t height, std::string *error);

// What decoding a file takes, as its header tells before any decoder runs:
// its size and the memory the decode holds at its peak (the decoder's
// buffers, the pixels it gives, their conversion to RGB and the bitmap),
// counted for the worst case the header allows.
struct DecodeNeeds {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytes = 0;
};

// False, with `error` set, when the needs are beyond the limits.
bool check_needs(const DecodeNeeds &needs, std::string *error);

// The bytes of the 24-bit bitmap of a width x height image.
int64_t bitmap_bytes(int64_t width, int64_t height);

// The needs of a JPEG, PNG, BMP, GIF or TIFF file, from its header.  False,
// with `error` set, when the header cannot be read or what it describes is
// beyond the limits (a size a side, a part of the file, such as a TIFF
// tile or a GIF frame, counts too).
bool probe_mupdf_image(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error);
bool probe_tiff(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error);
bool probe_jpeg(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error);

// A JPEG stream's frame header, and whether libjpeg decodes it through a
// buffer of the whole image's coefficients (several scans).
struct JpegFrame {
  int64_t width = 0;
  int64_t height = 0;
  int components = 0;
  bool progressive = false;
  bool whole_image_buffer = true;
};
// False when no frame header comes within `max_segments` marker segments.
bool read_jpeg_frame(const uint8_t *data, size_t size, size_t max_segments, JpegFrame *frame);
// The bytes of that coefficient buffer, 0 when there is none.
int64_t jpeg_buffer_bytes(const JpegFrame &frame);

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
