// The PC printer's names and device mode, and the dump of its paper sources
// that every print job writes to the log.
#include <strings.h>

#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/spooler.h"
#include "winprint/winprint.h"

// Both results are written only after every step has succeeded, so on false the caller's pointers
// keep what they held. On success the caller owns two fresh objects, and whatever the pointers
// held before is freed.
bool GetPrinterDevice(const std::string &printerName, std::unique_ptr<DEVNAMES> *names,
                      std::unique_ptr<DEVMODEW> *mode) {
  if (names == nullptr || mode == nullptr) {
    log_printf(M_ERROR, "GetPrinterDevice: The printer name is null\n");
    return false;
  }
  spooler::PrinterHandle *handle = nullptr;
  if (!spooler::open_printer(printerName, &handle)) {
    log_printf(M_ERROR, "GetPrinterDevice: Failed to open printer\n");
    return false;
  }
  spooler::PrinterInfo2 info;
  bool got = spooler::get_printer(handle, &info);
  // Closed before the result is checked, so the failure path releases the handle too.
  spooler::close_printer(handle);
  if (!got) {
    log_printf(M_ERROR, "GetPrinterDevice: Failed to obtain printer\n");
    return false;
  }
  auto devNames = std::make_unique<DEVNAMES>();
  devNames->driver = info.driver_name;
  devNames->device = info.printer_name;
  devNames->output = info.port_name;
  *names = std::move(devNames);
  *mode = std::make_unique<DEVMODEW>(info.dev_mode);
  return true;
}

namespace {

// The printer's device mode through DocumentProperties, as the dump shows
// it; false (logged) on failure.
bool readDevMode(spooler::PrinterHandle *handle, const std::string &name, DEVMODEW *mode) {
  // With no buffer, DocumentProperties returns the size it needs rather than filling anything in.
  // Here the size serves only as a check that the printer answers; the second call does the
  // reading.
  int size = spooler::document_properties(handle, name, nullptr);
  if (size <= 0) {
    log_printf(M_ERROR, "DocumentProperties: Failed to get DEVMODE size for '%s'\n", name.c_str());
    return false;
  }
  if (spooler::document_properties(handle, name, mode) < 0) {
    log_printf(M_ERROR, "DocumentProperties: Failed to retrieve DEVMODE data for '%s'\n",
               name.c_str());
    return false;
  }
  return true;
}

// Asks for the number of bins first, then fetches the IDs and the names into buffers of that size.
// The two lists run in parallel: entry i of one belongs to entry i of the other. Missing IDs end
// the listing, missing names do not.
void logPaperSources(const std::string &device, const std::string &port) {
  using spooler::DeviceCapability;
  int count = spooler::device_capabilities(device, port, DeviceCapability::bins);
  if (count <= 0) {
    log_printf(M_INF, "No paper source information available (return value: %d)\n", count);
    return;
  }
  std::vector<uint16_t> bins(static_cast<size_t>(count));
  if (spooler::device_capabilities(device, port, DeviceCapability::bins, bins.data(), count) <= 0) {
    log_printf(M_ERROR, "DeviceCapabilities: Failed to retrieve bin ID list\n");
    return;
  }
  // One flat block of fixed-width slots, kBinNameLength characters per bin, so the name of bin 2
  // starts at 2 * kBinNameLength.
  std::vector<char> names(static_cast<size_t>(count) * spooler::kBinNameLength);
  if (spooler::device_capabilities(device, port, DeviceCapability::bin_names, names.data(), count) <= 0)
    names.assign(names.size(), '\0');  // the numbers alone still tell something
  log_printf(M_INF, "Supported Paper Sources (%d):\n", count);
  for (int i = 0; i < count; i++) {
    // A name that fills its whole slot has no terminating null, so the length is capped at the
    // slot; reading it as a plain C string would run on into the next name.
    std::string driverName(&names[static_cast<size_t>(i) * spooler::kBinNameLength],
                           strnlen(&names[static_cast<size_t>(i) * spooler::kBinNameLength],
                                   spooler::kBinNameLength));
    std::string standard = standardBinName(bins[static_cast<size_t>(i)]);
    // The standard name is added only when it differs from the driver's, ignoring case. After a
    // failed name lookup the driver name is empty, and the standard name then tells what the ID
    // means.
    if (strcasecmp(driverName.c_str(), standard.c_str()) != 0)
      log_printf(M_INF, "  [%d] [%s] [%s] (ID=%d)\n", i + 1, driverName.c_str(), standard.c_str(),
                 bins[static_cast<size_t>(i)]);
    else
      log_printf(M_INF, "  [%d] [%s] (ID=%d)\n", i + 1, driverName.c_str(),
                 bins[static_cast<size_t>(i)]);
  }
}

}  // namespace

void QuerySupportedPaperSources(const std::string &printerName) {
  if (printerName.empty()) {
    log_printf(M_ERROR, "QuerySupportedPaperSources: Printer name is null or empty.\n");
    return;
  }
  spooler::PrinterHandle *handle = nullptr;
  if (!spooler::open_printer(printerName, &handle)) {
    log_printf(M_ERROR, "OpenPrinter failed: Printer '%s', Error Code %u\n", printerName.c_str(),
               spooler::last_error());
    return;
  }
  DEVMODEW mode;
  spooler::PrinterInfo2 info;
  // Both reads need the open handle, so they come before the close, and the early return waits
  // until after it.
  bool haveMode = readDevMode(handle, printerName, &mode);
  // A failed read costs only the port: the dump goes on with an empty one, whereas a missing
  // device mode stops it before the heading.
  std::string port = spooler::get_printer(handle, &info) ? info.port_name : "";
  spooler::close_printer(handle);
  if (!haveMode) return;

  log_printf(M_INF, "\n");
  log_printf(M_INF, "=== Printer Information ===\n");
  log_printf(M_INF, "Printer Name: %s\n", printerName.c_str());
  log_printf(M_INF, "Device Name: %s\n", mode.dmDeviceName.c_str());
  log_printf(M_INF, "Port Name: %s\n", port.c_str());
  // The capabilities are asked for under the device name from the mode, not the name passed in.
  logPaperSources(mode.dmDeviceName, port);
  log_printf(M_INF, "=== Printer Information (End) ===\n");
}
