// The head of a client's request: the request line and the header fields
// the server uses, read from the connection's own buffer.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ippserver/ippserver-private.h"

namespace {

constexpr size_t kMaxRequestLine = 4095;
constexpr size_t kMaxFieldLine = 32767;
// Each line counts with two bytes for its line end, so a flood of tiny fields reaches the limit
// too.
constexpr size_t kMaxHead = 64 * 1024;  // all header field lines together
constexpr int kMaxEmptyLines = 16;       // skipped before the request line

// Classifies the version token: "" is HTTP/0.9.
head_result parse_version(const char *token, int *version) {
  // The token is empty when the request line has only a method and a target.
  if (!*token) {
    *version = 9;
    return head_result::ok;
  }
  // The version becomes one number, 101 for HTTP/1.1 and 100 for HTTP/1.0, which the answer code
  // compares and splits again.
  int major = 0, minor = 0;
  if (sscanf(token, "HTTP/%d.%d", &major, &minor) != 2 || major < 0 || minor < 0)
    return head_result::bad_version;
  // The server speaks HTTP/1.0 and 1.1.
  if (major > 1 || (major == 1 && minor > 1)) return head_result::unsupported_version;
  *version = major * 100 + minor;
  return head_result::ok;
}

head_result parse_request_line(const std::string &line, http_request *request) {
  char method[64] = "", version[64] = "";
  // The target's %s has no width, so its buffer must hold the longest possible token: the whole
  // line and the closing NUL.
  std::string target(line.size() + 1, '\0');
  int count = sscanf(line.c_str(), "%63s%s%63s", method, target.data(), version);
  // Cuts off the unused NULs, so that size() is the token's length for the check below.
  target.resize(strlen(target.c_str()));
  if (count < 2) return head_result::bad_line;
  // Stored before the checks, because refuse_head logs the target of a refused request.
  request->method = method;
  request->target = target;
  // Tokens longer than their buffers are refused rather than split.
  if (target.size() > 1023) return head_result::bad_uri;
  return parse_version(version, &request->version);
}

// Notes one header field; false for a line that is not "name: value".
bool add_field(const std::string &line, http_request *request) {
  std::string name, value;
  if (!split_header_field(line, &name, &value)) return false;

  static const struct {
    const char *name;
    std::string http_request::*field;
  } known[] = {
      {"Host", &http_request::host},
      {"Content-Type", &http_request::content_type},
      {"Content-Length", &http_request::content_length},
      {"Transfer-Encoding", &http_request::transfer_encoding},
      {"Content-Encoding", &http_request::content_encoding},
      {"Connection", &http_request::connection},
      {"Expect", &http_request::expect},
      {"Upgrade", &http_request::upgrade},
  };
  // A field not in the table is accepted and dropped.
  for (const auto &k : known) {
    if (strcasecmp(name.c_str(), k.name)) continue;
    std::string &field = request->*k.field;
    // Counted apart, since the joined text does not show reliably that Host was repeated;
    // process_http refuses more than one.
    if (k.field == &http_request::host) request->host_count++;
    // Repeats join as a list, so two Content-Length fields of 5 give "5, 5", which
    // begin_request_body refuses as not all digits.
    field = field.empty() ? value : field + ", " + value;
    break;
  }
  return true;
}

}  // namespace

bool split_header_field(const std::string &line, std::string *name, std::string *value) {
  size_t colon = line.find(':');
  // Only the first colon splits: "Host: localhost:631" gives the value "localhost:631".
  if (colon == std::string::npos || colon == 0) return false;
  *name = line.substr(0, colon);
  for (char c : *name)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;  // no space before the colon
  size_t start = line.find_first_not_of(" \t", colon + 1);
  // This finds at least the colon itself; a blank value is recognised by start being npos.
  size_t end = line.find_last_not_of(" \t");
  *value = start == std::string::npos ? "" : line.substr(start, end - start + 1);
  return true;
}

// Matches whole list elements without regard to case. In "keep-alive, Upgrade" the first element
// has length 10 and fails against "Upgrade"; the second spans 12 to 18, length 7, and matches.
bool field_has_token(const std::string &value, const char *token) {
  const size_t length = strlen(token);
  for (size_t at = 0; at <= value.size();) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    size_t start = value.find_first_not_of(" \t", at);
    // For a blank element this search runs back past its start, which is why start < comma is
    // tested as well.
    size_t end = value.find_last_not_of(" \t", comma == 0 ? 0 : comma - 1);
    if (start < comma && end != std::string::npos && end >= start && end - start + 1 == length &&
        !strncasecmp(value.c_str() + start, token, length))
      return true;
    at = comma + 1;
  }
  return false;
}

head_result read_request_head(http_input *in, http_request *request, int timeout_ms) {
  *request = http_request();
  io_limits limits;
  limits.stall_ms = timeout_ms;
  // The stall time begins anew with each wait, while this deadline covers the whole head, so a
  // slow trickle of bytes cannot prolong it.
  limits.deadline_ms = monotonic_ms() + timeout_ms;

  std::string line;
  for (int empty = 0;; empty++) {
    input_status status = input_line(in, &line, kMaxRequestLine, limits);
    if (status == input_status::too_long) return head_result::bad_line;
    if (status == input_status::timed_out) return head_result::timed_out;
    // A connection that ends before a request line gets no answer. Once the fields have begun, the
    // same end counts as bad_fields and is answered.
    if (status != input_status::ok) return head_result::end;
    if (!line.empty()) break;
    // Sixteen empty lines are skipped; the seventeenth is refused.
    if (empty == kMaxEmptyLines) return head_result::bad_line;
  }
  head_result result = parse_request_line(line, request);
  if (result != head_result::ok || request->version == 9) return result;  // HTTP/0.9 has no fields

  size_t head = 0;
  for (;;) {
    input_status status = input_line(in, &line, kMaxFieldLine, limits);
    if (status == input_status::timed_out) return head_result::timed_out;
    if (status != input_status::ok) return head_result::bad_fields;
    // Bytes after the empty line stay in the connection's buffer, where the body reader finds
    // them.
    if (line.empty()) return head_result::ok;
    // Added before the field is stored, so a head over the limit is refused without keeping the
    // line that crossed it.
    head += line.size() + 2;
    // Folded lines (starting with a space) are obsolete and refused.
    if (head > kMaxHead || line[0] == ' ' || line[0] == '\t' || !add_field(line, request))
      return head_result::bad_fields;
  }
}
