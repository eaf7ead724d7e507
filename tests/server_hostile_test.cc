// Clients that misbehave, over real loopback sockets: messages built to
// exhaust the server, bodies that do not end properly or stop halfway,
// uploads to a busy printer, more connections than the server takes,
// requests that trickle in, and Print-URI aimed at the server's own host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ippserver/ippserver-private.h"
#include "tests/support/private_network.h"
#include "tests/support/test_server.h"

using testutil::TestServer;

namespace {

// ---- raw HTTP and IPP on the wire

std::string post_head(const std::string &fields) {
  return "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n" +
         fields + "\r\n";
}

std::string chunk(const std::string &data) {
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string gzip(const std::string &data, bool zlib_format = false) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, zlib_format ? 15 : 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string printer_uri(int port) {
  return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/save-in-folder";
}

std::string ipp_request(ipp_op_t op, int port, int job_id = 0) {
  ipp_t *req = ippNewRequest(op);
  std::string printer = printer_uri(port);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.c_str());
  if (job_id) {
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddBoolean(req, IPP_TAG_OPERATION, "last-document", 1);
  }
  if (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT) {
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "cut");
  }
  std::string out = testutil::encode_ipp(req);
  ippDelete(req);
  return out;
}

std::string print_uri_request(int port, const std::string &document_uri) {
  ipp_t *req = ippNewRequest(IPP_OP_PRINT_URI);
  std::string printer = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/save-in-folder";
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr, document_uri.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "fetched");
  std::string out = testutil::encode_ipp(req);
  ippDelete(req);
  return out;
}

std::string with_length(const std::string &body) {
  return post_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// The IPP answer inside an HTTP reply.
struct IppReply {
  int http = 0;      // HTTP status code, 0 when there is no reply
  int status = -1;   // IPP status code, -1 when the body is no IPP message
  std::string message;
  int job_id = 0;
  bool closes = false;  // "Connection: close"
};

IppReply parse_reply(const std::string &reply) {
  IppReply r;
  size_t at = 0;
  while (reply.compare(at, 12, "HTTP/1.1 100") == 0) at = reply.find("\r\n\r\n", at) + 4;
  if (sscanf(reply.c_str() + at, "HTTP/1.%*d %d", &r.http) != 1) return r;
  size_t end = reply.find("\r\n\r\n", at);
  if (end == std::string::npos) return r;
  std::string head = reply.substr(at, end - at);
  r.closes = head.find("\r\nConnection: close\r\n") != std::string::npos;
  if (ipp_t *ipp = testutil::decode_ipp(reply.substr(end + 4))) {
    r.status = ippGetStatusCode(ipp);
    if (ipp_attribute_t *m = ippFindAttribute(ipp, "status-message", IPP_TAG_TEXT))
      r.message = ippGetString(m, 0, nullptr);
    if (ipp_attribute_t *id = ippFindAttribute(ipp, "job-id", IPP_TAG_INTEGER)) r.job_id = ippGetInteger(id, 0);
    ippDelete(ipp);
  }
  return r;
}

// Sends what it can of `data` without ever blocking.
void send_some(int fd, const std::string &data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

// Whether `reply` holds a whole final answer with a Content-Length.
bool whole_answer(const std::string &reply) {
  size_t at = 0;
  while (reply.compare(at, 12, "HTTP/1.1 100") == 0) {
    size_t end = reply.find("\r\n\r\n", at);
    if (end == std::string::npos) return false;
    at = end + 4;
  }
  size_t end = reply.find("\r\n\r\n", at);
  size_t length = reply.find("\r\nContent-Length: ", at);
  if (end == std::string::npos || length == std::string::npos || length > end) return false;
  return reply.size() >= end + 4 + strtoul(reply.c_str() + length + 18, nullptr, 10);
}

// Reads until the server closes the connection (*closed), or `wait_ms`
// pass without data, or, unless `until_closed`, a whole answer is there.
std::string read_reply(int fd, int wait_ms, bool *closed = nullptr, bool until_closed = false) {
  std::string reply;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  if (closed) *closed = false;
  while ((until_closed || !whole_answer(reply)) && poll(&p, 1, wait_ms) > 0) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// An IPv4 or IPv6 socket address from its text.
http_addr_t address(const char *text, int port) {
  http_addr_t a{};
  if (strchr(text, ':')) {
    a.ipv6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.ipv6.sin6_addr);
    a.ipv6.sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    a.ipv4.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.ipv4.sin_addr);
    a.ipv4.sin_port = htons(static_cast<uint16_t>(port));
  }
  return a;
}

// An HTTP server running `serve` on each connection it accepts: on a port
// of loopback the system chooses, or on the address and port given.
class StubHttpServer {
 public:
  explicit StubHttpServer(std::function<void(int)> serve, const char *host = nullptr, int port = 0)
      : serve_(std::move(serve)) {
    if (host) {
      http_addr_t a = address(host, port);
      fd_ = socket(httpAddrFamily(&a), SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr *>(&a), static_cast<socklen_t>(httpAddrLength(&a))) != 0 ||
                       listen(fd_, 8) != 0)) {
        close(fd_);
        fd_ = -1;
      }
      port_ = port;
    } else {
      fd_ = testutil::listen_loopback(8, &port_);
    }
    EXPECT_GE(fd_, 0) << (host ? host : "127.0.0.1") << " port " << port << ": " << strerror(errno);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        accepted_++;
        serve_(c);
        close(c);
      }
    });
  }
  ~StubHttpServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class ServerHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    ASSERT_NE(server_->server(), nullptr);
    server_record *s = server_->server();
    s->user_data = this;
    s->did_abort_job_cb = [](void *self, job_record *) { static_cast<ServerHostile *>(self)->aborts_++; };
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
  }
  int port() const { return server_->port(); }
  std::string work(const std::string &name) const { return server_->dir().file(name); }

  // Sends bytes on a fresh connection, half-closing it after them when
  // `hang_up`, and reads the answer.
  IppReply exchange(const std::string &bytes, bool hang_up = false, int wait_ms = 5000) {
    int fd = testutil::connect_loopback(port());
    EXPECT_GE(fd, 0);
    send_some(fd, bytes);
    if (hang_up) shutdown(fd, SHUT_WR);
    IppReply r = parse_reply(read_reply(fd, wait_ms));
    close(fd);
    return r;
  }

  // A held job (its document still to come), which keeps the printer busy.
  int create_job() {
    return exchange(with_length(ipp_request(IPP_OP_CREATE_JOB, port()))).job_id;
  }

  // No document is left in the work folder, and the printer takes a job.
  void expect_nothing_kept_and_printer_free() {
    for (const auto &e : std::filesystem::directory_iterator(server_->dir().path()))
      EXPECT_EQ(e.path().filename(), "server.log") << "left behind";
    IppReply next = exchange(with_length(ipp_request(IPP_OP_PRINT_JOB, port()) + "%PDF-1.4\n"));
    EXPECT_EQ(next.status, IPP_STATUS_OK) << next.message;
    std::filesystem::remove(work("cut.pdf"));
  }

  std::atomic<int> aborts_{0};  // outlives the server, whose threads count into it
  std::unique_ptr<TestServer> server_;
};

