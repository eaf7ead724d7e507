// A real server on a free loopback port, run on its own thread, with the
// stand-in DNS-SD library bound so printers can be published.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ippserver/ippserver.h"
#include "tests/support/test_util.h"

namespace testutil {

inline constexpr const char *kDefaultFormats =
    "application/octet-stream,application/pdf,image/jpeg,image/png,image/urf,image/pwg-raster";

class TestServer {
 public:
  // Starts the log (in the temporary folder) and the server loop, with the
  // DNS-SD library at `dnssd_library` bound (the stand-in by default).
  // With `tls`, the port also speaks TLS, with a certificate made in
  // dir()/tls before the loop starts.
  explicit TestServer(const std::string &formats = kDefaultFormats,
                      const char *dnssd_library = HALCYRA_FAKE_DNSSD, bool tls = false);
  ~TestServer();

  server_record *server() const { return server_; }
  int port() const { return port_; }
  const TempDir &dir() const { return dir_; }
  std::string log_text() const;

  // Publishes a printer under "ipp/print/<resource>".
  bool add_printer(const std::string &name, const std::string &resource, int color = 1,
                   int duplex = 1, int trays = 1);

  // ipp://127.0.0.1:<port>/<path> (path without a leading "/"); ipps:// with `secure`.
  std::string uri(const std::string &path, bool secure = false) const;

  // Stops the loop and withdraws every printer.
  void stop();

 private:
  TempDir dir_;
  server_record *server_ = nullptr;
  int port_ = 0;
  std::thread loop_;
};

// What a test server told the host about its jobs, one line per call, in
// the test's own format ("will", "receive" or "abort", then the job).
class HostEventLog {
 public:
  using Format = std::string (*)(const char *what, job_record *job);
  explicit HostEventLog(Format format) : format_(format) {}

  // A server callback's body: `self` is the log (the server's user_data).
  static void record(void *self, job_record *job, const char *what);
  size_t size();
  std::vector<std::string> take();

 private:
  Format format_;
  std::mutex lock_;
  std::vector<std::string> events_;
};

// Makes `server` report its jobs to `log` (which must outlive it) and
// stands in for a host that carries every received job out at once.
void report_to_stand_in_host(TestServer &server, HostEventLog *log);

// A port on which nothing listens for IPv4 or IPv6 right now.
int free_port();

// A socket listening on 127.0.0.1, on a port the system chose (*port).
int listen_loopback(int backlog, int *port);

// The stand-in DNS-SD library's registrations, one line each.
std::string fake_dnssd_dump();
void fake_dnssd_fail_connections(int fail);
// The next `count` connections fail, the ones after them succeed.
void fake_dnssd_fail_next_connections(int count);

// A socket connected to 127.0.0.1 (or ::1), or -1.
int connect_loopback(int port, bool ipv6 = false);
// A socket from the loopback address `source` ("127.0.0.2": loopback
// carries all of 127/8) to 127.0.0.1:port, or -1.  Unless `wait`, the
// connection is only started (non-blocking) and may not be accepted yet.
int connect_from(const char *source, int port, bool wait = true);

// An IPP message to and from its wire form.
std::string encode_ipp(ipp_t *message);
ipp_t *decode_ipp(const std::string &bytes);  // null when it does not decode

// Sends raw bytes to 127.0.0.1 (or ::1) and returns what comes back before
// the peer closes or `wait_ms` pass without data.
std::string raw_exchange(int port, const std::string &bytes, int wait_ms = 2000,
                         bool ipv6 = false);

// Runs ipptool with a test file written from `test_text`, against `uri`.
RunResult run_ipptool(const std::string &uri, const std::string &test_text,
                      const std::vector<std::string> &extra = {});

}  // namespace testutil
