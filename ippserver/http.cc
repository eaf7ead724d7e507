// One HTTP request on a connection: request line, header fields, the plain
// HTTP resources (status page, icon, OPTIONS, HEAD) and the hand-over of
// IPP requests; the request body's framing; and the response.
//
// The server reads requests itself (http-request.cc, http-body.cc) rather
// than through the CUPS library, whose chunked reader takes a malformed
// chunk-size line for the end of the body; so it also writes its answers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ippserver/ippserver-private.h"

namespace {

// A body left unread after the answer is read to its end when that is
// quick (a little of it, arriving at once); otherwise the connection is
// closed after the answer instead of waiting for the rest of an upload.
constexpr size_t kFinishBytes = 64 * 1024;
constexpr int kFinishMs = 200;
// An answer the client does not take within this is given up.
constexpr int kWriteStallMs = 30000;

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

// Appends text to a status page, escaped for HTML text and attributes.
void append_escaped(std::string *out, const char *text) {
  if (!text) text = "(null)";
  for (; *text; text++) {
    switch (*text) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      default: *out += *text; break;
    }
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

// One piece of a chunked body; an empty piece ends it.
std::string chunk(const std::string &data) {
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// The printer whose resource path is `uri` ("/ipp/print/x" or
// "/ipp/print/x/"), retained; null when none is.
dnsservice *printer_at_path(server_record *server, const char *uri) {
  std::string path = uri;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::unique_lock<std::shared_mutex> guard(server->lock);  // the walk moves the cursor
  for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
       p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics)))
    if (p->resource == path) {
      dnsservice_retain(p);
      return p;
    }
  return nullptr;
}

const char *job_state_text(int state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "waiting for its document";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    default: return "completed";
  }
}

