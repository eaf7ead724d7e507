// The queues of the local CUPS server: which there are and what they can
// do, and the record of why a request about them failed.
//
// The queues (printers and classes) are those of the CUPS server that
// libcups names: $CUPS_SERVER, else the client configuration, else the
// system's socket. Each call opens its own connection and closes it before
// it returns, so calls may come from any thread. A failing call returns
// false and fills the QueueError it is given (which may be null when the
// caller does not need the reason).
#pragma once

#include <cups/ipp.h>

#include <optional>
#include <string>
#include <vector>

namespace cups_queues {

// The failures callers tell apart.
enum class QueueFailure {
  kNone,
  kNotRunning,           // no CUPS server answers
  kAccessDenied,         // the server refused us (forbidden, not authorised)
  kNoSuchQueue,          // no queue of that name, or a name no queue can have
  kNoDefaultPaper,       // the queue names no default paper
  kSpoolFileUnreadable,  // the document to send cannot be read
  kIppStatus,            // any other answer of the server: see the status
};

struct QueueError {
  QueueFailure kind = QueueFailure::kNone;
  // The status the server answered with or the library reported
  // (IPP_STATUS_ERROR_SERVICE_UNAVAILABLE when no server answers,
  // IPP_STATUS_ERROR_NOT_FOUND for no such queue); IPP_STATUS_OK for the
  // failures that are not the server's (no default paper, spool file
  // unreadable).
  ipp_status_t status = IPP_STATUS_OK;
  // The CUPS server's or library's words for it, or ours.
  std::string text;
};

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
// printers gives an empty list and true. On failure returns false and
// leaves `printers` alone; the error is kNotRunning, kAccessDenied or
// kIppStatus.
bool enum_printers(std::vector<PrinterEntry> *printers, QueueError *error);

// What one printer can do, from its IPP attributes.
struct PrinterCapabilities {
  bool color = false;                      // color-supported
  std::vector<std::string> sides;          // sides-supported
  std::vector<std::string> media_sources;  // media-source-supported, in order
  std::string make_and_model;              // printer-make-and-model ("" when not told)
};

// Reads the capabilities of the printer `name`. On failure returns false;
// the error is kNoSuchQueue, kNotRunning, kAccessDenied or kIppStatus.
bool printer_capabilities(const std::string &name, PrinterCapabilities *caps, QueueError *error);

// The queue's default paper (its media-col-default, else its media-default)
// in hundredths of a millimetre, portrait (width <= length). False when the
// queue cannot be asked (errors as for printer_capabilities) or names no
// default paper (kNoDefaultPaper).
bool default_paper(const std::string &name, int *width, int *length, QueueError *error);

// Whether the printer prints on both sides (a "two-sided-..." keyword among
// its sides).
bool two_sided(const PrinterCapabilities &caps);

}  // namespace cups_queues
