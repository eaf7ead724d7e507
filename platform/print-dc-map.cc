// Mapping of logical to device units, the clip box and the stretch mode.
#include <algorithm>
#include <cmath>

#include "diagnostics/diagnostics.h"
#include "platform/print-dc-private.h"

namespace gdi {
namespace {

// Converts between logical units and device pixels by the ratio of the window and viewport
// extents, and keeps the mapping and stretch modes of a context. Outside MM_ANISOTROPIC the
// conversions return their input. Both extents serve as divisors, one in each direction, so
// set_extent turns away zeros. Fractions are kept until dp_to_lp and get_clip_box round their
// results.
constexpr int SIMPLEREGION = 2;

bool anisotropic(const DeviceContext &dc) { return dc.map_mode == MM_ANISOTROPIC; }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t rounded(double value) { return static_cast<int32_t>(std::lround(value)); }

bool set_extent(HDC dc, SIZE *extent, int cx, int cy, SIZE *previous, const char *call) {
  if (dc == nullptr || cx == 0 || cy == 0) {
    log_printf(M_ERROR, "%s: no context or an empty extent (%d x %d)\n", call, cx, cy);
    return false;
  }
  // Filled in before the change, and in every mode. Outside the anisotropic mode the call still
  // succeeds but changes nothing.
  if (previous != nullptr) *previous = *extent;
  // As in GDI, only the anisotropic mode has extents of its own.
  if (anisotropic(*dc)) *extent = SIZE{cx, cy};
  return true;
}

}  // namespace

// With a window of 1000 and a viewport of 600, logical 500 is device 300. Multiplying by the
// double first keeps the division from being an integer one.
double device_x(const DeviceContext &dc, double x) {
  return anisotropic(dc) ? x * dc.viewport.cx / dc.window.cx : x;
}

// Extents of opposite sign turn the axis over: window 1000 and viewport -600 take 500 to -300.
double device_y(const DeviceContext &dc, double y) {
  return anisotropic(dc) ? y * dc.viewport.cy / dc.window.cy : y;
}

double logical_x(const DeviceContext &dc, double x) {
  return anisotropic(dc) ? x * dc.window.cx / dc.viewport.cx : x;
}

double logical_y(const DeviceContext &dc, double y) {
  return anisotropic(dc) ? y * dc.window.cy / dc.viewport.cy : y;
}

int set_map_mode(HDC dc, int mode) {
  if (dc == nullptr || (mode != MM_TEXT && mode != MM_ANISOTROPIC)) {
    log_printf(M_ERROR, "SetMapMode: mapping mode %d is not supported\n", mode);
    return 0;
  }
  int previous = dc->map_mode;
  dc->map_mode = mode;
  // Also drops the earlier extents, so a later switch to MM_ANISOTROPIC starts from one to one.
  if (mode == MM_TEXT) dc->window = dc->viewport = SIZE{1, 1};
  return previous;
}

bool set_window_ext(HDC dc, int cx, int cy, SIZE *previous) {
  // set_extent checks the context before it touches the extent, so the null pointer passed for a
  // null context is never followed.
  return set_extent(dc, dc != nullptr ? &dc->window : nullptr, cx, cy, previous, "SetWindowExtEx");
}

bool set_viewport_ext(HDC dc, int cx, int cy, SIZE *previous) {
  return set_extent(dc, dc != nullptr ? &dc->viewport : nullptr, cx, cy, previous,
                    "SetViewportExtEx");
}

bool get_viewport_ext(HDC dc, SIZE *size) {
  if (dc == nullptr || size == nullptr) return false;
  *size = dc->viewport;
  return true;
}

bool dp_to_lp(HDC dc, POINT *points, int count) {
  // No points at all is a success, even with a null array.
  if (dc == nullptr || (points == nullptr && count > 0) || count < 0) return false;
  for (int i = 0; i < count; i++) {
    points[i].x = rounded(logical_x(*dc, points[i].x));
    points[i].y = rounded(logical_y(*dc, points[i].y));
  }
  return true;
}

int get_clip_box(HDC dc, RECT *rect) {
  if (dc == nullptr || rect == nullptr) return 0;
  int32_t x0 = rounded(logical_x(*dc, 0));
  int32_t y0 = rounded(logical_y(*dc, 0));
  // The far corner of the printable area can convert to the smaller value: 4800 pixels with window
  // -1000 and viewport 600 give -8000. The corners are therefore sorted below.
  int32_t x1 = rounded(logical_x(*dc, dc->measures.horz));
  int32_t y1 = rounded(logical_y(*dc, dc->measures.vert));
  *rect = RECT{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  return SIMPLEREGION;
}

int set_stretch_blt_mode(HDC dc, int mode) {
  if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE) {
    log_printf(M_ERROR, "SetStretchBltMode: mode %d is not supported\n", mode);
    return 0;
  }
  int previous = dc->stretch_mode;
  dc->stretch_mode = mode;
  return previous;
}

}  // namespace gdi
