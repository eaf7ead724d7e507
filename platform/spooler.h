// The print spooler: the printers of the local CUPS server and what they
// can do.
//
// The printers are the queues (printers and classes) of the CUPS server that
// libcups names: $CUPS_SERVER, else the client configuration, else the
// system's socket. Each call opens its own connection and closes it before
// it returns, so calls may come from any thread. A failing call sets the
// thread's last error, which the caller reads with last_error().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devmode.h"

namespace spooler {

// Failure values. Those that callers tell apart have the numbers the
// Windows spooler gives the same failures, so that log lines print the same
// values; any other failure is the IPP status the CUPS server answered with
// (0x0400 and up).
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kAccessDenied = 5;          // the server refused us
inline constexpr uint32_t kInvalidHandle = 6;         // no printer handle or context
inline constexpr uint32_t kWriteFault = 29;           // the spool file cannot be written
inline constexpr uint32_t kInvalidParameter = 87;     // a call the context cannot carry out
inline constexpr uint32_t kNotRunning = 1722;         // no CUPS server answers
inline constexpr uint32_t kInvalidPrinterName = 1801; // no queue of that name

// The last failure of this thread's spooler calls (kOk after a success),
// and the CUPS server's or library's words for it.
uint32_t last_error();
std::string last_error_text();

// One printer of the enumeration.
struct PrinterEntry {
  // The queue name ("printer-name"); absent when the server left it out.
  std::optional<std::string> name;
  // The port: the queue's device URI as the server shows it (without
  // credentials); empty for a class, which has no device of its own.
  std::string port;
  bool is_class = false;
};

// Lists the server's printers, in the server's order. A server without
// printers gives an empty list and true. On failure returns false, leaves
// `printers` alone and sets last_error(): kNotRunning, kAccessDenied, or
// the IPP status.
bool enum_printers(std::vector<PrinterEntry> *printers);

// What one printer can do, from its IPP attributes.
struct PrinterCapabilities {
  bool color = false;                      // color-supported
  std::vector<std::string> sides;          // sides-supported
  std::vector<std::string> media_sources;  // media-source-supported, in order
};

// Reads the capabilities of the printer `name`. On failure returns false
// and sets last_error(): kInvalidPrinterName when there is no such queue,
// kNotRunning, kAccessDenied, or the IPP status.
bool printer_capabilities(const std::string &name, PrinterCapabilities *caps);

// The queue's default paper (its media-col-default, else its media-default)
// in hundredths of a millimetre, portrait (width <= length). False, with
// last_error() set, when the queue cannot be asked (as for
// printer_capabilities) or names no default paper (kInvalidParameter).
bool default_paper(const std::string &name, int *width, int *length);

// The questions device_capabilities answers.
enum class DeviceCapability {
  bins,          // number of paper sources; with output: their bin numbers
  bin_names,     // number of paper sources; with output: their names
  color_device,  // 1 for a colour printer, else 0
  duplex,        // 1 when the printer prints on both sides, else 0
};

// Length of one bin name in the bin_names output, terminator included.
inline constexpr int kBinNameLength = 24;

// Asks the printer `name` one question, as the Windows call of the same
// name does. `port` is the printer's port from enum_printers; a CUPS queue
// is found by its name alone, so it only keeps the caller's shape. For
// bins, `output` (when not null) receives one uint16_t bin number per
// paper source; for bin_names, kBinNameLength chars per source (UTF-8,
// zero-padded). `capacity` is the number of entries `output` has room for:
// at most that many are written, even when the queue gained paper sources
// since the caller counted them. Returns the queue's count (or the
// answer), -1 on failure with last_error() set as for printer_capabilities.
int device_capabilities(const std::string &name, const std::string &port,
                        DeviceCapability what, void *output = nullptr, int capacity = 0);

// The bin numbers of a printer's paper sources (its media-source-supported
// keywords, in order): the Windows bin of a standard keyword ("auto" 7,
// "manual" 4, "envelope" 5, ...), else (and for a bin already given)
// DMBIN_USER + the keyword's index.
std::vector<uint16_t> bins_of_sources(const std::vector<std::string> &sources);
// The keyword among `sources` whose bin is `bin`; empty when none is.
std::string source_of_bin(const std::vector<std::string> &sources, int bin);

// A printer's level-2 information: names and current device mode.
struct PrinterInfo2 {
  std::string printer_name;
  std::string port_name;    // the device URI, without credentials
  std::string driver_name;  // printer-make-and-model
  DEVMODEW dev_mode;
};

// OpenPrinterW + GetPrinterW(level 2) + ClosePrinter in one call. The
// device mode is built from the queue's defaults: copies, sides, media
// (a Windows paper number when the size is one of the table's, else
// DMPAPER_USER with the size), resolution, colour mode; dmFields names
// what the queue supports: DM_DEFAULTSOURCE only for a queue with paper
// sources (the bin of the default media's source, else DMBIN_AUTO),
// DM_DUPLEX only for a two-sided one, DM_COLOR only in colour.
// False on failure with last_error() set.
bool get_printer(const std::string &name, PrinterInfo2 *info);

// OpenPrinterW / ClosePrinter: a handle to a named queue, holding what the
// queue said when it was opened. open_printer fails (last_error() set) for
// an unknown queue or without a CUPS server.
struct PrinterHandle;
bool open_printer(const std::string &name, PrinterHandle **handle);
void close_printer(PrinterHandle *handle);
// GetPrinterW(level 2) on an open handle, as get_printer above; it asks
// the server nothing more. False (kInvalidHandle) without a handle.
bool get_printer(PrinterHandle *handle, PrinterInfo2 *info);
// DocumentPropertiesW: with `out` null, the size of the device mode
// (kDevModeSize + dmDriverExtra); else fills `out` with the printer's
// device mode (as get_printer gives it) and returns 1 (IDOK). -1 without a
// handle (kInvalidHandle). `name` only keeps the caller's shape.
int document_properties(PrinterHandle *handle, const std::string &name, DEVMODEW *out);

}  // namespace spooler
