// Print-URI's document: resolving its host and keeping the addresses that
// may be fetched from (fetch-address.cc), connecting to a checked address,
// the GET and the answer's head.  The body is then read like a request
// body (http-body.cc).
//
// The host name is resolved once and the connection goes to an address
// that passed the check, so a name that resolves differently the second
// time cannot lead the server to its own services.  A refused destination
// is refused before any connection is tried, and every failure to connect
// gets the same answer, so a client cannot tell an open port from a
// closed one.  Answers other than 200 (redirects included) are not
// followed.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ippserver/ippserver-private.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;  // connecting to the document's server
constexpr int kReadStallMs = 20000;       // the document's server sends nothing this long
constexpr size_t kMaxHeadLine = 8192;
constexpr size_t kMaxHead = 64 * 1024;

// The host as it may appear in the Host field: no blanks or controls.
bool plain_host(const char *host) {
  if (!*host) return false;
  for (const char *p = host; *p; p++)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f || strchr("/?#@[]", *p)) return false;
  return true;
}

// The resource as it may go on the request line: any byte that is not
// visible ASCII is percent-encoded.
std::string request_target(const char *resource) {
  std::string out;
  for (const char *p = resource; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c > ' ' && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  if (out.empty() || out[0] != '/') out.insert(0, "/");
  return out;
}

// Connects to the first address that answers, within the connect time-out
// and the fetch's deadline; the socket stays non-blocking.  -1 with errno
// set when none does.
int connect_any(const std::vector<http_addr_t> &addrs, int64_t deadline) {
  int64_t give_up = std::min(deadline, monotonic_ms() + kConnectTimeoutMs);
  int error = ECONNREFUSED;
  for (const http_addr_t &addr : addrs) {
    http_addr_t a = addr;
    int fd = socket(httpAddrFamily(&a), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), static_cast<socklen_t>(httpAddrLength(&a))) == 0)
      return fd;
    error = errno;
    if (error == EINPROGRESS) {
      int64_t left = give_up - monotonic_ms();
      pollfd p{fd, POLLOUT, 0};
      int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
      socklen_t len = sizeof(error);
      if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
      if (ready == 0) error = ETIMEDOUT;
    }
    close(fd);
    if (monotonic_ms() >= give_up) break;
  }
  errno = error;
  return -1;
}

struct response_head {
  int status = 0;
  std::string content_length, transfer_encoding, content_encoding;
};

// Reads the answer's status line and fields, skipping interim (1xx)
// answers; an empty text on success, else what went wrong.
std::string read_response_head(http_input *in, const io_limits &limits, response_head *head) {
  std::string line;
  for (;;) {
    *head = response_head();
    input_status status = input_line(in, &line, kMaxHeadLine, limits);
    if (status == input_status::timed_out) return strerror(ETIMEDOUT);
    if (status != input_status::ok) return "No valid answer";
    int major = 0, minor = 0;
    if (sscanf(line.c_str(), "HTTP/%d.%d %d", &major, &minor, &head->status) != 3 || major != 1)
      return "No valid answer";
    size_t total = 0;
    for (;;) {
      status = input_line(in, &line, kMaxHeadLine, limits);
      if (status == input_status::timed_out) return strerror(ETIMEDOUT);
      if (status != input_status::ok || (total += line.size()) > kMaxHead) return "No valid answer";
      if (line.empty()) break;
      std::string name, value;
      if (!split_header_field(line, &name, &value)) return "No valid answer";
      if (!strcasecmp(name.c_str(), "Content-Length")) head->content_length = value;
      else if (!strcasecmp(name.c_str(), "Transfer-Encoding")) head->transfer_encoding = value;
      else if (!strcasecmp(name.c_str(), "Content-Encoding")) head->content_encoding = value;
    }
    if (head->status < 100 || head->status >= 200) return "";
  }
}

// The body's framing from the answer's fields; false when it cannot be known.
bool begin_document_body(const response_head &head, const io_limits &limits, http_body *body) {
  const char *coding = head.content_encoding.empty() ? nullptr : head.content_encoding.c_str();
  if (!head.transfer_encoding.empty()) {
    if (strcasecmp(head.transfer_encoding.c_str(), "chunked")) return false;
    body_begin(body, body_framing::chunked, 0, coding, limits);
  } else if (!head.content_length.empty()) {
    const std::string &v = head.content_length;
    if (v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    body_begin(body, body_framing::length, strtoull(v.c_str(), nullptr, 10), coding, limits);
  } else {
    body_begin(body, body_framing::to_close, 0, coding, limits);
  }
  return true;
}

}  // namespace

