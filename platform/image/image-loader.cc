// Reads an image file, hands it to the decoder for its format and turns the
// decoded pixels into a 24-bit device-independent bitmap.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

// Turns an image file into a bitmap, at its stored size or reduced to fit a box. The whole file is
// read into memory, and its bytes decide between the HEIF decoder and MuPDF. The fitted path first
// measures what decoding takes, checks that against the limits and reserves the memory, then
// decodes and cuts the reservation to what is kept. Failures travel as error text, and this prefix
// is how a size failure is recognised later, so messages about limits must start with it.
const char kTooLarge[] = "the image is too large: ";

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
  // fread returns 0 both at the end of the file and on a failure; ferror tells them apart.
  if (ok && ferror(f)) {
    ok = false;
    *error = "cannot read " + path + ": " + strerror(errno);
  }
  fclose(f);
  return ok;
}

// Blends one colour sample with a white background. Straight colour 100 at alpha 128 gives (12800
// + 32385 + 127) / 255 = 177; premultiplied colour 50 gives 50 + 255 - 128 = 177 as well. The
// clamp catches premultiplied samples greater than their alpha.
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
  // The sides are tested first, so the signed product is formed only when both are within
  // kMaxSide.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    // Every size a header can give is below 2^32 a side, so the count fits.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    *error = kTooLarge + std::to_string(width) + " x " + std::to_string(height) + " pixels = " +
             std::to_string(pixels) + " pixels (at most " + std::to_string(kMaxSide) + " a side and " +
             std::to_string(kMaxPixels) + " in all)";
    return false;
  }
  return true;
}

// Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
// RowReducer::start computes its stride the same way, and the two must agree.
int64_t bitmap_bytes(int64_t width, int64_t height) { return ((3 * width + 3) & ~int64_t{3}) * height; }

bool check_needs(const DecodeNeeds &needs, std::string *error) {
  if (!check_size(needs.width, needs.height, error)) return false;
  if (needs.bytes > kMaxDecodeBytes) {
    constexpr int64_t kMiB = 1 << 20;
    *error = kTooLarge + std::string("decoding its ") + std::to_string(needs.width) + " x " +
             std::to_string(needs.height) + " pixels needs up to " + std::to_string((needs.bytes + kMiB - 1) / kMiB) +
             " MiB, more than the " + std::to_string(kMaxDecodeBytes / kMiB) + " MiB allowed";
    return false;
  }
  return true;
}

bool is_too_large(const std::string &error) { return error.compare(0, sizeof kTooLarge - 1, kTooLarge) == 0; }

std::string too_large_detail(const std::string &error) {
  return is_too_large(error) ? error.substr(sizeof kTooLarge - 1) : error;
}

// Zero output sizes make RowReducer::start keep the stored size.
bool to_bitmap(const Samples &s, Bitmap *bitmap, std::string *error) { return to_bitmap(s, 0, 0, bitmap, error); }

// Flattens one source row at a time into a reused RGB buffer and passes it to the reducer, so
// transparency is gone before pixels are averaged. Fails before touching the bitmap when the size
// breaks the limits.
bool to_bitmap(const Samples &s, int out_width, int out_height, Bitmap *bitmap, std::string *error) {
  if (!check_size(s.width, s.height, error)) return false;
  RowReducer reducer;
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(static_cast<size_t>(s.width) * 3);
  } catch (const std::bad_alloc &) {
    *error = "out of memory for a row of " + std::to_string(s.width) + " pixels";
    return false;
  }
  if (!reducer.start(s.width, s.height, out_width, out_height, bitmap, error)) return false;
  for (int y = 0; y < s.height; y++) {
    const uint8_t *src = s.data + y * s.stride;
    uint8_t *dst = rgb.data();
    for (int x = 0; x < s.width; x++, src += s.channels, dst += 3) {
      // Four channels mean RGB with alpha. Other layouts are read as opaque from their first three
      // samples, so a pixel needs at least three channels.
      int alpha = s.channels == 4 ? src[3] : 255;
      dst[0] = alpha == 255 ? src[0] : over_white(src[0], alpha, s.premultiplied);
      dst[1] = alpha == 255 ? src[1] : over_white(src[1], alpha, s.premultiplied);
      dst[2] = alpha == 255 ? src[2] : over_white(src[2], alpha, s.premultiplied);
    }
    reducer.add(rgb.data());
  }
  return true;
}

bool load(const std::string &path, Bitmap *bitmap, std::string *error) {
  std::vector<uint8_t> data;
  if (!read_whole_file(path, &data, error)) return false;
  if (is_heif_image(data.data(), data.size()))
    return decode_heif(data.data(), data.size(), bitmap, error);
  return decode_mupdf(data.data(), data.size(), bitmap, error);
}

