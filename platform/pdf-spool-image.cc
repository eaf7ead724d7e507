// The samples of one image, deflated row by row straight into the spool
// file.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/pdf-spool.h"

namespace pdf_spool {
namespace {

// Speed matters more than size here: the file only travels to the local
// print server.
constexpr int kLevel = Z_BEST_SPEED;
constexpr size_t kChunk = 256 * 1024;

class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;
  bool ok() const { return ok_; }
  z_stream *get() { return &stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// PNG's "Sub" prediction: each sample less the same sample of the pixel to
// its left, behind the row's tag byte. It makes photographs both smaller
// and quicker to deflate; palette indices are left as they are.
void predict(const uint8_t *row, size_t size, size_t bytes_per_pixel, uint8_t *out) {
  if (bytes_per_pixel == 0) {
    out[0] = 0;  // "None"
    std::copy_n(row, size, out + 1);
    return;
  }
  out[0] = 1;  // "Sub"
  std::copy_n(row, std::min(size, bytes_per_pixel), out + 1);
  for (size_t i = bytes_per_pixel; i < size; i++)
    out[i + 1] = static_cast<uint8_t>(row[i] - row[i - bytes_per_pixel]);
}

}  // namespace

int Image::components() const { return color == ImageColor::rgb ? 3 : 1; }

bool Writer::write_image_data(const Image &image, uint64_t *length) {
  Deflater deflater;
  if (!deflater.ok()) return fail("cannot start the compression of an image");
  z_stream *z = deflater.get();
  size_t row_size = static_cast<size_t>(image.width) * static_cast<size_t>(image.components());
  size_t bytes_per_pixel =
      image.color == ImageColor::indexed ? 0 : static_cast<size_t>(image.components());
  std::vector<uint8_t> row(row_size);
  std::vector<uint8_t> predicted(row_size + 1);
  std::vector<uint8_t> out(kChunk);
  uint64_t total = 0;
  for (int y = 0; y <= image.height; y++) {
    bool last = y == image.height;
    if (!last) {
      image.fill_row(y, row.data());
      predict(row.data(), row_size, bytes_per_pixel, predicted.data());
      z->next_in = predicted.data();
      z->avail_in = static_cast<uInt>(predicted.size());
    }
    int status;
    do {
      z->next_out = out.data();
      z->avail_out = static_cast<uInt>(out.size());
      status = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) return fail("cannot compress an image");
      size_t produced = out.size() - z->avail_out;
      put(out.data(), produced);
      total += produced;
      if (failed_) return false;
    } while (z->avail_out == 0 || (last && status != Z_STREAM_END));
  }
  *length = total;
  return true;
}

}  // namespace pdf_spool
