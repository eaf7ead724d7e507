// A printer's level-2 information and device mode, and printer handles.
#include "platform/spooler-private.h"
#include "platform/spooler.h"

namespace spooler {

struct PrinterHandle {
  std::string name;
};

bool get_printer(const std::string &name, PrinterInfo2 *info) {
  detail::QueueDescription queue;
  if (!detail::describe_queue(name, &queue)) return false;
  info->printer_name = queue.name;
  info->port_name = queue.device_uri;
  info->driver_name = queue.make_and_model;
  info->dev_mode = detail::device_mode_of(queue);
  return true;
}

bool open_printer(const std::string &name, PrinterHandle **handle) {
  if (handle == nullptr) return detail::fail(kInvalidHandle, "no place for the printer handle");
  *handle = nullptr;
  detail::QueueDescription queue;
  if (!detail::describe_queue(name, &queue)) return false;
  *handle = new PrinterHandle{queue.name};
  return true;
}

void close_printer(PrinterHandle *handle) { delete handle; }

int document_properties(PrinterHandle *handle, const std::string & /*name*/, DEVMODEW *out) {
  if (handle == nullptr) {
    detail::fail(kInvalidHandle, "no printer handle");
    return -1;
  }
  if (out == nullptr) {
    detail::succeed();
    return kDevModeSize;
  }
  detail::QueueDescription queue;
  if (!detail::describe_queue(handle->name, &queue)) return -1;
  *out = detail::device_mode_of(queue);
  return 1;
}

}  // namespace spooler
