// JPEG, PNG, BMP, GIF and TIFF through MuPDF's image decoders, each file in
// a MuPDF context of its own. Multi-image files give their first image.
// The file's header is measured first; the context's allocations are held
// to the decode limit as well, whatever the header said.
#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

// What one context has allocated; each block carries its size in front.
struct Budget {
  size_t used = 0;
  bool refused = false;  // an allocation was beyond the limit
};
constexpr size_t kBlockHead = alignof(std::max_align_t);
constexpr size_t kBudget = static_cast<size_t>(kMaxDecodeBytes);

size_t block_size(void *block) {
  size_t size;
  memcpy(&size, static_cast<unsigned char *>(block) - kBlockHead, sizeof size);
  return size;
}

void *budget_realloc(void *user, void *old, size_t size) {
  auto *budget = static_cast<Budget *>(user);
  const size_t was = old ? block_size(old) : 0;
  if (size > was && size - was > kBudget - budget->used) {
    budget->refused = true;
    return nullptr;
  }
  void *block = old ? static_cast<unsigned char *>(old) - kBlockHead : nullptr;
  auto *moved = static_cast<unsigned char *>(realloc(block, size + kBlockHead));
  if (!moved) return nullptr;
  memcpy(moved, &size, sizeof size);
  budget->used = budget->used - was + size;
  return moved + kBlockHead;
}

void *budget_malloc(void *user, size_t size) { return budget_realloc(user, nullptr, size); }

void budget_free(void *user, void *p) {
  if (!p) return;
  static_cast<Budget *>(user)->used -= block_size(p);
  free(static_cast<unsigned char *>(p) - kBlockHead);
}

bool known_format(fz_context *ctx, const uint8_t *data, size_t size) {
  if (size < 8) return false;
  unsigned char head[8];
  memcpy(head, data, sizeof head);
  switch (fz_recognize_image_format(ctx, head)) {
    case FZ_IMAGE_JPEG:
    case FZ_IMAGE_PNG:
    case FZ_IMAGE_BMP:
    case FZ_IMAGE_GIF:
    case FZ_IMAGE_TIFF:
      return true;
    default:
      return false;
  }
}

fz_image *open_image(fz_context *ctx, const uint8_t *data, size_t size, std::string *error) {
  fz_buffer *buffer = nullptr;
  fz_image *image = nullptr;
  fz_var(buffer);
  fz_var(image);
  fz_try(ctx) {
    buffer = fz_new_buffer_from_shared_data(ctx, data, size);
    image = fz_new_image_from_buffer(ctx, buffer);
  }
  fz_always(ctx) fz_drop_buffer(ctx, buffer);
  fz_catch(ctx) {
    *error = fz_caught_message(ctx);
    return nullptr;
  }
  return image;
}

// The image's pixels in device RGB, alpha (premultiplied) kept.
// With an out size, decoders that can (JPEG, and the JPEG strips of a
// TIFF) decode at the smallest power of two above it; the others decode
// whole and MuPDF subsamples the pixel map before it is converted.
fz_pixmap *decode_rgb(fz_context *ctx, fz_image *image, int out_width, int out_height, std::string *error) {
  fz_pixmap *decoded = nullptr;
  fz_pixmap *rgb = nullptr;
  fz_var(decoded);
  fz_var(rgb);
  fz_try(ctx) {
    int w = out_width, h = out_height;
    decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, out_width > 0 ? &w : nullptr,
                                       out_height > 0 ? &h : nullptr);
    if (decoded->colorspace == fz_device_rgb(ctx) && decoded->n == 3 + decoded->alpha)
      rgb = fz_keep_pixmap(ctx, decoded);
    else
      rgb = fz_convert_pixmap(ctx, decoded, fz_device_rgb(ctx), nullptr, nullptr,
                              fz_default_color_params, 1);
  }
  fz_always(ctx) fz_drop_pixmap(ctx, decoded);
  fz_catch(ctx) {
    *error = fz_caught_message(ctx);
    return nullptr;
  }
  return rgb;
}

bool decode_with(fz_context *ctx, const uint8_t *data, size_t size, int out_width, int out_height,
                 Bitmap *bitmap, std::string *error) {
  fz_image *image = open_image(ctx, data, size, error);
  if (!image) return false;
  bool ok = check_size(image->w, image->h, error);
  fz_pixmap *rgb = ok ? decode_rgb(ctx, image, out_width, out_height, error) : nullptr;
  fz_drop_image(ctx, image);
  if (!rgb) return false;
  if (rgb->n != 3 + rgb->alpha || rgb->alpha > 1) {
    *error = "unexpected pixel layout after conversion to RGB";
    fz_drop_pixmap(ctx, rgb);
    return false;
  }
  Samples samples;
  samples.width = rgb->w;
  samples.height = rgb->h;
  samples.channels = rgb->n;
  samples.premultiplied = true;
  samples.data = rgb->samples;
  samples.stride = rgb->stride;
  ok = to_bitmap(samples, out_width, out_height, bitmap, error);
  fz_drop_pixmap(ctx, rgb);
  return ok;
}

}  // namespace

bool decode_mupdf(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error) {
  return decode_mupdf(data, size, 0, 0, bitmap, error);
}

bool decode_mupdf(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                  std::string *error) {
  DecodeNeeds needs;
  if (!probe_mupdf_image(data, size, &needs, error) || !check_needs(needs, error)) return false;
  Budget budget;
  fz_alloc_context alloc{&budget, budget_malloc, budget_realloc, budget_free};
  fz_context *ctx = fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    *error = "cannot create a MuPDF context";
    return false;
  }
  bool ok = known_format(ctx, data, size);
  if (!ok)
    *error = "not a JPEG, PNG, BMP, GIF, TIFF or HEIF image";
  else
    ok = decode_with(ctx, data, size, out_width, out_height, bitmap, error);
  fz_drop_context(ctx);
  if (!ok && budget.refused)
    *error = "the image is too large: decoding it needs more than the " +
             std::to_string(kMaxDecodeBytes >> 20) + " MiB allowed (" + *error + ")";
  return ok;
}

}  // namespace image_loader
