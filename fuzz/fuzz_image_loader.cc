// libFuzzer target: received photos as the printing path loads them
// (JPEG, PNG, BMP, GIF, TIFF through MuPDF's decoders, HEIC through
// libheif), and the bitmap made of them: its depth, stride and size must
// agree whatever the file says.
//
// Links halcyra_platform. Run with -close_fd_mask=2: the decoders write
// their complaints about damaged files on standard error.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/image/image-loader-decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  image_loader::Bitmap bitmap;
  std::string error;
  bool loaded = image_loader::is_heif_image(data, size)
                    ? image_loader::decode_heif(data, size, &bitmap, &error)
                    : image_loader::decode_mupdf(data, size, &bitmap, &error);
  if (!loaded) {
    if (error.empty()) abort();  // a failure must say why
    return 0;
  }
  int64_t pixels = int64_t{bitmap.width} * bitmap.height;
  if (bitmap.width <= 0 || bitmap.height <= 0 || pixels > image_loader::kMaxPixels) abort();
  if (bitmap.bits_per_pixel != 24) abort();
  if (bitmap.stride != ((3 * bitmap.width + 3) & ~3) ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.stride) * bitmap.height)
    abort();
  return 0;
}