// A printer's own page (its adminurl, printer-more-info and
// printer-supply-info-uri): name, kind, state, supplies and its last jobs.
// Plain HTML without scripts; every text from outside escaped.
std::string printer_page(dnsservice *printer) {
  constexpr int kJobsShown = 10;
  std::string name = printer_dnssd_name(printer), kind, jobs;
  int state, shown = 0;
  {
    std::unique_lock<std::shared_mutex> guard(printer->lock);  // reading attributes moves cursors
    state = printer_state(printer);
    ipp_attribute_t *attr = ippFindAttribute(printer->attrs, "printer-make-and-model", IPP_TAG_TEXT);
    kind = attr ? ippGetString(attr, 0, nullptr) : "";
    for (auto *job = static_cast<job_record *>(cupsArrayFirst(printer->jobs)); job && shown < kJobsShown;
         job = static_cast<job_record *>(cupsArrayNext(printer->jobs)), shown++) {
      char when[64] = "";
      time_t at = job->completed ? job->completed.load() : job->created;
      struct tm local;
      if (localtime_r(&at, &local)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
      jobs += "<li>#" + std::to_string(job->id) + " ";
      append_escaped(&jobs, job->name.c_str());
      jobs += std::string(": ") + job_state_text(job->state) + ", " + when + "</li>\n";
    }
  }
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  append_escaped(&page, name.c_str());
  page += "</title>\n</head>\n<body>\n<h1>";
  append_escaped(&page, name.c_str());
  page += "</h1>\n<p>Kind: ";
  append_escaped(&page, kind.c_str());
  page += "</p>\n<p>State: ";
  page += state == IPP_PSTATE_IDLE ? "idle" : state == IPP_PSTATE_PROCESSING ? "processing" : "stopped";
  page += "</p>\n";
  const std::vector<cups_queues::QueueSupply> &supplies = printer->facts.supplies;
  if (supplies.empty()) {
    page += "<p>Supplies: none that Halcyra knows of.</p>\n";
  } else {
    page += "<h2>Supplies</h2>\n<ul>\n";
    for (const cups_queues::QueueSupply &supply : supplies) {
      page += "<li>";
      append_escaped(&page, supply.name.c_str());
      page += ": " + (supply.level >= 0 ? std::to_string(supply.level) + "%" : std::string("level unknown")) +
              "</li>\n";
    }
    page += "</ul>\n";
  }
  page += "<h2>Last jobs</h2>\n";
  page += shown ? "<ul>\n" + jobs + "</ul>\n" : "<p>None.</p>\n";
  page += "</body>\n</html>\n";
  return page;
}

int send_page(client_record *client, const std::string &page) {
  // The head and the whole chunked body leave in one write.
  return write_response(client, HTTP_STATUS_OK, "text/html", 0, chunk(page) + chunk(""));
}

int send_status_page(client_record *client) {
  std::string page;
  if (!build_status_page(client, &page)) return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  // The head and the whole chunked body leave in one write.
  return write_response(client, HTTP_STATUS_OK, "text/html", 0, chunk(page) + chunk(""));
}

int send_icon(client_record *client) {
  const std::string &icon = client->server->icon;
  int fd = open(icon.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    if (fd >= 0) close(fd);
    return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  }
  // Corked: the head and the file's pieces leave in full segments.
  output_cork(client->fd, true);
  int ok = send_http_response(client, HTTP_STATUS_OK, "image/png",
                              static_cast<size_t>(info.st_size));
  char buf[4096];
  ssize_t n;
  off_t left = info.st_size;  // exactly what the head announced
  while (ok && left > 0 && (n = read(fd, buf, static_cast<size_t>(std::min<off_t>(left, sizeof(buf))))) > 0) {
    if (!output_write(&client->conn->in, buf, static_cast<size_t>(n), kWriteStallMs)) ok = 0;
    left -= n;
  }
  close(fd);
  output_cork(client->fd, false);
  if (left > 0) ok = 0;  // the file shrank: the answer cannot be completed
  return ok;
}

// The icon at `uri` ("<printer's resource path>/icon-<size>.png"), or null.
const printer_icon *icon_at_path(server_record *server, const char *uri) {
  std::string path = uri;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return nullptr;
  const std::string file = path.substr(slash + 1);
  for (const printer_icon &icon : printer_icons) {
    if (file != "icon-" + std::to_string(icon.size) + ".png") continue;
    dnsservice *printer = printer_at_path(server, path.substr(0, slash).c_str());
    if (!printer) return nullptr;
    dnsservice_release(printer);
    return &icon;
  }
  return nullptr;
}

// A printer's icon; for HEAD the head alone, with the length GET sends.
int send_printer_icon(client_record *client, const printer_icon &icon, bool head) {
  if (head) return send_http_response(client, HTTP_STATUS_OK, "image/png", icon.length);
  return write_response(client, HTTP_STATUS_OK, "image/png", icon.length,
                        std::string(reinterpret_cast<const char *>(icon.png), icon.length));
}

// Resets the connection's per-request state.
void reset_request(client_record *client) {
  http_connection *conn = client->conn;
  body_end(&conn->body);
  conn->body = http_body();
  ippDelete(client->request);
  ippDelete(client->response);
  client->request = client->response = nullptr;
  client->expect_continue = false;
  client->groups_out_of_order[0] = client->groups_out_of_order[1] = 0;
  client->operation = HTTP_STATE_WAITING;
  client->uri[0] = '\0';
  conn->switch_to_tls = false;
}

// Answers with an error and closes the connection, without reading what
// is left of the request (which may be more than its head says).
int answer_and_close(client_record *client, http_status_t code) {
  client->conn->close_after = true;
  client->conn->unread_input = true;
  send_http_response(client, code, nullptr, 0);
  return 0;
}

// Sets up the request body from Content-Length or Transfer-Encoding; false
// once answered.
bool begin_request_body(client_record *client) {
  const http_request &r = client->conn->request;
  server_record *server = client->server;
  io_limits limits;
  limits.stall_ms = server->stall_ms;
  limits.min_rate = server->body_min_rate;
  limits.rate_window_ms = server->body_rate_window_ms;
  input_measure_rate(&client->conn->in, monotonic_ms() + server->body_rate_grace_ms);
  const char *coding = r.content_encoding.empty() ? nullptr : r.content_encoding.c_str();
  if (!r.transfer_encoding.empty()) {
    if (strcasecmp(r.transfer_encoding.c_str(), "chunked")) {
      log_printf(M_ERROR, "%s Unsupported transfer encoding \"%s\".\n", client->hostname,
                 r.transfer_encoding.c_str());
      answer_and_close(client, HTTP_STATUS_NOT_IMPLEMENTED);
      return false;
    }
    if (!r.content_length.empty()) {  // two framings: which one is meant cannot be known
      log_printf(M_ERROR, "%s Both Content-Length and Transfer-Encoding.\n", client->hostname);
      answer_and_close(client, HTTP_STATUS_BAD_REQUEST);
      return false;
    }
    body_begin(&client->conn->body, body_framing::chunked, 0, coding, limits);
    return true;
  }
  if (!r.content_length.empty()) {
    const std::string &v = r.content_length;
    bool digits = v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
      log_printf(M_ERROR, "%s Bad Content-Length \"%s\".\n", client->hostname, v.c_str());
      answer_and_close(client, HTTP_STATUS_BAD_REQUEST);
      return false;
    }
    body_begin(&client->conn->body, body_framing::length, strtoull(v.c_str(), nullptr, 10), coding,
               limits);
    return true;
  }
  if (client->operation == HTTP_STATE_POST) {
    log_printf(M_ERROR, "%s POST without a length.\n", client->hostname);
    answer_and_close(client, HTTP_STATUS_LENGTH_REQUIRED);
    return false;
  }
  body_begin(&client->conn->body, body_framing::none, 0, nullptr, limits);
  return true;
}