// ---- over-deep messages

// Get-Printer-Attributes with one collection nested `depth` deep, each
// level 16 bytes; the value tag of each collection is written in the
// extension form (0x7F and four bytes) when asked.
std::string nested_request(int depth, bool extension, int port) {
  auto put16 = [](std::string *s, size_t v) {
    *s += static_cast<char>(v >> 8);
    *s += static_cast<char>(v & 0xff);
  };
  auto attr = [&](std::string *s, int tag, const std::string &name, const std::string &value) {
    if (extension && tag == IPP_TAG_BEGIN_COLLECTION) {
      *s += '\x7f';
      s->append("\0\0\0\x34", 4);
    } else {
      *s += static_cast<char>(tag);
    }
    put16(s, name.size());
    *s += name;
    put16(s, value.size());
    *s += value;
  };
  std::string m("\x02\x00\x00\x0b\x00\x00\x00\x01\x01", 9);
  attr(&m, IPP_TAG_CHARSET, "attributes-charset", "utf-8");
  attr(&m, IPP_TAG_LANGUAGE, "attributes-natural-language", "en");
  attr(&m, IPP_TAG_URI, "printer-uri", printer_uri(port));
  attr(&m, IPP_TAG_BEGIN_COLLECTION, "media-col", "");
  for (int i = 1; i < depth; i++) {
    attr(&m, IPP_TAG_MEMBERNAME, "", "m");
    attr(&m, IPP_TAG_BEGIN_COLLECTION, "", "");
  }
  attr(&m, IPP_TAG_MEMBERNAME, "", "x");
  attr(&m, IPP_TAG_INTEGER, "", std::string("\0\0\0\1", 4));
  for (int i = 0; i < depth; i++) attr(&m, IPP_TAG_END_COLLECTION, "", "");
  m += '\x03';
  return m;
}

