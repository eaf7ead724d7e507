// Drawing bitmaps on the current page: each is written to the spool at
// once, placed where the mapping puts it and clipped to the printable area.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "diagnostics/diagnostics.h"
#include "platform/print-dc-private.h"
#include "platform/spooler.h"

namespace gdi {
namespace {

bool refuse(const char *call, uint32_t error, const std::string &why) {
  spooler::detail::fail(error, why);
  log_printf(M_ERROR, "%s: %s\n", call, why.c_str());
  return false;
}

// A source rectangle and the destination it goes to (logical units).
struct Stretch {
  double x, y, width, height;                     // destination
  int64_t src_x, src_top, src_width, src_height;  // source, rows from the picture's top
};

// Negative source sizes mirror the picture: the same as mirroring the
// destination.
void normalize(int64_t *src, int64_t *src_size, double *dst, double *dst_size) {
  if (*src_size < 0) {
    *src += *src_size;
    *src_size = -*src_size;
    *dst += *dst_size;
    *dst_size = -*dst_size;
  }
}

// Cuts the source to the picture, and the destination with it. False when
// nothing of the source lies on the picture.
bool clip_source(Stretch *s, int picture_width, int picture_height) {
  int64_t x0 = std::max<int64_t>(s->src_x, 0);
  int64_t x1 = std::min<int64_t>(s->src_x + s->src_width, picture_width);
  int64_t y0 = std::max<int64_t>(s->src_top, 0);
  int64_t y1 = std::min<int64_t>(s->src_top + s->src_height, picture_height);
  if (x0 >= x1 || y0 >= y1) return false;
  double sx = s->width / static_cast<double>(s->src_width);
  double sy = s->height / static_cast<double>(s->src_height);
  s->x += static_cast<double>(x0 - s->src_x) * sx;
  s->y += static_cast<double>(y0 - s->src_top) * sy;
  s->width = static_cast<double>(x1 - x0) * sx;
  s->height = static_cast<double>(y1 - y0) * sy;
  s->src_x = x0;
  s->src_top = y0;
  s->src_width = x1 - x0;
  s->src_height = y1 - y0;
  return true;
}

// Draws the stretch on the page; the number of source rows, 0 on failure.
int draw(HDC dc, Stretch s, const BITMAPINFO &info, const uint8_t *bits, const char *call) {
  if (!clip_source(&s, info.bmiHeader.biWidth, std::abs(info.bmiHeader.biHeight))) {
    refuse(call, spooler::kInvalidParameter, "the source rectangle lies outside the bitmap");
    return 0;
  }
  int lines = static_cast<int>(s.src_height);
  const Measures &m = dc->measures;
  double x0 = std::round(device_x(*dc, s.x));
  double x1 = std::round(device_x(*dc, s.x + s.width));
  double y0 = std::round(device_y(*dc, s.y));
  double y1 = std::round(device_y(*dc, s.y + s.height));
  // Nothing of it shows: nothing goes to the spool.
  if (x0 == x1 || y0 == y1 || std::max(x0, x1) <= 0 || std::min(x0, x1) >= m.horz ||
      std::max(y0, y1) <= 0 || std::min(y0, y1) >= m.vert)
    return lines;

  pdf_spool::Image image =
      image_of_dib(info, bits,
                   DibArea{static_cast<int>(s.src_x), static_cast<int>(s.src_top),
                           static_cast<int>(s.src_width), static_cast<int>(s.src_height)});
  image.interpolate = dc->stretch_mode == HALFTONE;
  // Device pixels to points; the page's y axis goes up from its bottom.
  double px = 72.0 / m.dpi_x;
  double py = 72.0 / m.dpi_y;
  pdf_spool::Matrix placement;
  placement.a = (x1 - x0) * px;
  placement.d = (y1 - y0) * py;
  placement.e = (m.offset_x + x0) * px;
  placement.f = (m.physical_height - m.offset_y - y1) * py;
  pdf_spool::Writer &writer = dc->document->writer;
  if (!writer.add_image(image, placement)) {
    refuse(call, spooler::kWriteFault, writer.error());
    return 0;
  }
  return lines;
}

bool on_page(HDC dc, const char *call) {
  if (!printing_context(dc, call)) return false;
  if (!dc->document || !dc->document->in_page)
    return refuse(call, spooler::kInvalidHandle, "no page started");
  return true;
}

bool drawable(const BITMAPINFO *info, const void *bits, uint32_t rop, const char *call) {
  std::string why;
  if (info == nullptr || bits == nullptr)
    return refuse(call, spooler::kInvalidParameter, "no bitmap");
  if (!drawable_dib(info->bmiHeader, &why)) return refuse(call, spooler::kInvalidParameter, why);
  if (rop != SRCCOPY)
    return refuse(call, spooler::kInvalidParameter,
                  "raster operation " + std::to_string(rop) + " is not supported");
  return true;
}

}  // namespace

int stretch_dibits(HDC dc, int x, int y, int width, int height, int src_x, int src_y, int src_width,
                   int src_height, const void *bits, const BITMAPINFO *info, unsigned usage,
                   uint32_t rop) {
  const char *call = "StretchDIBits";
  if (!on_page(dc, call) || !drawable(info, bits, rop, call)) return 0;
  if (usage != DIB_RGB_COLORS) {
    refuse(call, spooler::kInvalidParameter, "only DIB_RGB_COLORS bitmaps are supported");
    return 0;
  }
  Stretch s{double(x), double(y), double(width), double(height),
            src_x,     src_y,     src_width,     src_height};
  normalize(&s.src_x, &s.src_width, &s.x, &s.width);
  normalize(&s.src_top, &s.src_height, &s.y, &s.height);
  // In a bottom-up bitmap the source rows count from the bottom.
  if (info->bmiHeader.biHeight > 0) s.src_top = info->bmiHeader.biHeight - s.src_top - s.src_height;
  return draw(dc, s, *info, static_cast<const uint8_t *>(bits), call);
}

HDC create_compatible_dc(HDC dc) {
  auto *memory = new DeviceContext;
  memory->memory = true;
  if (dc != nullptr) memory->measures = dc->measures;
  return memory;
}

void *create_dib_section(HDC memory_dc, const BITMAPINFO *info) {
  const char *call = "CreateDIBSection";
  std::string why;
  if (memory_dc == nullptr || !memory_dc->memory) {
    refuse(call, spooler::kInvalidHandle, "not a memory context");
    return nullptr;
  }
  if (info == nullptr || !drawable_dib(info->bmiHeader, &why)) {
    refuse(call, spooler::kInvalidParameter, info == nullptr ? "no bitmap header" : why);
    return nullptr;
  }
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->info = *info;
  size_t size =
      dib_stride(info->bmiHeader) * static_cast<size_t>(std::abs(info->bmiHeader.biHeight));
  try {
    bitmap->bits.assign(size, 0);
  } catch (const std::bad_alloc &) {
    refuse(call, spooler::kInvalidParameter, "no memory for " + std::to_string(size) + " bytes");
    return nullptr;
  }
  memory_dc->bitmap = std::move(bitmap);
  return memory_dc->bitmap->bits.data();
}

bool stretch_blt(HDC dc, int x, int y, int width, int height, HDC source, int src_x, int src_y,
                 int src_width, int src_height, uint32_t rop) {
  const char *call = "StretchBlt";
  if (!on_page(dc, call)) return false;
  if (source == nullptr || !source->memory || !source->bitmap)
    return refuse(call, spooler::kInvalidHandle, "the source is no memory context with a bitmap");
  const Bitmap &bitmap = *source->bitmap;
  if (!drawable(&bitmap.info, bitmap.bits.data(), rop, call)) return false;
  // A memory context's rows count from the picture's top.
  Stretch s{double(x), double(y), double(width), double(height),
            src_x,     src_y,     src_width,     src_height};
  normalize(&s.src_x, &s.src_width, &s.x, &s.width);
  normalize(&s.src_top, &s.src_height, &s.y, &s.height);
  return draw(dc, s, bitmap.info, bitmap.bits.data(), call) > 0;
}

}  // namespace gdi
