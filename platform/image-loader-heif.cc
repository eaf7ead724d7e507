// HEIC/HEIF through libheif: the primary image, with its rotation and
// mirroring applied, decoded to interleaved 8-bit RGB or RGBA.
#include <libheif/heif.h>

#include <memory>

#include "platform/image-loader-decode.h"

namespace image_loader {
namespace {

// One overload per libheif type, so each HeifPtr frees its object through the matching library
// call.
struct HeifDeleter {
  void operator()(heif_context *c) const { heif_context_free(c); }
  void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
  void operator()(heif_image *i) const { heif_image_release(i); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// True means failure, so a caller can test and return in one step; `error` is left alone on
// success.
bool failed(const heif_error &err, const char *what, std::string *error) {
  if (err.code == heif_error_Ok) return false;
  *error = std::string(what) + ": " + (err.message ? err.message : "unknown error");
  return true;
}

}  // namespace

bool is_heif_image(const uint8_t *data, size_t size) {
  if (size < 12) return false;
  // At most 4096 bytes are examined, which also keeps the length within an int.
  heif_filetype_result type =
      heif_check_filetype(data, static_cast<int>(size > 4096 ? 4096 : size));
  // An unsupported kind of HEIF still counts: the answer is what the file is, not whether it can
  // be decoded.
  return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

bool decode_heif(const uint8_t *data, size_t size, Bitmap *bitmap, std::string *error) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) {
    *error = "cannot create a HEIF context";
    return false;
  }
  // The context keeps referring to `data`, so the caller's bytes must stay valid until this
  // function returns. Declared first, the context is also destroyed last, after the image and the
  // handle.
  if (failed(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr),
             "cannot read the HEIF file", error))
    return false;
  heif_image_handle *raw_handle = nullptr;
  if (failed(heif_context_get_primary_image_handle(context.get(), &raw_handle), "no primary image",
             error))
    return false;
  HeifPtr<heif_image_handle> handle(raw_handle);
  // The size comes from the handle, so an oversized image is refused before heif_decode_image
  // allocates its pixels.
  if (!check_size(heif_image_handle_get_width(handle.get()),
                  heif_image_handle_get_height(handle.get()), error))
    return false;

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  heif_image *raw_image = nullptr;
  if (failed(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                               nullptr),
             "cannot decode the HEIF image", error))
    return false;
  HeifPtr<heif_image> image(raw_image);

  Samples samples;
  // Measured on the decoded image, since these numbers must describe the plane that `data` points
  // into.
  samples.width = heif_image_get_width(image.get(), heif_channel_interleaved);
  samples.height = heif_image_get_height(image.get(), heif_channel_interleaved);
  samples.channels = alpha ? 4 : 3;
  samples.premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get());
  int stride = 0;
  samples.data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  samples.stride = stride;
  // The range is the bits of one channel, not of the whole pixel; Samples holds one byte per
  // channel, so only 8 fits.
  if (!samples.data ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    *error = "the HEIF image did not decode to 8-bit RGB";
    return false;
  }
  // The samples borrow the plane owned by `image`, which is released on return.
  return to_bitmap(samples, bitmap, error);
}

}  // namespace image_loader