TEST_F(ServerHostile, CollectionsNestedTooDeepAreRefused) {
  struct Case {
    int depth;
    bool extension;
    int http;
  } cases[] = {
      {3, false, 200},      // media-col with media-size is two deep
      {16, false, 200},
      {17, false, 400},
      {8000, false, 400},   // 128 KB: enough to overflow the library's reader
      {8000, true, 400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.extension ? " extension" : ""));
    IppReply r = exchange(with_length(nested_request(c.depth, c.extension, port())));
    EXPECT_EQ(r.http, c.http);
    EXPECT_EQ(r.closes, c.http != 200);
    if (c.http == 200) {
      EXPECT_EQ(r.status, IPP_STATUS_OK);
    }
  }
  // Still serving.
  IppReply after = exchange(with_length(ipp_request(IPP_OP_GET_PRINTER_ATTRIBUTES, port())));
  EXPECT_EQ(after.status, IPP_STATUS_OK);
}

// ---- bodies that do not end properly

TEST_F(ServerHostile, DocumentBodiesMustEndProperly) {
  const std::string ipp = ipp_request(IPP_OP_PRINT_JOB, port());
  // Bytes that do not compress, so a cut compressed body loses document, not request.
  std::string pdf = "%PDF-1.4\n";
  for (uint32_t x = 1; pdf.size() < 3009;) pdf += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string zipped = gzip(ipp + pdf);
  struct Case {
    const char *label;
    std::string bytes;
    bool hang_up;         // the client half-closes after the bytes
    bool whole;           // a document that arrived whole
  } cases[] = {
      {"chunk-size line malformed part-way",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + chunk(pdf) + "zz\r\nmore\r\n" + chunk(pdf) +
           "0\r\n\r\n",
       false, false},
      {"chunk-size followed by junk",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + "9 junk\r\n%PDF-1.4\n\r\n0\r\n\r\n", false, false},
      {"chunk longer than its size",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + "5\r\n%PDF-1.4\n\r\n0\r\n\r\n", false, false},
      {"chunk size beyond 64 bits",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + "1ffffffffffffffff\r\n%PDF-1.4\n", true, false},
      {"cut inside a chunk",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + "1000\r\n" + pdf, true, false},
      {"cut before the last chunk",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + chunk(pdf), true, false},
      {"cut inside the trailer",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + chunk(pdf) + "0\r\nX-Sum: 1\r\n", true, false},
      {"cut before its length",
       post_head("Content-Length: " + std::to_string(ipp.size() + pdf.size() + 100) + "\r\n") + ipp + pdf, true,
       false},
      {"compressed stream cut short",
       post_head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size() - 20) + "\r\n") +
           zipped.substr(0, zipped.size() - 20),
       false, false},
      // Well-formed bodies in the less common forms arrive whole.
      {"chunk extensions and a trailer",
       post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + "bc1;name=value\r\n" + pdf + "\r\n" +
           "0\r\nX-Sum: 1\r\n\r\n",
       false, true},
      {"gzip content coding",
       post_head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n") + zipped,
       false, true},
      {"deflate content coding, chunked",
       post_head("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n") + chunk(gzip(ipp + pdf, true)) +
           "0\r\n\r\n",
       false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    IppReply r = exchange(c.bytes, c.hang_up);
    if (c.whole) {
      EXPECT_EQ(r.status, IPP_STATUS_OK) << r.message;
      EXPECT_EQ(testutil::read_file(work("cut.pdf")), pdf);
      std::filesystem::remove(work("cut.pdf"));
      continue;
    }
    EXPECT_EQ(r.status, IPP_STATUS_ERROR_INTERNAL);
    EXPECT_EQ(r.message, "Unable to read print file.");
    EXPECT_TRUE(r.closes);
    expect_nothing_kept_and_printer_free();
  }
}

TEST_F(ServerHostile, MalformedSendDocumentBodyAbortsItsJob) {
  int job = create_job();
  ASSERT_GT(job, 0);
  std::string ipp = ipp_request(IPP_OP_SEND_DOCUMENT, port(), job);
  IppReply r = exchange(post_head("Transfer-Encoding: chunked\r\n") + chunk(ipp) + chunk("%PDF-1.4\n") +
                        "not a size\r\n" + "0\r\n\r\n");
  EXPECT_EQ(r.status, IPP_STATUS_ERROR_INTERNAL);
  EXPECT_EQ(aborts_, 1);
  expect_nothing_kept_and_printer_free();
}

// ---- a body that stops halfway

TEST_F(ServerHostile, StalledBodyFreesThePrinter) {
  server_->server()->stall_ms = 1000;  // 30 s in use
  for (bool two_step : {false, true}) {
    SCOPED_TRACE(two_step ? "send-document" : "print-job");
    int job = two_step ? create_job() : 0;
    std::string ipp = ipp_request(two_step ? IPP_OP_SEND_DOCUMENT : IPP_OP_PRINT_JOB, port(), job);
    int fd = testutil::connect_loopback(port());
    ASSERT_GE(fd, 0);
    send_some(fd, post_head("Content-Length: " + std::to_string(ipp.size() + (1 << 20)) + "\r\n") + ipp +
                      "%PDF-1.4\n" + std::string(64 * 1024, 'x'));
    // Half the document, then nothing: the connection stays open.
    bool closed = false;
    IppReply r = parse_reply(read_reply(fd, 10000, &closed, true));
    close(fd);
    EXPECT_EQ(r.status, IPP_STATUS_ERROR_INTERNAL);
    EXPECT_EQ(r.message, "Unable to read print file.");
    EXPECT_TRUE(closed);
    EXPECT_EQ(aborts_, two_step ? 1 : 0);
    expect_nothing_kept_and_printer_free();
  }
}

