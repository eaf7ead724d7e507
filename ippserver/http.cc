// One HTTP request on a connection: request line, header fields, the plain
// HTTP resources (status page, icon, OPTIONS, HEAD) and the hand-over of
// IPP requests; and the response head.
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

enum class line_kind { ok, end, bad_line, bad_version, unsupported_version, bad_uri, bad_method };

struct request_line {
  char method[64] = "";
  char uri[1024] = "";
  char version[64] = "";
};

// Looks at the request line still waiting on the socket, without consuming
// it, so that its tokens can be checked before the library parses it.
// Returns false when the line is not wholly visible there.
bool peek_request_line(client_record *client, request_line *line, bool *uri_too_long,
                       bool *too_long) {
  if (httpGetReady(client->http) > 0) return false;  // already buffered by the library
  char buf[4096];
  ssize_t n = recv(httpGetFd(client->http), buf, sizeof(buf) - 1, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  buf[n] = '\0';
  char *start = buf;
  while (*start == '\r' || *start == '\n') start++;  // empty lines are skipped
  char *end = strpbrk(start, "\r\n");
  if (!end) {
    // A full buffer without a line end: the line is longer than we take.
    *too_long = n == static_cast<ssize_t>(sizeof(buf) - 1);
    return false;
  }
  *end = '\0';
  // Tokens longer than their buffers are refused rather than split.
  char uri_token[4096] = "";
  int count = sscanf(start, "%63s%4095s%63s", line->method, uri_token, line->version);
  *uri_too_long = count >= 2 && strlen(uri_token) > sizeof(line->uri) - 1;
  memcpy(line->uri, uri_token, sizeof(line->uri) - 1);
  line->uri[sizeof(line->uri) - 1] = '\0';
  return true;
}

// Classifies the version token of a peeked line.
line_kind check_version(const char *version) {
  int major = 0, minor = 0;
  if (!*version) return line_kind::ok;  // HTTP/0.9
  if (sscanf(version, "HTTP/%d.%d", &major, &minor) != 2) return line_kind::bad_version;
  if (major > 1) return line_kind::unsupported_version;
  if (major == 1 && minor > 1) return line_kind::unsupported_version;  // the library speaks 1.0/1.1
  return line_kind::ok;
}

// Reads the request line; on success the request URI is in `uri`.
line_kind read_request_line(client_record *client, char *uri, size_t urilen,
                            http_state_t *state, request_line *peeked) {
  bool uri_too_long = false, line_too_long = false;
  bool seen = peek_request_line(client, peeked, &uri_too_long, &line_too_long);
  if (line_too_long) return line_kind::bad_line;
  if (seen && !*peeked->uri) return line_kind::bad_line;
  if (seen && uri_too_long) return line_kind::bad_uri;
  if (seen) {
    line_kind version = check_version(peeked->version);
    if (version != line_kind::ok) return version;
  }
  do {
    *state = httpReadRequest(client->http, uri, urilen);
  } while (*state == HTTP_STATE_WAITING && !httpError(client->http) && httpWait(client->http, 30000));
  switch (*state) {
    case HTTP_STATE_WAITING:
      return line_kind::end;
    case HTTP_STATE_ERROR:
      return httpError(client->http) || !seen ? line_kind::end : line_kind::bad_line;
    case HTTP_STATE_UNKNOWN_VERSION:
      return line_kind::unsupported_version;
    case HTTP_STATE_UNKNOWN_METHOD:
      return line_kind::bad_method;
    default:
      return line_kind::ok;
  }
}

const char *method_name(http_state_t state) {
  switch (state) {
    case HTTP_STATE_GET: return "GET";
    case HTTP_STATE_POST: return "POST";
    case HTTP_STATE_OPTIONS: return "OPTIONS";
    case HTTP_STATE_HEAD: return "HEAD";
    default: return nullptr;
  }
}

// Percent-decodes `in` into `out`; false for a bad escape, an encoded NUL
// or a result longer than the buffer.
bool percent_decode(const char *in, char *out, size_t outlen) {
  size_t used = 0;
  for (; *in; in++) {
    int ch = static_cast<unsigned char>(*in);
    if (ch == '%') {
      if (!isxdigit(static_cast<unsigned char>(in[1])) ||
          !isxdigit(static_cast<unsigned char>(in[2])))
        return false;
      char hex[3] = {in[1], in[2], 0};
      ch = static_cast<int>(strtol(hex, nullptr, 16));
      if (ch == 0) return false;
      in += 2;
    }
    if (used + 1 >= outlen) return false;
    out[used++] = static_cast<char>(ch);
  }
  out[used] = '\0';
  return true;
}

// Decodes the request URI; a full URL keeps only its resource.
bool decode_request_uri(client_record *client, const char *raw) {
  log_printf(M_INF, "Handle full URLs in the request line...\n");
  log_printf(M_INF, "client->uri1:%s\n", raw);
  if (!strncmp(raw, "http:", 5) || !strncmp(raw, "ipp:", 4) || !strncmp(raw, "https:", 6) ||
      !strncmp(raw, "ipps:", 5)) {
    char scheme[32], userpass[256], host[256];
    int port;
    if (httpSeparateURI(HTTP_URI_CODING_MOST, raw, scheme, sizeof(scheme), userpass,
                        sizeof(userpass), host, sizeof(host), &port, client->uri,
                        sizeof(client->uri)) < HTTP_URI_STATUS_OK)
      return false;
  } else {
    log_printf(M_INF, "Decode URI...\n");
    if (!percent_decode(raw, client->uri, sizeof(client->uri))) return false;
  }
  log_printf(M_INF, "client->uri2:%s\n", client->uri);
  return true;
}

// Appends text to the status page, escaping "&" and "<".
void append_escaped(std::string *out, const char *text) {
  if (!text) text = "(null)";
  for (; *text; text++) {
    if (*text == '&')
      *out += "&amp;";
    else if (*text == '<')
      *out += "&lt;";
    else
      *out += *text;
  }
}

// The status page of the connection's printer (or of the first printer when
// the connection has not addressed one yet); false when there is none.
bool build_status_page(client_record *client, std::string *page) {
  dnsservice *printer = client->printer;
  if (printer) {
    dnsservice_retain(printer);
  } else {
    std::unique_lock<std::shared_mutex> guard(client->server->lock);
    printer = static_cast<dnsservice *>(cupsArrayFirst(client->server->dnsservics));
    dnsservice_retain(printer);
  }
  if (!printer) return false;

  std::string name = printer_dnssd_name(printer);
  int state, jobs;
  {
    std::shared_lock<std::shared_mutex> guard(printer->lock);
    state = printer_state(printer);
    jobs = cupsArrayCount(printer->jobs);
  }
  dnsservice_release(printer);

  const char *state_text = state == IPP_PSTATE_IDLE ? "Idle"
                           : state == IPP_PSTATE_PROCESSING ? "Printing"
                                                            : "Stopped";
  *page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
          "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html>\n<head>\n<title>";
  append_escaped(page, name.c_str());
  *page += "</title>\n<link rel=\"SHORTCUT ICON\" href=\"/icon.png\" type=\"image/png\">\n"
           "</head>\n<body>\n</body>\n<h1>";
  append_escaped(page, name.c_str());
  *page += "</h1>\n<p>";
  append_escaped(page, state_text);
  *page += ", " + std::to_string(jobs) + " job(s).</p>\n</body>\n</html>\n";
  return true;
}

int send_status_page(client_record *client) {
  std::string page;
  if (!build_status_page(client, &page)) return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  if (!send_http_response(client, HTTP_STATUS_OK, "text/html", 0)) return 0;
  if (httpWrite2(client->http, page.data(), page.size()) < 0) return 0;
  httpWrite2(client->http, "", 0);  // ends the chunked body
  return 1;
}

int send_icon(client_record *client) {
  const std::string &icon = client->server->icon;
  int fd = open(icon.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    if (fd >= 0) close(fd);
    return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  }
  int ok = send_http_response(client, HTTP_STATUS_OK, "image/png",
                              static_cast<size_t>(info.st_size));
  char buf[4096];
  ssize_t n;
  while (ok && (n = read(fd, buf, sizeof(buf))) > 0)
    if (httpWrite2(client->http, buf, static_cast<size_t>(n)) < 0) ok = 0;
  close(fd);
  if (ok) httpFlushWrite(client->http);
  return ok;
}

// Resets the connection's per-request state.
void reset_request(client_record *client) {
  httpClearFields(client->http);
  ippDelete(client->request);
  ippDelete(client->response);
  client->request = client->response = nullptr;
  client->expect_continue = false;
  client->groups_out_of_order[0] = client->groups_out_of_order[1] = 0;
  client->operation = HTTP_STATE_WAITING;
  client->uri[0] = '\0';
}

// Reads the rest of a request body that nobody wants.
void discard_body(client_record *client) {
  char buf[4096];
  while (httpRead2(client->http, buf, sizeof(buf)) > 0) {
  }
}

int process_post(client_record *client) {
  const char *type = httpGetField(client->http, HTTP_FIELD_CONTENT_TYPE);
  if (!type || strcmp(type, "application/ipp") != 0) {
    send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }
  if (!read_ipp_request(client)) {
    send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }
  return process_ipp(client);
}

int process_get_or_head(client_record *client, bool head) {
  const char *uri = client->uri;
  if (head) {
    if (!strcmp(uri, "/icon.png")) return send_http_response(client, HTTP_STATUS_OK, "image/png", 0);
    if (!strcmp(uri, "/")) return send_http_response(client, HTTP_STATUS_OK, "text/html", 0);
    return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  }
  if (!strcmp(uri, "/icon.png")) return send_icon(client);
  if (!strcmp(uri, "/")) return send_status_page(client);
  return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
}

// Upgrade, Expect and the method's own handling, once the fields are read.
int handle_request(client_record *client) {
  const char *connection = httpGetField(client->http, HTTP_FIELD_CONNECTION);
  if (connection && !strcasecmp(connection, "Upgrade")) {
    // No protocol to switch to: refuse the upgrade, and let this answer be
    // the only one the request gets.
    if (client->operation == HTTP_STATE_POST) discard_body(client);
    return send_http_response(client, HTTP_STATUS_NOT_IMPLEMENTED, nullptr, 0);
  }

  log_printf(M_INF, "Handle HTTP Expect...\n");
  // Kept as a number: the client may send any value.
  int expect = httpGetExpect(client->http);
  if (expect && client->operation == HTTP_STATE_POST) {
    if (expect != HTTP_STATUS_CONTINUE) {
      send_http_response(client, HTTP_STATUS_EXPECTATION_FAILED, nullptr, 0);
      return 0;  // the body may or may not follow: the connection cannot be reused
    }
    client->expect_continue = true;
    if (!send_http_response(client, HTTP_STATUS_CONTINUE, nullptr, 0)) return 0;
  }

  log_printf(M_INF, "Handle new transfers...\n");
  switch (client->operation) {
    case HTTP_STATE_OPTIONS:
      return send_http_response(client, HTTP_STATUS_OK, nullptr, 0);
    case HTTP_STATE_HEAD:
      return process_get_or_head(client, true);
    case HTTP_STATE_GET:
      return process_get_or_head(client, false);
    case HTTP_STATE_POST:
      return process_post(client);
    default:
      send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return 0;
  }
}

}  // namespace

