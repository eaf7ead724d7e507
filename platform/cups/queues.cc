/*
 * Asks the CUPS server which queues it has and what one of them can do, and turns the IPP answers
 * into plain structs. A request is built by enum_printers() or queue_attributes() and sent by
 * exchange() over a Connection that lives for that one request. The response then belongs to the
 * public call, which copies out what it needs, frees it and writes the caller's output last, so a
 * failed call leaves that output as it was. Failures end in fail(), which fills the QueueError
 * passed down; no state is kept here between calls.
 */
#include "platform/cups/queues.h"

#include "platform/cups/queues-private.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace cups_queues {
namespace detail {

// Dereferences `error` unchecked, which is why the public calls put a local QueueError in place of
// a null one. The constant false lets callers fail and return in one statement.
bool fail(QueueError *error, QueueFailure kind, ipp_status_t status, const std::string &text) {
  error->kind = kind;
  error->status = status;
  error->text = text;
  return false;
}

bool fail_with_last_request(QueueError *error) {
  ipp_status_t status = cupsLastError();
  const char *text = cupsLastErrorString();
  // The status is classified by failure_of() but also kept as it came, so a kIppStatus failure can
  // still be told apart by its number.
  return fail(error, failure_of(status), status, text != nullptr ? text : ippErrorString(status));
}

QueueFailure failure_of(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return QueueFailure::kNotRunning;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return QueueFailure::kAccessDenied;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return QueueFailure::kNoSuchQueue;
    default:
      return QueueFailure::kIppStatus;
  }
}

Connection::Connection() {
  // The arguments allow any address family, make the connection blocking and give up after 30000
  // ms. A failed connect leaves http_ null, which users must test through get().
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                       nullptr);
}

Connection::~Connection() {
  if (http_ != nullptr) httpClose(http_);
}

// No IPP answer exists in this case, so the status is set by hand. The text uses errno as it
// stands at the call, so work done between the failed connect and this call can change the reason
// shown.
bool fail_unreachable(QueueError *error) {
  return fail(error, QueueFailure::kNotRunning, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE,
              std::string("cannot connect to the CUPS server ") + cupsServer() + ": " +
                  std::strerror(errno));
}

ipp_t *exchange(ipp_t *request, bool not_found_ok, QueueError *error) {
  Connection connection;
  if (connection.get() == nullptr) {
    // cupsDoRequest() frees the request it is given; on this path it is not reached, so the
    // request has to be freed here.
    ippDelete(request);
    fail_unreachable(error);
    return nullptr;
  }
  ipp_t *response = cupsDoRequest(connection.get(), request, "/");
  ipp_status_t status = cupsLastError();
  if (response != nullptr &&
      (status <= IPP_STATUS_OK_EVENTS_COMPLETE ||
       (not_found_ok && status == IPP_STATUS_ERROR_NOT_FOUND))) {
    return response;
  }
  // An answer with an error status can still carry a response, which is freed here; ippDelete()
  // accepts null for the case without one.
  ippDelete(response);
  fail_with_last_request(error);
  return nullptr;
}

bool valid_queue_name(const std::string &name) {
  if (name.empty() || name.size() > 127) return false;
  // The bytes are compared as unsigned, so those of UTF-8 letters (195 and 169 for "é") lie above
  // the control range and pass. As signed values they would be negative and fail the first test.
  // The limit of 127 counts bytes, not characters.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
        c == '#')
      return false;
  }
  return true;
}

bool queue_uri(const std::string &name, std::string *uri, QueueError *error) {
  char buffer[HTTP_MAX_URI];
  // The name is checked before it is formatted. A URI that does not fit the buffer gives a status
  // below HTTP_URI_STATUS_OK and ends in the same error; `uri` is written on success alone.
  if (!valid_queue_name(name) ||
      httpAssembleURIf(HTTP_URI_CODING_ALL, buffer, sizeof buffer, "ipp", nullptr, "localhost",
                       ippPort(), "/printers/%s", name.c_str()) < HTTP_URI_STATUS_OK)
    return fail(error, QueueFailure::kNoSuchQueue, IPP_STATUS_ERROR_NOT_FOUND,
                "no queue named \"" + name + "\"");
  *uri = buffer;
  return true;
}