int process_post(client_record *client) {
  const std::string &type = client->conn->request.content_type;
  if (type != "application/ipp" || !read_ipp_request(client))
    return answer_and_close(client, HTTP_STATUS_BAD_REQUEST);
  return process_ipp(client);
}

int process_get_or_head(client_record *client, bool head) {
  const char *uri = client->uri;
  if (const printer_icon *icon = icon_at_path(client->server, uri)) return send_printer_icon(client, *icon, head);
  if (head) {
    if (!strcmp(uri, "/icon.png")) return send_http_response(client, HTTP_STATUS_OK, "image/png", 0);
    if (!strcmp(uri, "/")) return send_http_response(client, HTTP_STATUS_OK, "text/html", 0);
    if (dnsservice *printer = printer_at_path(client->server, uri)) {
      dnsservice_release(printer);
      return send_http_response(client, HTTP_STATUS_OK, "text/html", 0);
    }
    return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
  }
  if (!strcmp(uri, "/icon.png")) return send_icon(client);
  if (!strcmp(uri, "/")) return send_status_page(client);
  if (dnsservice *printer = printer_at_path(client->server, uri)) {
    std::string page = printer_page(printer);
    dnsservice_release(printer);
    return send_page(client, page);
  }
  return send_http_response(client, HTTP_STATUS_NOT_FOUND, nullptr, 0);
}

// Whether the request's Upgrade can be taken: a plain HTTP/1.1 connection
// asking for a TLS version we speak, while encryption is on.
bool may_switch_to_tls(const client_record *client) {
  const http_connection *conn = client->conn;
  return server_tls_on(client->server) && !conn->in.tls && conn->request.version >= 101 &&
         tls_upgrade_offered(conn->request.upgrade);
}