// ---- busy answers

TEST_F(ServerHostile, BusyAnswerDoesNotWaitForTheUpload) {
  ASSERT_GT(create_job(), 0);  // the printer now waits for that job's document
  std::string ipp = ipp_request(IPP_OP_PRINT_JOB, port());
  int fd = testutil::connect_loopback(port());
  ASSERT_GE(fd, 0);
  // A 64 MiB upload of which only the start is ever sent.
  send_some(fd, post_head("Content-Length: " + std::to_string(ipp.size() + (64 << 20)) + "\r\n") + ipp +
                    "%PDF-1.4\n" + std::string(256 * 1024, 'x'));
  IppReply r = parse_reply(read_reply(fd, 10000));  // well within the 30 s a stalled body gets
  close(fd);
  EXPECT_EQ(r.status, IPP_STATUS_ERROR_BUSY);
  EXPECT_EQ(r.message, "Currently printing another job.");
  EXPECT_TRUE(r.closes);
}

// ---- connection limits

// A request head that has begun and is never finished.
const char kOpenHead[] = "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\nX-Slow: ";

class ServerLimits : public ServerHostile {
 protected:
  // Connections whose threads have not ended yet.
  int open_connections() { return server_->server()->connections.load(); }
  // The connections holding a slot (not closed to make room), or only
  // those in the middle of a request (some of it read).
  int holding_slots(bool mid_request_only = false) {
    server_record *s = server_->server();
    std::lock_guard<std::mutex> guard(s->clients_lock);
    int n = 0;
    for (client_record *c : s->clients) n += !c->evicted && (!mid_request_only || c->idle_since_ms == 0);
    return n;
  }
  bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 250 && !done(); i++) usleep(20000);
    return done();
  }
};

TEST_F(ServerLimits, FullServerGivesTheLongestIdleSlotAway) {
  struct Holder {
    const char *from;
    bool mid_request;
  };
  struct Case {
    const char *name;
    int max, per_host;
    std::vector<Holder> holders;  // connected in this order, oldest first
    const char *newcomer;
    bool served;
    int closed;  // the holder closed to make room; -1: none
  } cases[] = {
      {"the longest-idle gives way", 3, 10,
       {{"127.0.0.2", false}, {"127.0.0.3", false}, {"127.0.0.4", false}}, "127.0.0.1", true, 0},
      {"one in the middle of a request keeps its slot", 3, 10,
       {{"127.0.0.2", true}, {"127.0.0.3", false}, {"127.0.0.4", false}}, "127.0.0.1", true, 1},
      {"none idle: refused", 3, 10,
       {{"127.0.0.2", true}, {"127.0.0.3", true}, {"127.0.0.4", true}}, "127.0.0.1", false, -1},
      {"an address at its share: its own idle one gives way", 10, 2,
       {{"127.0.0.2", false}, {"127.0.0.3", false}, {"127.0.0.3", false}}, "127.0.0.3", true, 1},
      {"an address at its share, none idle: refused", 10, 2,
       {{"127.0.0.2", false}, {"127.0.0.3", true}, {"127.0.0.3", true}}, "127.0.0.3", false, -1},
      {"another address is served", 10, 2, {{"127.0.0.3", true}, {"127.0.0.3", true}}, "127.0.0.2", true, -1},
  };
  server_record *s = server_->server();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    s->max_connections = c.max;
    s->max_host_connections = c.per_host;
    std::vector<int> holders;
    int mid = 0;
    for (const auto &h : c.holders) {
      int fd = testutil::connect_from(h.from, port());
      ASSERT_GE(fd, 0);
      holders.push_back(fd);
      ASSERT_TRUE(wait_until([&] { return open_connections() == static_cast<int>(holders.size()); }));
      if (h.mid_request) {
        send_some(fd, kOpenHead);
        mid++;
      }
      ASSERT_TRUE(wait_until([&] { return holding_slots(true) == mid; }));
      usleep(20000);  // idle times apart
    }

    int fd = testutil::connect_from(c.newcomer, port());
    ASSERT_GE(fd, 0);
    send_some(fd, with_length(ipp_request(IPP_OP_GET_PRINTER_ATTRIBUTES, port())));
    bool closed = false;
    std::string reply = read_reply(fd, 5000, &closed, !c.served);
    close(fd);
    if (c.served) {
      EXPECT_EQ(parse_reply(reply).status, IPP_STATUS_OK) << reply;
    } else {
      EXPECT_EQ(reply.substr(0, 33), "HTTP/1.1 503 Service Unavailable\r") << reply;
      EXPECT_TRUE(closed);
    }
    for (size_t i = 0; i < holders.size(); i++) {
      bool gone = false;
      read_reply(holders[i], static_cast<int>(i) == c.closed ? 5000 : 300, &gone, true);
      EXPECT_EQ(gone, static_cast<int>(i) == c.closed) << "holder " << i;
      close(holders[i]);
    }
    EXPECT_TRUE(wait_until([&] { return open_connections() == 0; }));
  }
}