ipp_t *queue_attributes(const std::string &name, const char *const *requested, int count,
                        QueueError *error) {
  std::string uri;
  if (!queue_uri(name, &uri, error)) return nullptr;
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                nullptr, requested);
  // "Not found" counts as a failure here, so a missing queue comes back as kNoSuchQueue. The
  // caller has to free a response it gets.
  return exchange(request, false, error);
}

std::vector<std::string> strings_of(ipp_attribute_t *attr) {
  std::vector<std::string> values;
  if (attr == nullptr) return values;
  for (int i = 0, n = ippGetCount(attr); i < n; i++) {
    const char *value = ippGetString(attr, i, nullptr);
    // Values without a string are skipped, so an index in the result need not match the index in
    // the attribute.
    if (value != nullptr) values.emplace_back(value);
  }
  return values;
}

}  // namespace detail

using detail::exchange;
using detail::strings_of;

bool enum_printers(std::vector<PrinterEntry> *printers, QueueError *error) {
  QueueError ignored;
  if (error == nullptr) error = &ignored;
  static const char *const kRequested[] = {"printer-name", "device-uri", "printer-type"};
  ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                sizeof kRequested / sizeof kRequested[0], nullptr, kRequested);
  // A "not found" answer is let through because it can mean a server without queues; the loop then
  // finds no printer group and the list is empty.
  ipp_t *response = exchange(request, true, error);
  if (response == nullptr) return false;

  // Each printer is one group of printer attributes; groups are separated
  // by a separator (an attribute without name) or a change of group tag.
  std::vector<PrinterEntry> found;
  PrinterEntry entry;
  bool open = false;
  // Does nothing but reset when no group is open, so the operation attributes at the front and
  // repeated separators add no entries.
  auto close_entry = [&] {
    if (open) found.push_back(entry);
    entry = PrinterEntry();
    open = false;
  };
  for (ipp_attribute_t *attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char *name = ippGetName(attr);
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || name == nullptr) {
      close_entry();
      continue;
    }
    // Any named printer attribute opens the entry, so a printer whose name was left out is still
    // listed, with `name` absent.
    open = true;
    if (std::strcmp(name, "printer-name") == 0 && ippGetValueTag(attr) == IPP_TAG_NAME) {
      const char *value = ippGetString(attr, 0, nullptr);
      if (value != nullptr) entry.name = value;
    } else if (std::strcmp(name, "device-uri") == 0) {
      const char *value = ippGetString(attr, 0, nullptr);
      if (value != nullptr) entry.port = value;
    } else if (std::strcmp(name, "printer-type") == 0) {
      // printer-type is a set of bits, of which one marks a class.
      entry.is_class = (ippGetInteger(attr, 0) & CUPS_PRINTER_CLASS) != 0;
    }
  }
  // The last group has no separator after it, so it is added here.
  close_entry();
  ippDelete(response);
  // A class has no device; the server may still report a placeholder.
  for (PrinterEntry &printer : found) {
    if (printer.is_class) printer.port.clear();
  }
  *printers = std::move(found);
  return true;
}

bool printer_capabilities(const std::string &name, PrinterCapabilities *caps, QueueError *error) {
  QueueError ignored;
  if (error == nullptr) error = &ignored;
  static const char *const kRequested[] = {"color-supported", "sides-supported",
                                           "media-source-supported", "printer-make-and-model"};
  ipp_t *response =
      detail::queue_attributes(name, kRequested, sizeof kRequested / sizeof kRequested[0], error);
  if (response == nullptr) return false;

  PrinterCapabilities found;
  ipp_attribute_t *color = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN);
  found.color = color != nullptr && ippGetBoolean(color, 0) != 0;
  found.sides = strings_of(ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD));
  // IPP_TAG_ZERO matches any value type, so sources given as names are found as well as keywords.
  found.media_sources =
      strings_of(ippFindAttribute(response, "media-source-supported", IPP_TAG_ZERO));
  if (const char *text = ippGetString(ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr))
    found.make_and_model = text;
  ippDelete(response);
  *caps = std::move(found);
  return true;
}

bool two_sided(const PrinterCapabilities &caps) {
  for (const std::string &side : caps.sides) {
    // rfind() from position 0 is a prefix test: "two-sided-long-edge" matches, "one-sided" does
    // not.
    if (side.rfind("two-sided", 0) == 0) return true;
  }
  return false;
}

}  // namespace cups_queues