void fitted_size(int64_t width, int64_t height, const Fit &fit, int64_t *out_width, int64_t *out_height) {
  *out_width = width;
  *out_height = height;
  // A fit without two positive sides sets no bound, and the size stays as stored.
  if (fit.width <= 0 || fit.height <= 0 || width <= 0 || height <= 0) return;
  double box_width = fit.width, box_height = fit.height;
  // The box is turned to match the picture: for 3000 x 4000, a 1000 x 750 box becomes 750 x 1000,
  // the scale is 0.25 and the result 750 x 1000. A square box or picture causes no turn.
  if ((box_width > box_height && width < height) || (box_height > box_width && width > height))
    std::swap(box_width, box_height);
  const double scale = std::min(box_width / static_cast<double>(width), box_height / static_cast<double>(height));
  // Pictures are never enlarged.
  if (scale >= 1) return;
  *out_width = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(width) * scale)));
  *out_height = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(height) * scale)));
  *out_width = std::min(*out_width, width);
  *out_height = std::min(*out_height, height);
}

bool load_fitted(const std::string &path, const Fit &fit, Bitmap *bitmap, DecodeHold *hold, Problem *problem,
                 std::string *error) {
  *problem = Problem::unreadable;
  std::vector<uint8_t> data;
  if (!read_whole_file(path, &data, error)) return false;
  const uint8_t *bytes = data.data();
  const size_t size = data.size();
  const bool heif = is_heif_image(bytes, size);
  // The size as stored, and what the decode of the whole picture takes.
  DecodeNeeds needs;
  bool measured = heif ? probe_heif(bytes, size, &needs, error) : probe_mupdf_image(bytes, size, &needs, error);
  if (!measured) {
    // The kind of problem is read from the start of the message, so rewording "not a " in
    // probe_mupdf_image would change what is reported here.
    if (is_too_large(*error))
      *problem = Problem::too_large;
    else if (!heif && error->rfind("not a ", 0) == 0)
      *problem = Problem::unknown_format;
    return false;
  }
  int64_t out_width = 0, out_height = 0;
  fitted_size(needs.width, needs.height, fit, &out_width, &out_height);
  // Only a PNG larger than the page needs is read a row at a time: MuPDF
  // keeps the colour profile and gamma of the ones it decodes whole.
  const bool shrinks = out_width != needs.width || out_height != needs.height;
  const bool rows = !heif && shrinks && png_streams(bytes, size);
  // A PNG read a row at a time holds only the fitted bitmap; any other
  // decode holds the whole picture, and then the fitted bitmap beside it.
  if (rows) {
    // The stored size is put back after the row probe, so check_needs tests and reports the
    // picture's own dimensions, not the fitted ones.
    DecodeNeeds full = needs;
    if (!probe_png_rows(bytes, size, out_width, out_height, &needs, error)) return false;
    needs.width = full.width;
    needs.height = full.height;
  } else if (shrinks) {
    needs.bytes += bitmap_bytes(out_width, out_height);
  }
  if (!check_needs(needs, error)) {
    *problem = Problem::too_large;
    return false;
  }
  // Twice the fitted bitmap stays reserved after success. The reservation starts at no less than
  // that, plus the file's bytes, which stay in memory during the decode.
  const int64_t kept = 2 * bitmap_bytes(out_width, out_height);
  *hold = reserve_decode_memory(std::max(needs.bytes, kept) + static_cast<int64_t>(size));
  const int w = static_cast<int>(out_width), h = static_cast<int>(out_height);
  bool ok = rows ? decode_png_rows(bytes, size, w, h, bitmap, error)
                 : heif ? decode_heif(bytes, size, w, h, bitmap, error)
                        : decode_mupdf(bytes, size, w, h, bitmap, error);
  // Swapping with an empty vector frees the file's memory now, which clear() need not do, and
  // before the reservation that covers it is reduced.
  std::vector<uint8_t>().swap(data);
  if (!ok) {
    hold->release();
    if (is_too_large(*error)) *problem = Problem::too_large;
    return false;
  }
  hold->shrink(kept);
  *problem = Problem::none;
  return true;
}

// Checks a JPEG without decoding its pixels: the frame header must be readable, the size within
// limits, and the segments complete up to the end marker.
bool check_jpeg_file(const std::string &path, Problem *problem, std::string *error) {
  *problem = Problem::unreadable;
  std::vector<uint8_t> data;
  if (!read_whole_file(path, &data, error)) return false;
  JpegFrame frame;
  if (!read_jpeg_frame(data.data(), data.size(), SIZE_MAX, &frame)) {
    *error = "cannot read the JPEG header";
    return false;
  }
  if (!check_size(frame.width, frame.height, error)) {
    *problem = Problem::too_large;
    return false;
  }
  // jpeg_is_whole starts at offset 2 and relies on read_jpeg_frame having checked the two bytes
  // before it.
  if (!jpeg_is_whole(data.data(), data.size(), error)) return false;
  *problem = Problem::none;
  return true;
}

}  // namespace image_loader