// Upgrade, Expect and the method's own handling, once the fields are read.
int handle_request(client_record *client) {
  const http_request &r = client->conn->request;
  if (field_has_token(r.connection, "Upgrade")) {
    if (!may_switch_to_tls(client)) {
      // No protocol to switch to: refuse the upgrade, and let this answer
      // be the only one the request gets.
      return send_http_response(client, HTTP_STATUS_NOT_IMPLEMENTED, nullptr, 0);
    }
    // The request is handled as any other; its answer switches first.
    log_printf(M_INF, "%s asks to switch to TLS\n", client->hostname);
    client->conn->switch_to_tls = true;
  }

  log_printf(M_INF, "Handle HTTP Expect...\n");
  // Kept as a number, its leading digits: the client may send any value.
  int expect = atoi(r.expect.c_str());
  if (expect && client->operation == HTTP_STATE_POST) {
    if (expect != HTTP_STATUS_CONTINUE) {
      // The body may or may not follow: the connection cannot be reused.
      answer_and_close(client, HTTP_STATUS_EXPECTATION_FAILED);
      return 0;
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
      return answer_and_close(client, HTTP_STATUS_BAD_REQUEST);
  }
}

http_state_t method_state(const std::string &method) {
  if (method == "GET") return HTTP_STATE_GET;
  if (method == "POST") return HTTP_STATE_POST;
  if (method == "OPTIONS") return HTTP_STATE_OPTIONS;
  if (method == "HEAD") return HTTP_STATE_HEAD;
  return HTTP_STATE_WAITING;
}

// Answers a request whose head cannot be used; always ends the connection.
int refuse_head(client_record *client, head_result result) {
  const http_request &r = client->conn->request;
  http_status_t code = HTTP_STATUS_BAD_REQUEST;
  switch (result) {
    case head_result::bad_line:
      log_printf(M_ERROR, "%s Bad request line.\n", client->hostname);
      break;
    case head_result::bad_version:
      log_printf(M_ERROR, "%s Bad HTTP version.\n", client->hostname);
      break;
    case head_result::unsupported_version:
      code = HTTP_STATUS_NOT_SUPPORTED;
      break;
    case head_result::bad_uri:
      log_printf(M_ERROR, "%s Bad URI \"%.1023s\".\n", client->hostname, r.target.c_str());
      break;
    case head_result::timed_out:
      log_printf(M_ERROR, "%s The request head did not arrive within %d ms.\n", client->hostname,
                 client->server->head_timeout_ms.load());
      break;
    default:
      break;
  }
  answer_and_close(client, code);
  return 0;
}

}  // namespace

int process_http(client_record *client) {
  log_printf(M_INF, "\n");
  log_printf(M_INF, "process_http---------------------------------->\n");
  http_connection *conn = client->conn;
  if (conn->close_after) return 0;
  reset_request(client);
  log_printf(M_INF, "Read a request from the connection...\n");

  head_result head = read_request_head(&conn->in, &conn->request, client->server->head_timeout_ms);
  if (head == head_result::end) return 0;
  // The version is known from here on, for the answer's status line.
  if (head != head_result::ok && head != head_result::bad_fields) return refuse_head(client, head);
  if (!decode_request_uri(client, conn->request.target.c_str())) {
    log_printf(M_ERROR, "%s Bad URI \"%s\".\n", client->hostname, conn->request.target.c_str());
    return refuse_head(client, head_result::bad_fields);
  }
  http_state_t state = method_state(conn->request.method);
  if (state == HTTP_STATE_WAITING) {
    log_printf(M_ERROR, "%s Bad operation \"%s\".\n", client->hostname,
               conn->request.method.empty() ? "?" : conn->request.method.c_str());
    return refuse_head(client, head_result::bad_fields);
  }

  client->start = time(nullptr);
  client->operation = state;
  log_printf(M_INF, "Parse incoming parameters until the status changes...\n");
  if (head != head_result::ok || conn->request.host.empty() || conn->request.host_count > 1)
    return refuse_head(client, head_result::bad_fields);
  if (!begin_request_body(client)) return 0;
  int keep = handle_request(client);
  return keep && !conn->close_after;
}

bool finish_request_body(client_record *client) {
  http_connection *conn = client->conn;
  if (conn->close_after) return false;
  http_body *body = &conn->body;
  if (!body_complete(body) && !body_failed(body)) {
    body->limits.stall_ms = kFinishMs;
    body->limits.deadline_ms = monotonic_ms() + kFinishMs;
    char buf[4096];
    size_t drained = 0;
    ssize_t n = 1;
    while (drained < kFinishBytes && (n = body_read(&conn->in, body, buf, sizeof(buf))) > 0)
      drained += static_cast<size_t>(n);
  }
  if (body_complete(body)) return true;
  conn->close_after = true;
  conn->unread_input = true;
  return false;
}

ssize_t request_body_read(client_record *client, void *buf, size_t n) {
  return body_read(&client->conn->in, &client->conn->body, buf, n);
}

ssize_t request_body_peek(client_record *client, void *buf, size_t n) {
  return body_peek(&client->conn->in, &client->conn->body, buf, n);
}

bool request_body_complete(client_record *client) { return body_complete(&client->conn->body); }

const char *request_body_failure(client_record *client) {
  const char *why = client->conn->body.failure;
  return why ? why : "";
}

