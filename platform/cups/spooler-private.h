// What the spooler layer's files share: the connection to the CUPS server,
// the last-error bookkeeping and the requests for one queue's attributes.
// Not for use outside platform/cups/.
#pragma once

#include <cups/cups.h>
#include <cups/ipp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace spooler::detail {

// Set this thread's last error; fail returns false, succeed true.
bool fail(uint32_t error, const std::string &text);
bool succeed();

// The last error for what the CUPS library reports after a failed request.
uint32_t error_of(ipp_status_t status);

// A connection to the CUPS server (cupsServer()), closed when it goes out
// of scope; get() is null when the server cannot be reached.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  http_t *get() const { return http_; }

 private:
  http_t *http_ = nullptr;
};

// Sets the last error for a server that cannot be reached; returns false.
bool fail_unreachable();

// Sends `request` (which it consumes) and returns the response when the
// server answered with success; otherwise sets the last error and returns
// null. A "not found" answer is returned to the caller like a success when
// `not_found_ok` is set.
ipp_t *exchange(ipp_t *request, bool not_found_ok);

// Whether `name` can name a CUPS queue at all (the server's own rule), so
// that it never ends up as anything but one segment of a resource path.
bool valid_queue_name(const std::string &name);

// The queue's URI on the server: ipp://localhost:PORT/printers/NAME. False
// (and the last error kInvalidPrinterName) for a name no queue can have.
bool queue_uri(const std::string &name, std::string *uri);

// Get-Printer-Attributes for the queue `name`, asking for `count`
// attributes; the response, or null with the last error set.
ipp_t *queue_attributes(const std::string &name, const char *const *requested, int count);

// The string values of an attribute (none for a null one).
std::vector<std::string> strings_of(ipp_attribute_t *attr);

}  // namespace spooler::detail
