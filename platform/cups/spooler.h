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

namespace spooler {

// Failure values. Those that callers tell apart keep the numbers the log
// lines have always printed for them; any other failure is the IPP status
// the CUPS server answered with (0x0400 and up).
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kAccessDenied = 5;          // the server refused us
inline constexpr uint32_t kWriteFault = 29;           // the spool file cannot be read
inline constexpr uint32_t kInvalidParameter = 87;     // the queue cannot answer what was asked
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
  std::string make_and_model;              // printer-make-and-model ("" when not told)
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

// Whether the printer prints on both sides (a "two-sided-..." keyword among
// its sides).
bool two_sided(const PrinterCapabilities &caps);

}  // namespace spooler
