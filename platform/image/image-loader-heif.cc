// HEIC/HEIF through libheif: the primary image, with its rotation and
// mirroring applied, decoded to interleaved 8-bit RGB or RGBA.
//
// Before libheif reads the file, the size of every image in it (the "ispe"
// property of each item: the primary image, its grid tiles, thumbnails,
// alpha planes) is checked against the limits, since libheif decodes the
// tiles of a grid one by one at their own size; libheif's own size limit
// is set to the same side.
#include <libheif/heif.h>

#include <algorithm>
#include <memory>

#include "platform/image/image-loader-bytes.h"
#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

struct HeifDeleter {
  void operator()(heif_context *c) const { heif_context_free(c); }
  void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
  void operator()(heif_image *i) const { heif_image_release(i); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

bool failed(const heif_error &err, const char *what, std::string *error) {
  if (err.code == heif_error_Ok) return false;
  *error = std::string(what) + ": " + (err.message ? err.message : "unknown error");
  return true;
}

// A box: 32-bit size (1: a 64-bit size follows the type; 0: to the end),
// type, then its body.
struct Box {
  uint32_t type = 0;
  ByteView body;
};

bool next_box(ByteView in, uint64_t *at, Box *box) {
  if (!in.has(*at, 8)) return false;
  uint64_t size = in.be32(*at), head = 8;
  box->type = in.be32(*at + 4);
  if (size == 1) {
    size = uint64_t{in.be32(*at + 8)} << 32 | in.be32(*at + 12);
    head = 16;
  } else if (size == 0) {
    size = in.size - *at;
  }
  if (size < head || !in.has(*at, size)) return false;
  box->body = in.from(*at + head, size - head);
  *at += size;
  return true;
}

constexpr uint32_t fourcc(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint8_t(text[3]);
}

// Calls `each` with the body of every box of `type` in `in`.
template <class Each>
void for_boxes(ByteView in, uint32_t type, Each each) {
  Box box;
  for (uint64_t at = 0; next_box(in, &at, &box);)
    if (box.type == type) each(box.body);
}

// The largest image of the file in pixels; false, with `error` set, when
// an image is beyond the limits.  meta and ispe are full boxes: their body
// starts with 4 bytes of version and flags.
bool largest_image(ByteView file, int64_t *largest, std::string *error) {
  bool ok = true;
  *largest = 0;
  for_boxes(file, fourcc("meta"), [&](ByteView meta) {
    for_boxes(meta.from(4, meta.size), fourcc("iprp"), [&](ByteView iprp) {
      for_boxes(iprp, fourcc("ipco"), [&](ByteView ipco) {
        for_boxes(ipco, fourcc("ispe"), [&](ByteView ispe) {
          if (!ok) return;
          int64_t w = ispe.be32(4), h = ispe.be32(8);
          ok = check_size(w, h, error);
          if (ok) *largest = std::max(*largest, w * h);
        });
      });
    });
  });
  return ok;
}

// The file's primary image, read without decoding, and what decoding it
// takes: its planes (up to 16 bits a sample, three colour samples and
// alpha) of the largest image in the file, then interleaved RGBA and the
// bitmap.  The context must outlive the handle.
bool open_primary(const uint8_t *data, size_t size, HeifPtr<heif_context> *context_out,
                  HeifPtr<heif_image_handle> *handle_out, DecodeNeeds *needs, std::string *error) {
  int64_t largest = 0;
  if (!largest_image({data, size}, &largest, error)) return false;
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) {
    *error = "cannot create a HEIF context";
    return false;
  }
  heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(kMaxSide));
  if (failed(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr),
             "cannot read the HEIF file", error))
    return false;
  heif_image_handle *raw_handle = nullptr;
  if (failed(heif_context_get_primary_image_handle(context.get(), &raw_handle), "no primary image",
             error))
    return false;
  HeifPtr<heif_image_handle> handle(raw_handle);
  needs->width = heif_image_handle_get_width(handle.get());
  needs->height = heif_image_handle_get_height(handle.get());
  if (!check_size(needs->width, needs->height, error)) return false;
  const int64_t pixels = needs->width * needs->height;
  needs->bytes = std::max(largest, pixels) * 8 + pixels * 4 + bitmap_bytes(needs->width, needs->height);
  *context_out = std::move(context);
  *handle_out = std::move(handle);
  return true;
}

}  // namespace

bool is_heif_image(const uint8_t *data, size_t size) {
  if (size < 12) return false;
  heif_filetype_result type =
      heif_check_filetype(data, static_cast<int>(size > 4096 ? 4096 : size));
  return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

bool probe_heif(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error) {
  // The primary image's own size needs libheif: read the file's boxes, decode nothing.
  HeifPtr<heif_context> context;
  HeifPtr<heif_image_handle> handle;
  return open_primary(data, size, &context, &handle, needs, error);
}

bool decode_heif(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error) {
  return decode_heif(data, size, 0, 0, bitmap, error);
}

bool decode_heif(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                 std::string *error) {
  HeifPtr<heif_context> context;
  HeifPtr<heif_image_handle> handle;
  DecodeNeeds needs;
  if (!open_primary(data, size, &context, &handle, &needs, error)) return false;
  if (!check_needs(needs, error)) return false;

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  heif_image *raw_image = nullptr;
  if (failed(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                               nullptr),
             "cannot decode the HEIF image", error))
    return false;
  HeifPtr<heif_image> image(raw_image);

  Samples samples;
  samples.width = heif_image_get_width(image.get(), heif_channel_interleaved);
  samples.height = heif_image_get_height(image.get(), heif_channel_interleaved);
  samples.channels = alpha ? 4 : 3;
  samples.premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get());
  int stride = 0;
  samples.data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  samples.stride = stride;
  if (!samples.data ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    *error = "the HEIF image did not decode to 8-bit RGB";
    return false;
  }
  return to_bitmap(samples, out_width, out_height, bitmap, error);
}

}  // namespace image_loader
