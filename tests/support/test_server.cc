/*
 * Runs the print server inside the test process and supplies clients to talk to it. TestServer
 * binds the DNS-SD library, directs the log into its temporary folder, creates the server on a
 * port from free_port and then starts the loop thread; stop() ends that thread before connections
 * are closed and the server destroyed. HostEventLog gathers job callbacks from the server under a
 * mutex, once report_to_stand_in_host has connected the two. The other helpers open loopback
 * sockets, turn IPP messages into bytes and back, and run ipptool.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "platform/dnssd/dnssd-binding.h"

namespace testutil {

namespace {

// Tests a port by binding it on all addresses of one family and closing it again. Nothing stays
// reserved, so another process can take the port before the caller does. A family the system does
// not support counts as not free.
bool port_free(int family, int port) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  bool ok;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  } else {
    // Without this the IPv6 probe could also claim the IPv4 side, and the two families would not
    // be tested separately.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  close(fd);
  return ok;
}

// Opened on the first call and kept for the life of the process. RTLD_LOCAL keeps its symbols out
// of the global lookup, so the helpers below find them through this handle.
void *fake_library() {
  static void *handle = dlopen(HALCYRA_FAKE_DNSSD, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

}  // namespace

int free_port() {
  // Neighbouring process ids start ten ports apart, which keeps parallel tests mostly out of each
  // other's way: pid 12345 gives 345, so it starts at 23450.
  static int next = 20000 + (getpid() % 2000) * 10;
  for (int tries = 0; tries < 1000; tries++) {
    int port = next++;
    if (next > 60000) next = 20000;
    if (port_free(AF_INET, port) && port_free(AF_INET6, port)) return port;
  }
  return -1;
}

// Binding with port 0 lets the system choose; getsockname then reads the choice back. On failure
// *port is left as it was.
int listen_loopback(int backlog, int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || listen(fd, backlog) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string fake_dnssd_dump() {
  auto fn = reinterpret_cast<size_t (*)(char *, size_t)>(dlsym(fake_library(), "fake_dnssd_dump"));
  if (!fn) return "";
  std::string buf(1 << 20, '\0');
  size_t n = fn(buf.data(), buf.size());
  // The result is capped at 1048575 characters, so a reported size beyond the buffer still gives a
  // valid string.
  buf.resize(std::min(n, buf.size() - 1));
  return buf;
}

void fake_dnssd_fail_connections(int fail) {
  auto fn = reinterpret_cast<void (*)(int)>(dlsym(fake_library(), "fake_dnssd_fail_connections"));
  if (fn) fn(fail);
}

void fake_dnssd_fail_next_connections(int count) {
  auto fn = reinterpret_cast<void (*)(int)>(dlsym(fake_library(), "fake_dnssd_fail_next_connections"));
  if (fn) fn(count);
}

TestServer::TestServer(const std::string &formats, const char *dnssd_library, bool tls) {
  fake_library();
  dnssd_binding_load(dnssd_library);
  log_close();
  log_set_path(dir_.file("server.log").c_str());
  // A port found free may be gone by the time the server binds it, so a failed creation is tried
  // again with another. After 20 failures server_ stays null and no loop is started.
  for (int tries = 0; tries < 20 && !server_; tries++) {
    port_ = free_port();
    server_ = create_server(nullptr, "My Host", dir_.path().c_str(), formats.c_str(), port_);
  }
  if (server_ && tls && !server_start_tls(server_, dir_.file("tls"))) ADD_FAILURE() << "no TLS on the test server";
  if (server_) loop_ = std::thread([this] { run_server(server_); });
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit stop().
  if (!server_) return;
  // The flag is set before the wake-up, so the loop finds it set when it comes round.
  server_->stop = 1;
  server_wake(server_);
  if (loop_.joinable()) loop_.join();
  // As the host does: connection threads must be done with the server.
  const bool released = close_connections(server_, 10000);
  empty_jobs(server_);
  // If connections were not released in time, the server is deliberately left allocated, since
  // their threads may still be using it.
  if (released) destroy_server(server_);
  server_ = nullptr;
}

void HostEventLog::record(void *self, job_record *job, const char *what) {
  auto *log = static_cast<HostEventLog *>(self);
  std::lock_guard<std::mutex> guard(log->lock_);
  // The job is formatted during the callback and only the text is kept, so the log never holds a
  // job pointer. The format function runs under lock_ and must not call back into this log.
  log->events_.push_back(log->format_(what, job));
}

size_t HostEventLog::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return events_.size();
}

std::vector<std::string> HostEventLog::take() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  // The swap empties the log in the same locked step, so each event is handed out once and size()
  // counts from zero again.
  out.swap(events_);
  return out;
}

// The lambdas capture nothing, as plain function pointers require, and reach the log through
// user_data. The loop is already running and these fields are set without a lock, so call this
// before sending any job.
void report_to_stand_in_host(TestServer &server, HostEventLog *log) {
  server_record *s = server.server();
  s->user_data = log;
  s->will_receive_job_cb = [](void *u, job_record *j) { HostEventLog::record(u, j, "will"); };
  s->did_receive_job_cb = [](void *u, job_record *j) {
    // Recorded before end_job, so "receive" comes ahead of whatever ending the job may report.
    HostEventLog::record(u, j, "receive");
    end_job(j, true, nullptr, nullptr);
  };
  s->did_abort_job_cb = [](void *u, job_record *j) { HostEventLog::record(u, j, "abort"); };
}

std::string TestServer::log_text() const { return read_file(dir_.file("server.log")); }

bool TestServer::add_printer(const std::string &name, const std::string &resource, int color,
                             int duplex, int trays) {
  std::string path = "ipp/print/" + resource;
  return register_dnsservice(server_, name.c_str(), "1c8f3f52-3c7b-4b8f-9b5c-000000000001",
                             path.c_str(), "Office", "HP", "LaserJet", "", color, duplex, trays,
                             "_ipp._tcp,_universal") == 1;
}

std::string TestServer::uri(const std::string &path, bool secure) const {
  return (secure ? "ipps://127.0.0.1:" : "ipp://127.0.0.1:") + std::to_string(port_) + "/" + path;
}

int connect_loopback(int port, bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect_from(const char *source, int port, bool wait) {
  int fd = socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The source port is left at 0 for the system to choose. EINPROGRESS is the normal result of a
  // non-blocking connect, so it is accepted only without `wait`; that socket stays non-blocking
  // for the caller.
  if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0 && (wait || errno != EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {
// Borrows the string, which must outlive the reader; pos is the next byte to hand out.
struct memory_reader {
  const std::string *data;
  size_t pos;
};
}  // namespace

std::string encode_ipp(ipp_t *message) {
  std::string out;
  ippWriteIO(&out, [](void *ctx, ipp_uchar_t *b, size_t n) -> ssize_t {
    static_cast<std::string *>(ctx)->append(reinterpret_cast<char *>(b), n);
    return static_cast<ssize_t>(n);
  }, 1, nullptr, message);
  return out;
}

ipp_t *decode_ipp(const std::string &bytes) {
  memory_reader reader{&bytes, 0};
  ipp_t *message = ippNew();
  auto read = [](void *ctx, ipp_uchar_t *buf, size_t len) -> ssize_t {
    auto *r = static_cast<memory_reader *>(ctx);
    // At the end of the bytes this gives 0, which libcups takes as end of input, so a message cut
    // short does not reach IPP_STATE_DATA and is deleted. On success the caller owns the message
    // and frees it with ippDelete.
    size_t n = std::min(len, r->data->size() - r->pos);
    memcpy(buf, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<ssize_t>(n);
  };
  if (ippReadIO(&reader, read, 1, nullptr, message) != IPP_STATE_DATA) {
    ippDelete(message);
    return nullptr;
  }
  return message;
}

std::string raw_exchange(int port, const std::string &bytes, int wait_ms, bool ipv6) {
  int fd = connect_loopback(port, ipv6);
  if (fd < 0) return "";
  std::string reply;
  {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // A peer may answer and close before taking everything, so a failed send still goes on to
      // read the reply.
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    // wait_ms starts anew after each piece received. A peer that keeps the connection open
    // therefore costs one full wait at the end.
    while (poll(&p, 1, wait_ms) > 0) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

RunResult run_ipptool(const std::string &uri, const std::string &test_text,
                      const std::vector<std::string> &extra) {
  TempDir dir;
  std::string file = dir.file("request.test");
  write_file(file, test_text);
  std::vector<std::string> argv = {"ipptool", "-T", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(uri);
  argv.push_back(file);
  // The request file lives in `dir`, which is removed on return, after ipptool has finished.
  return run(argv);
}

}  // namespace testutil
