// The image loader's decoders, and the conversion of what they decode into
// the bitmap the loader returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/image-loader.h"

namespace image_loader {

// False, with `error` set, when width x height is not a size to decode
// (image-loader.h gives the limits).
bool check_size(int64_t width, int64_t height, std::string *error);
// Whether an error of the loader says the picture is beyond the limits.
bool is_too_large(const std::string &error);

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
// white, reduced to out_width x out_height when those are smaller (0: as
// the samples). False, with `error` set, when the memory cannot be had.
bool to_bitmap(const Samples &samples, Bitmap *bitmap, std::string *error);
bool to_bitmap(const Samples &samples, int out_width, int out_height, Bitmap *bitmap, std::string *error);

// Rows of RGB pixels, top row first, averaged into a bitmap of a size at
// most theirs: each bitmap pixel is the mean of the block of pixels that
// falls on it.
class RowReducer {
 public:
  // False, with `error` set, when the bitmap's memory cannot be had.
  bool start(int width, int height, int out_width, int out_height, Bitmap *bitmap, std::string *error);
  // The next row: width pixels, red, green and blue.
  void add(const uint8_t *rgb);
  // Every row has come.
  bool complete() const { return row_ == height_; }

 private:
  void emit();
  int width_ = 0, height_ = 0, out_width_ = 0, out_height_ = 0;
  int row_ = 0, out_row_ = 0, rows_summed_ = 0;
  Bitmap *bitmap_ = nullptr;
  std::vector<int> column_;        // the bitmap column of each source column
  std::vector<int> column_count_;  // source columns a bitmap column takes
  std::vector<uint64_t> sums_;     // the current bitmap row's sums, red, green, blue
};

// HEIF through libheif; JPEG, PNG, BMP, GIF and TIFF through MuPDF, which
// refuses anything else. With an out size, the bitmap is reduced to it (a
// JPEG or TIFF MuPDF decodes at the power of two above it first).
bool decode_mupdf(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error);
bool decode_mupdf(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                  std::string *error);
bool is_heif_image(const uint8_t *data, size_t size);
bool decode_heif(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error);
bool decode_heif(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                 std::string *error);
// The needs of a HEIF file from the sizes its items declare (the largest
// counts; the primary image's own size comes only from libheif).
bool probe_heif(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error);

// A PNG that is decoded a row at a time (not interlaced): its needs for a
// bitmap of out_width x out_height (two rows as stored, one in RGB, the
// reducer's sums and the bitmap), and the decode itself. False, with
// `error` set, when the header cannot be read or is beyond the limits.
bool png_streams(const uint8_t *data, size_t size);
bool probe_png_rows(const uint8_t *data, size_t size, int64_t out_width, int64_t out_height, DecodeNeeds *needs,
                    std::string *error);
bool decode_png_rows(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                     std::string *error);

// Whether a JPEG stream holds its whole image: from its start, every
// segment and every scan's data is there and the end-of-image marker
// follows the last scan. False, with `error` saying what is missing.
bool jpeg_is_whole(const uint8_t *data, size_t size, std::string *error);

}  // namespace image_loader
