/*
 * Lists the CUPS server's queues and reads the capabilities of one, reporting failure through a
 * last error kept per thread. The public calls return true or false; after false, last_error() and
 * last_error_text() give the reason, and they must be called on the same thread before another
 * call here replaces it. Requests go through exchange(), which opens a Connection for each one and
 * hands the response to its caller to free. The helpers set the last error when they fail but
 * leave it alone when they succeed; clearing it is left to the public calls, which end with
 * succeed().
 */
#include "platform/cups/spooler.h"

#include "platform/cups/spooler-private.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace spooler {
namespace {

// One pair for each thread, so a failure on one thread does not overwrite the reason another is
// about to read. The number and the text are set together by fail() and succeed().
thread_local uint32_t t_last_error = kOk;
thread_local std::string t_last_error_text;

}  // namespace

namespace detail {

// Returns false so that a bool function can record the error and return in one statement.
bool fail(uint32_t error, const std::string &text) {
  t_last_error = error;
  t_last_error_text = text;
  return false;
}

// Clears what an earlier failed call left, so that last_error() does not report an old failure
// after a call that worked.
bool succeed() {
  t_last_error = kOk;
  t_last_error_text.clear();
  return true;
}

uint32_t error_of(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return kNotRunning;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kAccessDenied;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return kInvalidPrinterName;
    default:
      // Other statuses pass through as their IPP number, so last_error() can return values beyond
      // the named constants: IPP_STATUS_ERROR_NOT_POSSIBLE (0x0404) comes out as 1028.
      return static_cast<uint32_t>(status);
  }
}

Connection::Connection() {
  // Blocks for at most 30000 ms while connecting, over whichever address family works. The
  // constructor reports nothing itself; a null get() is the sign of failure, and the user then
  // calls fail_unreachable().
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                       nullptr);
}

Connection::~Connection() {
  if (http_ != nullptr) httpClose(http_);
}

bool fail_unreachable() {
  // errno is read at the time of this call, so the text depends on nothing having changed it since
  // the connect failed.
  return fail(kNotRunning, std::string("cannot connect to the CUPS server ") + cupsServer() +
                               ": " + std::strerror(errno));
}

ipp_t *exchange(ipp_t *request, bool not_found_ok) {
  Connection connection;
  if (connection.get() == nullptr) {
    // `request` is consumed on every path: here by hand, below by cupsDoRequest().
    ippDelete(request);
    fail_unreachable();
    return nullptr;
  }
  ipp_t *response = cupsDoRequest(connection.get(), request, "/");
  ipp_status_t status = cupsLastError();
  if (response != nullptr &&
      (status <= IPP_STATUS_OK_EVENTS_COMPLETE ||
       (not_found_ok && status == IPP_STATUS_ERROR_NOT_FOUND))) {
    // The response is held in memory apart from the connection, so it stays valid after
    // `connection` closes on return. The last error is not touched.
    return response;
  }
  ippDelete(response);
  const char *text = cupsLastErrorString();
  // The library's own message is preferred; the generic name of the status is used when there is
  // none.
  fail(error_of(status), text != nullptr ? text : ippErrorString(status));
  return nullptr;
}

bool valid_queue_name(const std::string &name) {
  if (name.empty() || name.size() > 127) return false;
  // `unsigned char` keeps the bytes of non-ASCII letters above 127, so they pass; a signed char
  // would make them negative and `c <= ' '` would refuse them. A slash is refused because it would
  // split the name into two path segments.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
        c == '#')
      return false;
  }
  return true;
}

bool queue_uri(const std::string &name, std::string *uri) {
  char buffer[HTTP_MAX_URI];
  // Formatting is tried after the name has passed the check. The name is percent-encoded, so "é"
  // becomes "%C3%A9", and a result too long for the buffer is reported like a bad name.
  if (!valid_queue_name(name) ||
      httpAssembleURIf(HTTP_URI_CODING_ALL, buffer, sizeof buffer, "ipp", nullptr, "localhost",
                       ippPort(), "/printers/%s", name.c_str()) < HTTP_URI_STATUS_OK)
    return fail(kInvalidPrinterName, "no queue named \"" + name + "\"");
  *uri = buffer;
  return true;
}