TEST_F(ServerLimits, SlowRequestsAreCutAtTheirDeadlines) {
  server_record *s = server_->server();
  s->head_timeout_ms = 1000;     // 10 s in use
  s->body_rate_grace_ms = 500;   // 10 s in use
  s->body_rate_window_ms = 500;  // 10 s in use; the rate stays 1 KB/s
  std::string ipp = ipp_request(IPP_OP_PRINT_JOB, port());
  std::string document = "%PDF-1.4\n" + std::string(4087, 'x');
  std::string body_head = post_head("Content-Length: " + std::to_string(ipp.size() + document.size()) + "\r\n");
  struct Case {
    const char *name;
    std::string opening;   // sent at once
    std::string trickled;  // then `piece` bytes every `every_ms`
    size_t piece;
    int every_ms;
    bool cut;
    int http, ipp;  // the answer when cut (ipp -1: none)
  } cases[] = {
      {"a head that never ends", kOpenHead, std::string(200, 'a'), 1, 50, true, 400, -1},
      {"a body below the rate", body_head + ipp, document, 10, 100, true, 200, IPP_STATUS_ERROR_INTERNAL},
      {"a body at twice the rate", body_head + ipp, document, 256, 125, false, 200, IPP_STATUS_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    int fd = testutil::connect_loopback(port());
    ASSERT_GE(fd, 0);
    send_some(fd, c.opening);
    pollfd p{fd, POLLIN, 0};
    for (size_t at = 0; at < c.trickled.size() && poll(&p, 1, c.every_ms) == 0; at += c.piece)
      send_some(fd, c.trickled.substr(at, c.piece));
    bool closed = false;
    IppReply r = parse_reply(read_reply(fd, 5000, &closed, c.cut));
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    close(fd);
    EXPECT_EQ(r.http, c.http);
    EXPECT_EQ(r.status, c.ipp);
    if (c.cut) {
      EXPECT_TRUE(closed);
      EXPECT_LT(ms, 4000) << "cut only after " << ms << " ms";
    }
  }
  if (HasFailure()) ADD_FAILURE() << server_->log_text();
}

// Connections from 127.0.0.2 to 127.0.0.9 that hold the server: opened
// all at once and left idle, or trickling a request head or body a byte
// at a time, and opened again when the server closes them.
class Attackers {
 public:
  enum class Kind { idle, slow_heads, slow_bodies };
  Attackers(int port, Kind kind, int count) : port_(port), kind_(kind), fds_(static_cast<size_t>(count), -1) {
    if (kind == Kind::idle) {
      for (size_t i = 0; i < fds_.size(); i++) fds_[i] = testutil::connect_from(source(i), port, false);
      return;
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (size_t i = 0; i < fds_.size(); i++) keep(i);
        usleep(200000);
      }
    });
  }
  ~Attackers() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }

 private:
  static const char *source(size_t i) {
    static const char *const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                            "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    return addresses[i % 8];
  }
  // One more byte on a connection still open; a closed one is opened anew.
  void keep(size_t i) {
    int &fd = fds_[i];
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && (poll(&p, 1, 0) > 0 || send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)) {
      close(fd);  // answered (refused or cut) or gone
      fd = -1;
    }
    if (fd >= 0 || (fd = testutil::connect_from(source(i), port_)) < 0) return;
    std::string opening = kind_ == Kind::slow_heads
                              ? std::string(kOpenHead)
                              : post_head("Content-Length: 100000\r\n") + std::string("\x02\x00\x00\x02", 4);
    send_some(fd, opening);
  }

  int port_;
  Kind kind_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServerLimits, ClientPrintsWhileOthersHoldConnections) {
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct Case {
    const char *name;
    Attackers::Kind kind;
    int count;
  } cases[] = {
      {"1000 idle connections", Attackers::Kind::idle, 1000},
      {"120 slow request heads", Attackers::Kind::slow_heads, 120},
      {"120 slow request bodies", Attackers::Kind::slow_bodies, 120},
  };
  // The server's own limits: 100 connections, 10 an address, 10 s for a
  // head, 1 KB/s for a body after 10 s.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    {
      Attackers attack(port(), c.kind, c.count);
      usleep(1000000);  // the server full of them
      for (int i = 0; i < 3; i++) {
        auto start = std::chrono::steady_clock::now();
        IppReply r = exchange(with_length(ipp_request(IPP_OP_PRINT_JOB, port()) + "%PDF-1.4\n"));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.status, IPP_STATUS_OK) << "print " << i;
        EXPECT_LT(ms.count(), 5000) << "print " << i;
      }
      EXPECT_LE(holding_slots(), server_->server()->max_connections);
    }
    // Gone with their clients (a flood may leave a half-open connection or
    // two idle until the idle time-out; idle ones give their slots up).
    EXPECT_TRUE(wait_until([&] { return holding_slots(true) == 0; }));
  }
}