int process_http(client_record *client) {
  log_printf(M_INF, "\n");
  log_printf(M_INF, "process_http---------------------------------->\n");
  if (httpError(client->http)) return 0;
  reset_request(client);
  log_printf(M_INF, "Read a request from the connection...\n");

  char raw_uri[4096];
  http_state_t state = HTTP_STATE_WAITING;
  request_line peeked;
  switch (read_request_line(client, raw_uri, sizeof(raw_uri), &state, &peeked)) {
    case line_kind::end:
      return 0;
    case line_kind::bad_line:
      log_printf(M_ERROR, "%s Bad request line.\n", client->hostname);
      send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return 0;
    case line_kind::bad_version:
      log_printf(M_ERROR, "%s Bad HTTP version.\n", client->hostname);
      send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return 0;
    case line_kind::unsupported_version:
      send_http_response(client, HTTP_STATUS_NOT_SUPPORTED, nullptr, 0);
      return 0;
    case line_kind::bad_uri:
      log_printf(M_ERROR, "%s Bad URI \"%.1023s\".\n", client->hostname, peeked.uri);
      send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return 0;
    case line_kind::bad_method:
      log_printf(M_ERROR, "%s Bad operation \"%s\".\n", client->hostname, peeked.method);
      send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
      return 0;
    case line_kind::ok:
      break;
  }
  if (!decode_request_uri(client, raw_uri)) {
    log_printf(M_ERROR, "%s Bad URI \"%s\".\n", client->hostname, raw_uri);
    send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }
  const char *method = method_name(state);
  if (!method) {
    log_printf(M_ERROR, "%s Bad operation \"%s\".\n", client->hostname,
               *peeked.method ? peeked.method : "?");
    send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }

  client->start = time(nullptr);
  client->operation = state;
  log_printf(M_INF, "Parse incoming parameters until the status changes...\n");
  http_status_t status;
  while ((status = httpUpdate(client->http)) == HTTP_STATUS_CONTINUE) {
  }
  if (status != HTTP_STATUS_OK || !*httpGetField(client->http, HTTP_FIELD_HOST)) {
    send_http_response(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    return 0;
  }
  return handle_request(client);
}

int send_http_response(client_record *client, http_status_t code, const char *content_type,
                       size_t length) {
  http_t *http = client->http;
  if (code == HTTP_STATUS_CONTINUE) return httpWriteResponse(http, HTTP_STATUS_CONTINUE) == 0;

  char message[1024] = "";
  if (!content_type && length == 0 && code != HTTP_STATUS_OK) {
    snprintf(message, sizeof(message), "%d - %s\n", code, httpStatus(code));
    content_type = "text/plain";
    length = strlen(message);
  }
  httpFlushWrite(http);
  httpClearFields(http);
  if (code == HTTP_STATUS_METHOD_NOT_ALLOWED || client->operation == HTTP_STATE_OPTIONS)
    httpSetField(http, HTTP_FIELD_ALLOW, "GET, HEAD, OPTIONS, POST");
  if (content_type)
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE,
                 strcmp(content_type, "text/html") ? content_type : "text/html; charset=utf-8");
  if (length == 0 && !content_type && client->operation == HTTP_STATE_OPTIONS)
    httpSetField(http, HTTP_FIELD_CONTENT_LENGTH, "0");  // no body: say so, not "chunked"
  else
    httpSetLength(http, length);
  if (httpWriteResponse(http, code) < 0) return 0;

  if (*message) {
    if (httpWrite2(http, message, strlen(message)) < 0) return 0;
  } else if (client->response && content_type && !strcmp(content_type, "application/ipp")) {
    ipp_state_t state;
    while ((state = ippWrite(http, client->response)) != IPP_STATE_DATA)
      if (state == IPP_STATE_ERROR) return 0;
  }
  log_printf(M_INF, "Flush the data and return...\n");
  return httpFlushWrite(http) >= 0;
}
