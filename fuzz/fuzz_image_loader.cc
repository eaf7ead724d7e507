// libFuzzer target: received photos as the printing path loads them
// (JPEG, PNG, BMP, GIF, TIFF through MuPDF's decoders, HEIC through
// libheif, PNG also a row at a time, reduced to half its size), and the
// bitmap made of them: its depth, stride and size must agree whatever the
// file says; a JPEG's completeness check must end.
//
// Links halcyra_platform. Run with -close_fd_mask=2: the decoders write
// their complaints about damaged files on standard error.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/image/image-loader-decode.h"

namespace {

void check_bitmap(const image_loader::Bitmap &bitmap) {
  int64_t pixels = int64_t{bitmap.width} * bitmap.height;
  if (bitmap.width <= 0 || bitmap.height <= 0 || pixels > image_loader::kMaxPixels) abort();
  if (bitmap.bits_per_pixel != 24) abort();
  if (bitmap.stride != ((3 * bitmap.width + 3) & ~3) ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.stride) * bitmap.height)
    abort();
}

// A PNG decoded a row at a time, as stored and reduced to half.
void png_rows(const uint8_t *data, size_t size) {
  if (!image_loader::png_streams(data, size)) return;
  image_loader::DecodeNeeds needs;
  std::string error;
  if (!image_loader::probe_mupdf_image(data, size, &needs, &error)) return;
  for (int64_t half : {int64_t{1}, int64_t{2}}) {
    const int64_t w = (needs.width + half - 1) / half, h = (needs.height + half - 1) / half;
    image_loader::DecodeNeeds rows;
    if (!image_loader::probe_png_rows(data, size, w, h, &rows, &error) || !image_loader::check_needs(rows, &error))
      return;
    image_loader::Bitmap bitmap;
    if (!image_loader::decode_png_rows(data, size, static_cast<int>(w), static_cast<int>(h), &bitmap, &error)) {
      if (error.empty()) abort();
      continue;
    }
    check_bitmap(bitmap);
    if (bitmap.width != w || bitmap.height != h) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string error;
  if (size > 2 && data[0] == 0xFF && data[1] == 0xD8 && !image_loader::jpeg_is_whole(data, size, &error) &&
      error.empty())
    abort();
  png_rows(data, size);
  image_loader::Bitmap bitmap;
  error.clear();
  bool loaded = image_loader::is_heif_image(data, size)
                    ? image_loader::decode_heif(data, size, &bitmap, &error)
                    : image_loader::decode_mupdf(data, size, &bitmap, &error);
  if (!loaded) {
    if (error.empty()) abort();  // a failure must say why
    return 0;
  }
  check_bitmap(bitmap);
  return 0;
}
