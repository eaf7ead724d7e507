// A printer's level-2 information and device mode, and printer handles.
#include <memory>

#include "platform/spooler-private.h"
#include "platform/spooler.h"

namespace spooler {

// Keeps one queue's description on the heap as a snapshot. open_printer asks the server once, and
// get_printer and document_properties then work from the stored copy, so a change on the server
// shows only after opening again. The caller owns the handle and ends it with one close_printer.
struct PrinterHandle {
  detail::QueueDescription queue;
};

bool open_printer(const std::string &name, PrinterHandle **handle) {
  if (handle == nullptr) return detail::fail(kInvalidHandle, "no place for the printer handle");
  *handle = nullptr;
  auto opened = std::make_unique<PrinterHandle>();
  // On failure the unique_ptr frees the new handle, *handle stays null and the last error from
  // describe_queue stands.
  if (!detail::describe_queue(name, &opened->queue)) return false;
  *handle = opened.release();
  return true;
}

void close_printer(PrinterHandle *handle) { delete handle; }

bool get_printer(PrinterHandle *handle, PrinterInfo2 *info) {
  if (handle == nullptr) return detail::fail(kInvalidHandle, "no printer handle");
  const detail::QueueDescription &queue = handle->queue;
  info->printer_name = queue.name;
  info->port_name = queue.device_uri;
  info->driver_name = queue.make_and_model;
  info->dev_mode = detail::device_mode_of(queue);
  return detail::succeed();
}

// The result is kept in a local so that the handle is closed whether or not the read succeeded.
bool get_printer(const std::string &name, PrinterInfo2 *info) {
  PrinterHandle *handle = nullptr;
  if (!open_printer(name, &handle)) return false;
  bool got = get_printer(handle, info);
  close_printer(handle);
  return got;
}

int document_properties(PrinterHandle *handle, const std::string & /*name*/, DEVMODEW *out) {
  // Checked before out, so even the size query needs an open printer.
  if (handle == nullptr) {
    detail::fail(kInvalidHandle, "no printer handle");
    return -1;
  }
  if (out != nullptr) *out = detail::device_mode_of(handle->queue);
  detail::succeed();
  return out == nullptr ? kDevModeSize : 1;
}

}  // namespace spooler