// ---- Print-URI and the server's own host

TEST(DocumentAddressPolicy, LocalDestinationsAreRefused) {
  struct Case {
    const char *address;
    int port;
    int loopback_port;  // the tests' exception
    bool allowed;
  } cases[] = {
      {"192.168.1.20", 80, 0, true},  // the LAN, where phones keep their documents
      {"10.0.0.7", 8080, 0, true},
      {"172.16.5.5", 80, 0, true},
      {"203.0.113.9", 80, 0, true},
      {"fd12:3456::1", 80, 0, true},
      {"2001:db8::1", 80, 0, true},
      {"::ffff:192.168.1.20", 80, 0, true},
      {"127.0.0.1", 631, 0, false},
      {"127.45.6.7", 80, 0, false},
      {"::1", 631, 0, false},
      {"::ffff:127.0.0.1", 631, 0, false},
      {"0.0.0.0", 80, 0, false},
      {"0.1.2.3", 80, 0, false},
      {"::", 80, 0, false},
      {"169.254.10.1", 80, 0, false},
      {"fe80::1", 80, 0, false},
      {"febf::1", 80, 0, false},
      {"::ffff:169.254.0.1", 80, 0, false},
      {"::127.0.0.1", 80, 0, false},  // IPv4-compatible
      {"64:ff9b::127.0.0.1", 80, 0, false},  // NAT64
      {"64:ff9b::192.168.1.20", 80, 0, true},
      // This computer's own addresses (see `own` below), in every form.
      {"10.1.2.3", 80, 0, false},
      {"::ffff:10.1.2.3", 80, 0, false},
      {"::10.1.2.3", 80, 0, false},
      {"64:ff9b::10.1.2.3", 80, 0, false},
      {"fd00:77::5", 80, 0, false},
      {"10.1.2.4", 80, 0, true},  // a neighbour on its network
      {"fd00:77::6", 80, 0, true},
      {"127.0.0.1", 8631, 8631, true},   // the one port tests let through
      {"::1", 8631, 8631, true},
      {"127.0.0.1", 631, 8631, false},
      {"169.254.10.1", 8631, 8631, false},  // only plain loopback, only that port
      {"0.0.0.0", 8631, 8631, false},
      {"::ffff:127.0.0.1", 8631, 8631, false},
      {"::127.0.0.1", 8631, 8631, false},
      {"10.1.2.3", 8631, 8631, false},
      {"fd00:77::5", 8631, 8631, false},
  };
  local_addresses own;
  own.ipv4 = {0x0A010203};  // 10.1.2.3
  own.ipv6.push_back(address("fd00:77::5", 0).ipv6.sin6_addr);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port));
    http_addr_t a = address(c.address, c.port);
    EXPECT_EQ(fetch_address_allowed(&a, own, c.loopback_port), c.allowed);
  }
  // Local (Unix-domain) sockets, such as CUPS's own, are never fetched from.
  http_addr_t local{};
  local.un.sun_family = AF_LOCAL;
  strcpy(local.un.sun_path, "/run/cups/cups.sock");
  EXPECT_FALSE(fetch_address_allowed(&local, own, 0));
}

