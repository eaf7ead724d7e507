// Making, changing and deleting printing device contexts, and what they
// measure.
#include "diagnostics/diagnostics.h"
#include "platform/print-dc-private.h"
#include "platform/spooler.h"

namespace gdi {

// Makes a context by reading the queue's description, taking the caller's device mode or one built
// from the queue's defaults, and computing the pixel measures from both. A reset replaces the mode
// and recomputes the measures from the description kept in the context, so the queue is not read
// again. Capability queries only read those stored measures. Ownership is manual: create_dc
// releases the context to the caller, and delete_dc frees it together with a document still open.
bool printing_context(HDC dc, const char *call) {
  if (dc != nullptr && !dc->memory) return true;
  spooler::detail::fail(spooler::kInvalidHandle, std::string(call) + ": not a printing context");
  log_printf(M_ERROR, "%s: not a printing device context\n", call);
  return false;
}

int get_system_metrics(int index) {
  // No desktop is asked: the print server runs without one as well.
  switch (index) {
    case SM_CXSCREEN:
      return 1920;
    case SM_CYSCREEN:
      return 1080;
    default:
      return 0;
  }
}

HDC create_dc(const std::string & /*driver*/, const std::string &device,
              const std::string & /*port*/, const DEVMODEW *mode) {
  auto dc = std::make_unique<DeviceContext>();
  if (!spooler::detail::describe_queue(device, &dc->queue)) {
    log_printf(M_ERROR, "CreateDC: cannot open printer %s: %s (error %u)\n", device.c_str(),
               spooler::last_error_text().c_str(), spooler::last_error());
    return nullptr;
  }
  dc->mode = mode != nullptr ? *mode : spooler::detail::device_mode_of(dc->queue);
  dc->measures = measures_of(dc->mode, dc->queue);
  spooler::detail::succeed();
  return dc.release();
}

bool reset_dc(HDC dc, const DEVMODEW &mode) {
  if (!printing_context(dc, "ResetDC")) return false;
  // Drawing reads dc->measures at each call, so a change within a page would place later bitmaps
  // at another scale than the earlier ones.
  if (dc->document && dc->document->in_page) {
    spooler::detail::fail(spooler::kInvalidHandle, "ResetDC: a page is open");
    log_printf(M_ERROR, "ResetDC: not within a page\n");
    return false;
  }
  dc->mode = mode;
  dc->measures = measures_of(mode, dc->queue);
  return spooler::detail::succeed();
}

void delete_dc(HDC dc) {
  if (dc == nullptr) return;
  if (dc->document) {
    log_printf(M_INF, "DeleteDC: the open document \"%s\" is abandoned\n",
               dc->document->name.c_str());
    dc->document.reset();
  }
  delete dc;
}

// Memory contexts are answered too: they carry the measures copied by create_compatible_dc, or the
// defaults of 600 dpi and zero sizes when made from null.
int get_device_caps(HDC dc, int index) {
  if (dc == nullptr) return 0;
  const Measures &m = dc->measures;
  switch (index) {
    case HORZRES:
      return m.horz;
    case VERTRES:
      return m.vert;
    case LOGPIXELSX:
      return m.dpi_x;
    case LOGPIXELSY:
      return m.dpi_y;
    case PHYSICALWIDTH:
      return m.physical_width;
    case PHYSICALHEIGHT:
      return m.physical_height;
    case PHYSICALOFFSETX:
      return m.offset_x;
    case PHYSICALOFFSETY:
      return m.offset_y;
    default:
      return 0;
  }
}

}  // namespace gdi