ipp_t *queue_attributes(const std::string &name, const char *const *requested, int count) {
  std::string uri;
  // A name that fails the check ends here with the last error set, before a request is built or a
  // connection opened.
  if (!queue_uri(name, &uri)) return nullptr;
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                nullptr, requested);
  return exchange(request, false);
}

std::vector<std::string> strings_of(ipp_attribute_t *attr) {
  std::vector<std::string> values;
  if (attr == nullptr) return values;
  for (int i = 0, n = ippGetCount(attr); i < n; i++) {
    const char *value = ippGetString(attr, i, nullptr);
    // Copies each string, so the result outlives the response; values that are not strings are
    // left out.
    if (value != nullptr) values.emplace_back(value);
  }
  return values;
}

}  // namespace detail

using detail::exchange;
using detail::fail;
using detail::strings_of;
using detail::succeed;

uint32_t last_error() { return t_last_error; }

std::string last_error_text() { return t_last_error_text; }

bool enum_printers(std::vector<PrinterEntry> *printers) {
  static const char *const kRequested[] = {"printer-name", "device-uri", "printer-type"};
  ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                sizeof kRequested / sizeof kRequested[0], nullptr, kRequested);
  // With `true`, a "not found" answer arrives as a response without printer groups and gives an
  // empty list instead of an error.
  ipp_t *response = exchange(request, true);
  if (response == nullptr) return false;

  // Each printer is one group of printer attributes; groups are separated
  // by a separator (an attribute without name) or a change of group tag.
  std::vector<PrinterEntry> found;
  PrinterEntry entry;
  bool open = false;
  // Stores the entry if a group was open and starts a blank one, so a port or class mark does not
  // carry over to the next printer. For operation attributes, a separator, the attributes of one
  // printer, a separator and those of a second, it stores the first at the second separator and
  // the other after the loop.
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
    open = true;
    // A name sent with another value tag is ignored, which leaves `name` unset while the entry
    // itself is kept.
    if (std::strcmp(name, "printer-name") == 0 && ippGetValueTag(attr) == IPP_TAG_NAME) {
      const char *value = ippGetString(attr, 0, nullptr);
      if (value != nullptr) entry.name = value;
    } else if (std::strcmp(name, "device-uri") == 0) {
      const char *value = ippGetString(attr, 0, nullptr);
      if (value != nullptr) entry.port = value;
    } else if (std::strcmp(name, "printer-type") == 0) {
      entry.is_class = (ippGetInteger(attr, 0) & CUPS_PRINTER_CLASS) != 0;
    }
  }
  close_entry();
  // The entries hold their own copies of the strings, so the response can go now.
  ippDelete(response);
  // A class has no device; the server may still report a placeholder.
  for (PrinterEntry &printer : found) {
    if (printer.is_class) printer.port.clear();
  }
  *printers = std::move(found);
  return succeed();
}

bool printer_capabilities(const std::string &name, PrinterCapabilities *caps) {
  static const char *const kRequested[] = {"color-supported", "sides-supported",
                                           "media-source-supported", "printer-make-and-model"};
  ipp_t *response = detail::queue_attributes(name, kRequested, sizeof kRequested / sizeof kRequested[0]);
  if (response == nullptr) return false;

  PrinterCapabilities found;
  ipp_attribute_t *color = ippFindAttribute(response, "color-supported", IPP_TAG_BOOLEAN);
  // A queue that does not report the attribute counts as one without colour.
  found.color = color != nullptr && ippGetBoolean(color, 0) != 0;
  found.sides = strings_of(ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD));
  found.media_sources =
      strings_of(ippFindAttribute(response, "media-source-supported", IPP_TAG_ZERO));
  // ippGetString() returns null for a null attribute, so a missing model leaves the string empty.
  if (const char *text = ippGetString(ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr))
    found.make_and_model = text;
  ippDelete(response);
  *caps = std::move(found);
  return succeed();
}

bool two_sided(const PrinterCapabilities &caps) {
  for (const std::string &side : caps.sides) {
    // Compares the start of the keyword, so both the long-edge and the short-edge form count.
    if (side.rfind("two-sided", 0) == 0) return true;
  }
  return false;
}

}  // namespace spooler