TEST_F(ServerHostile, PrintUriToTheServersOwnHostIsRefused) {
  StubHttpServer open([](int fd) {
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n%PDF-1.4\n";
    send(fd, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
  });
  int closed_port = testutil::free_port();
  std::string open_port = std::to_string(open.port());
  struct Case {
    std::string uri;
    const char *host;
  } cases[] = {
      {"http://127.0.0.1:" + open_port + "/doc.pdf", "127.0.0.1"},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/doc.pdf", "127.0.0.1"},
      {"http://[::1]:" + open_port + "/doc.pdf", "::1"},
      {"http://[::1]:" + std::to_string(closed_port) + "/doc.pdf", "::1"},
      {"http://localhost:" + open_port + "/doc.pdf", "localhost"},
      {"http://[::ffff:127.0.0.1]:" + open_port + "/doc.pdf", "::ffff:127.0.0.1"},
      {"http://0.0.0.0:" + open_port + "/doc.pdf", "0.0.0.0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    IppReply r = exchange(with_length(print_uri_request(port(), c.uri)));
    // The same answer for an open and a closed port.
    EXPECT_EQ(r.status, IPP_STATUS_ERROR_URI_SCHEME);
    EXPECT_EQ(r.message, std::string("Document URI host \"") + c.host + "\" is not allowed.");
  }
  EXPECT_EQ(open.accepted(), 0);
  expect_nothing_kept_and_printer_free();

  // The tests' exception lets exactly that one port through.
  server_->server()->fetch_loopback_port = open.port();
  IppReply fetched = exchange(with_length(print_uri_request(port(), cases[0].uri)));
  EXPECT_EQ(fetched.status, IPP_STATUS_OK) << fetched.message;
  EXPECT_EQ(testutil::read_file(work("fetched.pdf")), "%PDF-1.4\n");
}

TEST_F(ServerHostile, PrintUriHostCannotCarryHeaderLines) {
  StubHttpServer open([](int) {});
  server_->server()->fetch_loopback_port = open.port();
  IppReply r = exchange(with_length(print_uri_request(
      port(), "http://127.0.0.1%0d%0aX-Injected%3a%20y:" + std::to_string(open.port()) + "/doc.pdf")));
  EXPECT_EQ(r.status, IPP_STATUS_ERROR_BAD_REQUEST);
  EXPECT_EQ(r.message, "Bad document-uri: Bad hostname in URI.");
  EXPECT_EQ(open.accepted(), 0);
}

TEST_F(ServerHostile, TricklingPrintUriSourceIsCutAtTheDeadline) {
  std::atomic<bool> stop{false};
  StubHttpServer slow([&stop](int fd) {
    const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n%PDF-1.4\n";
    send(fd, head, sizeof(head) - 1, MSG_NOSIGNAL);
    // A byte every 100 ms: never silent for the 20 s read time-out.
    while (!stop && send(fd, "x", 1, MSG_NOSIGNAL) == 1) usleep(100000);
  });
  server_record *s = server_->server();
  s->fetch_loopback_port = slow.port();
  s->fetch_deadline_ms = 1500;  // minutes in use
  IppReply r = exchange(with_length(print_uri_request(
                            port(), "http://127.0.0.1:" + std::to_string(slow.port()) + "/slow.pdf")),
                        false, 10000);
  stop = true;
  EXPECT_EQ(r.status, IPP_STATUS_ERROR_INTERNAL);
  EXPECT_EQ(r.message, "Unable to read print file.");
  expect_nothing_kept_and_printer_free();
}

// ---- Print-URI and this computer's other addresses

// The server in a network namespace of the test's own, whose veth pair
// gives this "computer" the addresses of a LAN: 10.77.0.1, 10.77.0.2,
// fd00:77::1 and fd00:77::2.  10.78.0.0/24 is unreachable from it.
class ServerOwnAddresses : public ServerHostile {
 protected:
  void SetUp() override {
    network_ = std::make_unique<testutil::PrivateNetwork>();
    bool made = network_->failure().empty() &&
                network_->ip({"link", "add", "hx0", "type", "veth", "peer", "name", "hx1"}) &&
                network_->ip({"addr", "add", "10.77.0.1/24", "dev", "hx0"}) &&
                network_->ip({"addr", "add", "10.77.0.2/24", "dev", "hx1"}) &&
                network_->ip({"-6", "addr", "add", "fd00:77::1/64", "dev", "hx0", "nodad"}) &&
                network_->ip({"-6", "addr", "add", "fd00:77::2/64", "dev", "hx1", "nodad"}) &&
                network_->ip({"link", "set", "hx0", "up"}) && network_->ip({"link", "set", "hx1", "up"}) &&
                network_->ip({"route", "add", "unreachable", "10.78.0.0/24"});
    if (!made) GTEST_SKIP() << "no network of the test's own: " << network_->failure();
    ServerHostile::SetUp();
  }
  void TearDown() override {
    // The server's threads live in the namespace: they end before it is left.
    server_.reset();
    network_.reset();
  }
  std::unique_ptr<testutil::PrivateNetwork> network_;
};

TEST_F(ServerOwnAddresses, PrintUriToTheComputersAddressesIsRefusedBeforeConnecting) {
  // The document server the tests may fetch from (loopback, on the port let
  // through): a PDF, or a redirect to the address after "/to/".
  StubHttpServer source([](int fd) {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
    std::string head(buf, n > 0 ? static_cast<size_t>(n) : 0);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n%PDF-1.4\n";
    if (head.rfind("GET /to/", 0) == 0) {
      std::string to = head.substr(8, head.find(' ', 8) - 8);
      answer = "HTTP/1.1 302 Found\r\nLocation: http://" + to + "/doc.pdf\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    }
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  });
  const int source_port = source.port();
  server_->server()->fetch_loopback_port = source_port;
  const std::string p = std::to_string(source_port);
  // Listeners on the computer's addresses, on that very port: none of them
  // may see a connection.
  std::vector<std::unique_ptr<StubHttpServer>> own;
  for (const char *a : {"10.77.0.1", "10.77.0.2", "fd00:77::1", "fd00:77::2"})
    own.push_back(std::make_unique<StubHttpServer>([](int) {}, a, source_port));

  struct Case {
    std::string uri;
    ipp_status_t status;
    std::string refused_host;  // as the refusal names it
  } cases[] = {
      {"http://10.77.0.1:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "10.77.0.1"},
      {"http://10.77.0.2:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "10.77.0.2"},
      {"http://[fd00:77::1]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "fd00:77::1"},
      {"http://[fd00:77::2]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "fd00:77::2"},
      // Other forms of the same addresses, and of loopback.
      {"http://[::ffff:10.77.0.1]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "::ffff:10.77.0.1"},
      {"http://[::10.77.0.2]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "::10.77.0.2"},
      {"http://[64:ff9b::10.77.0.1]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "64:ff9b::10.77.0.1"},
      {"http://[::ffff:127.0.0.1]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "::ffff:127.0.0.1"},
      {"http://[::127.0.0.1]:" + p + "/doc.pdf", IPP_STATUS_ERROR_URI_SCHEME, "::127.0.0.1"},
      // An allowed source sending the fetch on to them.
      {"http://127.0.0.1:" + p + "/to/10.77.0.1:" + p, IPP_STATUS_ERROR_DOCUMENT_ACCESS, ""},
      {"http://127.0.0.1:" + p + "/to/[fd00:77::2]:" + p, IPP_STATUS_ERROR_DOCUMENT_ACCESS, ""},
  };
  int redirects = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    IppReply r = exchange(with_length(print_uri_request(port(), c.uri)));
    EXPECT_EQ(r.status, c.status);
    if (c.status == IPP_STATUS_ERROR_URI_SCHEME) {
      EXPECT_EQ(r.message, "Document URI host \"" + c.refused_host + "\" is not allowed.");
    } else {
      EXPECT_EQ(r.message, "Unable to GET URI: Found");
      redirects++;
    }
  }
  for (const auto &listener : own) EXPECT_EQ(listener->accepted(), 0);
  EXPECT_EQ(source.accepted(), redirects);
  expect_nothing_kept_and_printer_free();

  // The source itself is still fetched from.
  IppReply fetched = exchange(with_length(print_uri_request(port(), "http://127.0.0.1:" + p + "/doc.pdf")));
  EXPECT_EQ(fetched.status, IPP_STATUS_OK) << fetched.message;
  EXPECT_EQ(testutil::read_file(work("fetched.pdf")), "%PDF-1.4\n");
}

TEST_F(ServerOwnAddresses, EveryConnectFailureTellsTheClientTheSame) {
  server_record *s = server_->server();
  s->fetch_deadline_ms = 1500;
  // A listener that never accepts, with its one place in the queue taken:
  // further connections are never answered.
  int full_port = 0;
  int full = testutil::listen_loopback(0, &full_port);
  ASSERT_GE(full, 0);
  int queued = testutil::connect_loopback(full_port);
  ASSERT_GE(queued, 0);
  struct Case {
    std::string host;
    int port;
    const char *logged;
  } cases[] = {
      {"127.0.0.1", testutil::free_port(), "Connection refused"},
      {"127.0.0.1", full_port, "Connection timed out"},
      {"10.78.0.5", 80, "No route to host"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.logged);
    s->fetch_loopback_port = c.port;
    std::string uri = "http://" + c.host + ":" + std::to_string(c.port) + "/doc.pdf";
    IppReply r = exchange(with_length(print_uri_request(port(), uri)), false, 10000);
    EXPECT_EQ(r.status, IPP_STATUS_ERROR_DOCUMENT_ACCESS);
    EXPECT_EQ(r.message, "Unable to connect to " + c.host + ": Connection failed");
    // The log keeps the reason.
    EXPECT_NE(server_->log_text().find("Print-URI: unable to connect to " + c.host + ": " + c.logged),
              std::string::npos);
  }
  close(queued);
  close(full);
  expect_nothing_kept_and_printer_free();
}

}  // namespace