bool send_continue(client_record *client) {
  int version = client->conn->request.version;
  char line[64];
  snprintf(line, sizeof(line), "HTTP/%d.%d 100 Continue\r\n\r\n", version / 100, version % 100);
  return output_write(&client->conn->in, line, strlen(line), kWriteStallMs);
}

int send_http_response(client_record *client, http_status_t code, const char *content_type,
                       size_t length) {
  return write_response(client, code, content_type, length, std::string());
}

namespace {

// Switches the connection to TLS before the answer to the request that
// asked for it, once that request has been read to its end in plain HTTP:
// "101 Switching Protocols", then the handshake.  A request whose body
// stays unread, or bytes sent after it, keep the connection plain for
// this last answer.  False when the connection is lost (logged).
bool switch_to_tls(client_record *client) {
  http_connection *conn = client->conn;
  conn->switch_to_tls = false;
  if (conn->close_after) {
    log_printf(M_ERROR, "%s No switch to TLS: the connection closes after this answer\n", client->hostname);
    return true;
  }
  if (conn->in.pos < conn->in.end) {
    // They are not the handshake, which is to follow our answer.
    log_printf(M_ERROR, "%s No switch to TLS: bytes came after the request\n", client->hostname);
    conn->close_after = true;
    conn->unread_input = true;
    return true;
  }
  static const char kSwitching[] =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,HTTP/1.1\r\n"
      "Content-Length: 0\r\n\r\n";
  conn->close_after = true;  // unless the handshake succeeds
  if (!output_write(&conn->in, kSwitching, sizeof(kSwitching) - 1, kWriteStallMs)) {
    log_printf(M_ERROR, "%s did not take the switch to TLS\n", client->hostname);
    return false;
  }
  if (!tls_handshake(client)) return false;
  conn->close_after = false;
  return true;
}

}  // namespace

int write_response(client_record *client, http_status_t code, const char *content_type, size_t length,
                   const std::string &more) {
  if (code == HTTP_STATUS_CONTINUE) return send_continue(client);
  http_connection *conn = client->conn;

  char message[1024] = "";
  if (!content_type && length == 0 && code != HTTP_STATUS_OK) {
    snprintf(message, sizeof(message), "%d - %s\n", code, httpStatus(code));
    content_type = "text/plain";
    length = strlen(message);
  }
  std::string body = message;
  if (!*message && client->response && content_type && !strcmp(content_type, "application/ipp")) {
    ippWriteIO(&body, [](void *ctx, ipp_uchar_t *data, size_t n) -> ssize_t {
      static_cast<std::string *>(ctx)->append(reinterpret_cast<char *>(data), n);
      return static_cast<ssize_t>(n);
    }, 1, nullptr, client->response);
    length = body.size();
  }
  // Whatever is left of the request is read now, or the connection closes
  // after this answer.
  finish_request_body(client);
  if (conn->switch_to_tls && !switch_to_tls(client)) return 0;

  char date[256];
  std::string head = conn->request.version == 100 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(code) + " " + httpStatus(code) + "\r\n";
  head += std::string("Date: ") + httpGetDateString2(time(nullptr), date, sizeof(date)) + "\r\n";
  head += "Server: Halcyra IPP/2.0\r\n";
  if (conn->close_after)
    head += "Connection: close\r\n";
  else if (conn->request.version == 101)
    head += "Connection: Keep-Alive\r\nKeep-Alive: timeout=10\r\n";
  if (code == HTTP_STATUS_METHOD_NOT_ALLOWED || client->operation == HTTP_STATE_OPTIONS)
    head += "Allow: GET, HEAD, OPTIONS, POST\r\n";
  if (content_type)
    head += std::string("Content-Type: ") +
            (strcmp(content_type, "text/html") ? content_type : "text/html; charset=utf-8") + "\r\n";
  if (length == 0 && !content_type && client->operation == HTTP_STATE_OPTIONS)
    head += "Content-Length: 0\r\n";  // no body: say so, not "chunked"
  else if (length == 0)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  // Request bodies in these codings are decoded.
  head += "Accept-Encoding: gzip, deflate, identity\r\n";
  head += "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n";
  head += body;
  head += more;
  log_printf(M_INF, "Flush the data and return...\n");
  return output_write(&client->conn->in, head.data(), head.size(), kWriteStallMs);
}
