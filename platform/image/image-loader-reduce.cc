// Reducing rows of pixels into a smaller bitmap as they come: a box
// filter, each bitmap pixel the mean of the source pixels that fall on it,
// so a picture never needs to be held at its stored size.
#include <new>

#include "platform/image/image-loader-decode.h"

namespace image_loader {

// Averages blocks of RGB pixels into a 24-bit bitmap while rows arrive one at a time. start comes
// first and must succeed: it sizes the bitmap and assigns source columns to output columns. add
// then takes the source rows from top to bottom, and emit writes an output row once its last
// source row is summed. The bitmap given to start is written until then, so it must outlive the
// rows.
bool RowReducer::start(int width, int height, int out_width, int out_height, Bitmap *bitmap,
                       std::string *error) {
  if (out_width <= 0 || out_width > width) out_width = width;
  if (out_height <= 0 || out_height > height) out_height = height;
  width_ = width;
  height_ = height;
  out_width_ = out_width;
  out_height_ = out_height;
  row_ = out_row_ = rows_summed_ = 0;
  bitmap_ = bitmap;
  const int64_t stride = (3 * int64_t{out_width} + 3) & ~int64_t{3};
  try {
    bitmap->pixels.assign(bitmap_bytes(out_width, out_height), 0);
    column_.resize(width);
    column_count_.assign(out_width, 0);
    sums_.assign(static_cast<size_t>(out_width) * 3, 0);
  } catch (const std::bad_alloc &) {
    *error = "out of memory for a " + std::to_string(out_width) + " x " + std::to_string(out_height) + " bitmap";
    return false;
  }
  for (int x = 0; x < width; x++) {
    // With 5 columns reduced to 2, x = 0 to 2 map to 0 and x = 3, 4 to 1, giving counts 3 and 2.
    // No count stays zero because out_width never exceeds width.
    column_[x] = static_cast<int>(int64_t{x} * out_width / width);
    column_count_[column_[x]]++;
  }
  bitmap->width = out_width;
  bitmap->height = out_height;
  bitmap->bits_per_pixel = 24;
  bitmap->stride = static_cast<int>(stride);
  return true;
}

void RowReducer::add(const uint8_t *rgb) {
  if (row_ >= height_) return;
  const int target = static_cast<int>(int64_t{row_} * out_height_ / height_);
  // Must precede the change of out_row_, which tells emit where to write.
  if (target != out_row_) emit();
  out_row_ = target;
  if (out_width_ == width_ && out_height_ == height_) {
    // As stored: the row goes straight into the bitmap.
    uint8_t *dst = bitmap_->pixels.data() + static_cast<size_t>(row_) * bitmap_->stride;
    for (int x = 0; x < width_; x++, rgb += 3, dst += 3) {
      dst[0] = rgb[2];
      dst[1] = rgb[1];
      dst[2] = rgb[0];
    }
  } else {
    for (int x = 0; x < width_; x++, rgb += 3) {
      uint64_t *sum = sums_.data() + static_cast<size_t>(column_[x]) * 3;
      sum[0] += rgb[0];
      sum[1] += rgb[1];
      sum[2] += rgb[2];
    }
    rows_summed_++;
  }
  if (++row_ == height_) emit();
}

void RowReducer::emit() {
  // Rows copied as stored are never summed, so emit leaves them alone.
  if (rows_summed_ == 0) return;
  uint8_t *dst = bitmap_->pixels.data() + static_cast<size_t>(out_row_) * bitmap_->stride;
  for (int x = 0; x < out_width_; x++, dst += 3) {
    uint64_t *sum = sums_.data() + static_cast<size_t>(x) * 3;
    // Half of n rounds to nearest: a sum of 1000 over 6 pixels gives 1003 / 6 = 167.
    const uint64_t n = static_cast<uint64_t>(column_count_[x]) * rows_summed_;
    dst[0] = static_cast<uint8_t>((sum[2] + n / 2) / n);
    dst[1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
    dst[2] = static_cast<uint8_t>((sum[0] + n / 2) / n);
    sum[0] = sum[1] = sum[2] = 0;
  }
  rows_summed_ = 0;
}

}  // namespace image_loader