bool fetch_target_resolve(client_record *client, const char *uri, fetch_target *target) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_HOSTNAME, uri, scheme, sizeof(scheme), userpass,
                      sizeof(userpass), host, sizeof(host), &port, resource,
                      sizeof(resource)) < HTTP_URI_STATUS_OK ||
      !plain_host(host)) {
    set_ipp_status(client, IPP_STATUS_ERROR_BAD_REQUEST, "Bad document-uri: %s", "Bad hostname in URI.");
    return false;
  }
  target->host = host;
  target->port = port;
  target->target = request_target(resource);

  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  http_addrlist_t *addrs = httpAddrGetList(host, AF_UNSPEC, service);
  if (!addrs) {
    log_printf(M_ERROR, "Print-URI: unable to resolve %s\n", host);
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to connect to %s: %s", host,
                   "Host name not found");
    return false;
  }
  // This computer's addresses as they are now: an interface may have come
  // up or changed its address since the server started.
  local_addresses own;
  bool own_known = local_addresses_read(&own);
  int loopback_port = client->server->fetch_loopback_port;
  for (http_addrlist_t *a = addrs; a; a = a->next) {
    char text[256];
    bool allowed = own_known && fetch_address_allowed(&a->addr, own, loopback_port);
    log_printf(M_INF, "Print-URI: %s is %s%s\n", host, httpAddrString(&a->addr, text, sizeof(text)),
               allowed ? "" : ", refused");
    if (allowed) target->addrs.push_back(a->addr);
  }
  httpAddrFreeList(addrs);
  if (target->addrs.empty()) {
    log_printf(M_ERROR, "%s Print-URI refused: documents are not fetched from %s\n", client->hostname,
               host);
    set_ipp_status(client, IPP_STATUS_ERROR_URI_SCHEME, "Document URI host \"%s\" is not allowed.", host);
    return false;
  }
  return true;
}

bool fetch_document_open(client_record *client, const fetch_target &target, document_fetch *fetch) {
  io_limits limits;
  limits.stall_ms = kReadStallMs;
  limits.deadline_ms = monotonic_ms() + client->server->fetch_deadline_ms;
  const char *host = target.host.c_str();

  int fd = connect_any(target.addrs, limits.deadline_ms);
  if (fd < 0) {
    // Refused, timed out or unreachable: the client hears one and the same.
    log_printf(M_ERROR, "Print-URI: unable to connect to %s: %s\n", host, strerror(errno));
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to connect to %s: %s", host,
                   "Connection failed");
    return false;
  }
  fetch->in.fd = fd;

  std::string host_field = strchr(host, ':') ? "[" + target.host + "]" : target.host;
  if (target.port != 80) host_field += ":" + std::to_string(target.port);
  std::string request = "GET " + target.target + " HTTP/1.1\r\nHost: " + host_field +
                        "\r\nAccept-Language: en\r\nUser-Agent: Halcyra IPP/2.0\r\n"
                        "Connection: close\r\n\r\n";
  if (!output_write(&fetch->in, request.data(), request.size(), kReadStallMs)) {
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to GET URI: %s", strerror(errno));
    fetch_document_close(fetch);
    return false;
  }

  response_head head;
  std::string failure = read_response_head(&fetch->in, limits, &head);
  if (failure.empty() && head.status != 200) failure = httpStatus(static_cast<http_status_t>(head.status));
  if (failure.empty() && !begin_document_body(head, limits, &fetch->body))
    failure = "Unsupported document framing";
  if (!failure.empty()) {
    log_printf(M_ERROR, "Print-URI: GET %s from %s failed: %s\n", target.target.c_str(), host,
               failure.c_str());
    set_ipp_status(client, IPP_STATUS_ERROR_DOCUMENT_ACCESS, "Unable to GET URI: %s", failure.c_str());
    fetch_document_close(fetch);
    return false;
  }
  return true;
}

void fetch_document_close(document_fetch *fetch) {
  body_end(&fetch->body);
  if (fetch->in.fd >= 0) close(fetch->in.fd);
  fetch->in.fd = -1;
}
