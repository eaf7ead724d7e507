// Reads an image file, hands it to the decoder for its format and turns the
// decoded pixels into a 24-bit device-independent bitmap.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

bool read_whole_file(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  bool ok = true;
  try {
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data->insert(data->end(), chunk, chunk + n);
  } catch (const std::bad_alloc &) {
    ok = false;
    *error = "out of memory reading " + path;
  }
  if (ok && ferror(f)) {
    ok = false;
    *error = "cannot read " + path + ": " + strerror(errno);
  }
  fclose(f);
  return ok;
}

uint8_t over_white(int colour, int alpha, bool premultiplied) {
  if (premultiplied) {
    int v = colour + 255 - alpha;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
  }
  return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

bool check_size(int64_t width, int64_t height, std::string *error) {
  if (width <= 0 || height <= 0) {
    *error = "the image has no pixels";
    return false;
  }
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    *error = "the image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels (at most " + std::to_string(kMaxSide) + " a side and " + std::to_string(kMaxPixels) +
             " in all)";
    return false;
  }
  return true;
}

int64_t bitmap_bytes(int64_t width, int64_t height) { return ((3 * width + 3) & ~int64_t{3}) * height; }

bool check_needs(const DecodeNeeds &needs, std::string *error) {
  if (!check_size(needs.width, needs.height, error)) return false;
  if (needs.bytes > kMaxDecodeBytes) {
    constexpr int64_t kMiB = 1 << 20;
    *error = "the image is too large: decoding its " + std::to_string(needs.width) + " x " +
             std::to_string(needs.height) + " pixels needs up to " + std::to_string((needs.bytes + kMiB - 1) / kMiB) +
             " MiB, more than the " + std::to_string(kMaxDecodeBytes / kMiB) + " MiB allowed";
    return false;
  }
  return true;
}

bool to_bitmap(const Samples &s, Bitmap *bitmap, std::string *error) {
  if (!check_size(s.width, s.height, error)) return false;
  const int64_t stride = (3 * int64_t{s.width} + 3) & ~int64_t{3};
  try {
    bitmap->pixels.assign(bitmap_bytes(s.width, s.height), 0);
  } catch (const std::bad_alloc &) {
    *error = "out of memory for a " + std::to_string(s.width) + " x " + std::to_string(s.height) +
             " bitmap";
    return false;
  }
  for (int y = 0; y < s.height; y++) {
    const uint8_t *src = s.data + y * s.stride;
    uint8_t *dst = bitmap->pixels.data() + y * stride;
    for (int x = 0; x < s.width; x++, src += s.channels, dst += 3) {
      int alpha = s.channels == 4 ? src[3] : 255;
      dst[0] = alpha == 255 ? src[2] : over_white(src[2], alpha, s.premultiplied);
      dst[1] = alpha == 255 ? src[1] : over_white(src[1], alpha, s.premultiplied);
      dst[2] = alpha == 255 ? src[0] : over_white(src[0], alpha, s.premultiplied);
    }
  }
  bitmap->width = s.width;
  bitmap->height = s.height;
  bitmap->bits_per_pixel = 24;
  bitmap->stride = static_cast<int>(stride);
  return true;
}

bool load(const std::string &path, Bitmap *bitmap, std::string *error) {
  std::vector<uint8_t> data;
  if (!read_whole_file(path, &data, error)) return false;
  if (is_heif_image(data.data(), data.size()))
    return decode_heif(data.data(), data.size(), bitmap, error);
  return decode_mupdf(data.data(), data.size(), bitmap, error);
}

}  // namespace image_loader
