// What the files of platform/cups/ share: the connection to the CUPS
// server, the filling of a QueueError and the requests for one queue's
// attributes. Not for use outside platform/cups/.
//
// The functions here take a QueueError that is never null; the public
// calls give them one of their own when their caller passed none.
#pragma once

#include <cups/cups.h>
#include <cups/ipp.h>

#include <string>
#include <vector>

#include "platform/cups/queues.h"

namespace cups_queues::detail {

// Fills `error` and returns false.
bool fail(QueueError *error, QueueFailure kind, ipp_status_t status, const std::string &text);

// Fills `error` from what the CUPS library reports after a failed request
// (cupsLastError(), cupsLastErrorString()); returns false.
bool fail_with_last_request(QueueError *error);

// The failure a status of the server stands for.
QueueFailure failure_of(ipp_status_t status);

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

// Fills `error` for a server that cannot be reached; returns false.
bool fail_unreachable(QueueError *error);

// Sends `request` (which it consumes) and returns the response when the
// server answered with success; otherwise fills `error` and returns null.
// A "not found" answer is returned to the caller like a success when
// `not_found_ok` is set.
ipp_t *exchange(ipp_t *request, bool not_found_ok, QueueError *error);

// Whether `name` can name a CUPS queue at all (the server's own rule), so
// that it never ends up as anything but one segment of a resource path.
bool valid_queue_name(const std::string &name);

// The queue's URI on the server: ipp://localhost:PORT/printers/NAME. False
// (kNoSuchQueue) for a name no queue can have.
bool queue_uri(const std::string &name, std::string *uri, QueueError *error);

// Get-Printer-Attributes for the queue `name`, asking for `count`
// attributes; the response, or null with `error` filled.
ipp_t *queue_attributes(const std::string &name, const char *const *requested, int count,
                        QueueError *error);

// The string values of an attribute (none for a null one).
std::vector<std::string> strings_of(ipp_attribute_t *attr);

}  // namespace cups_queues::detail
