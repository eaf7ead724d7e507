// Fuzzes one connection's worth of bytes through the server's request path:
// the input is what a client sends on a fresh connection, the server reads
// it with process_http (and process_ipp for IPP posts) until the input runs
// out, and what the server answers is read and thrown away.
//
// Set up once per process: a real server record with two published printers
// (the stand-in DNS-SD library is bound for that) and our own listener on
// 127.0.0.1 with an ephemeral port.  Per input: connect, send the whole
// input, half-close, accept it as a client record, serve it, delete it.
// Nothing per input outlives the input: both socket ends are closed and the
// thread that drains the answers is joined.
//
// Environment:
//   HALCYRA_FUZZ_DNSSD  stand-in DNS-SD library (default: the one built
//                       beside the target)
//   HALCYRA_FUZZ_LOG    log file (default /dev/null: the log lines are
//                       still formatted, just not kept)
//   HALCYRA_FUZZ_SHOW   when set, the server's answer to each input is
//                       written to standard error (for looking at a
//                       reproducer: fuzz_http FILE)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "ippserver/ippserver.h"
#include "platform/dnssd/dnssd-binding.h"

namespace {

// Inputs above this are cut: the whole input must fit in the socket
// buffers, as it is sent before the server reads anything.
constexpr size_t kMaxInput = 64 * 1024;
constexpr int kSocketBuffer = 512 * 1024;
// How long the server waits for more bytes; the input is all there and the
// sending side is closed, so any wait ends at once unless the server waits
// for something that cannot come.
constexpr int kWaitMs = 100;

struct fuzz_state {
  server_record *server = nullptr;
  int listener = -1;
  sockaddr_in address{};
};

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_http: %s: %s\n", what, strerror(errno));
  abort();
}

const char *env_or(const char *name, const char *fallback) {
  const char *value = getenv(name);
  return value && *value ? value : fallback;
}

void set_buffer(int fd, int option, int force_option) {
  // The forced variant passes the system's cap when we may; else what the
  // cap allows is what we get.
  if (setsockopt(fd, SOL_SOCKET, force_option, &kSocketBuffer, sizeof(kSocketBuffer)) != 0)
    setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof(kSocketBuffer));
}

// A port on which nothing listens now, for the server's own listeners
// (which this target never uses: it accepts on its own loopback listener).
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    fail("bind");
  close(fd);
  return ntohs(a.sin_port);
}

fuzz_state *setup() {
  auto *state = new fuzz_state;
  signal(SIGPIPE, SIG_IGN);

  log_set_path(env_or("HALCYRA_FUZZ_LOG", "/dev/null"));
  const char *dnssd = env_or("HALCYRA_FUZZ_DNSSD", HALCYRA_FUZZ_DNSSD);
  if (!dnssd_binding_load(dnssd)) {
    fprintf(stderr, "fuzz_http: cannot load the DNS-SD library %s\n", dnssd);
    abort();
  }

  static std::string work_dir = std::string(env_or("TMPDIR", "/tmp")) + "/halcyra-fuzz-XXXXXX";
  if (!mkdtemp(work_dir.data())) fail("mkdtemp");
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
  });
  for (int tries = 0; tries < 20 && !state->server; tries++)
    state->server = create_server(nullptr, "Fuzz", work_dir.c_str(),
                                  "application/octet-stream,application/pdf,image/jpeg,"
                                  "image/png,image/urf",
                                  unused_port());
  if (!state->server) fail("create_server");
  // Encryption on, so that requests asking to switch to TLS take that path.
  const std::string tls_dir = work_dir + "/tls";
  if (!tls_certificate_ensure(tls_dir, "localhost", time(nullptr)) || !server_use_tls(state->server, tls_dir)) {
    fprintf(stderr, "fuzz_http: cannot turn encryption on\n");
    abort();
  }
  state->server->stall_ms = kWaitMs;
  // Two printers: "/" and unknown paths fall back to the first, and a
  // request may name either.
  if (register_dnsservice(state->server, "Fuzz One", "5b0e6f2a-1c3d-4e5f-8a9b-000000000001",
                          "ipp/print/fuzz-1", "Lab", "HP", "LaserJet", "", 1, 1, 3,
                          "_ipp._tcp,_universal") != 1 ||
      register_dnsservice(state->server, "Fuzz Two", "5b0e6f2a-1c3d-4e5f-8a9b-000000000002",
                          "ipp/print/fuzz-2", "Lab", "Canon", "Pixma", "", 0, 0, 1,
                          "_ipp._tcp") != 1) {
    fprintf(stderr, "fuzz_http: cannot publish the printers\n");
    abort();
  }

  state->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) fail("socket");
  set_buffer(state->listener, SO_RCVBUF, SO_RCVBUFFORCE);  // inherited by accepted sockets
  set_buffer(state->listener, SO_SNDBUF, SO_SNDBUFFORCE);
  state->address.sin_family = AF_INET;
  state->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(state->address);
  if (bind(state->listener, reinterpret_cast<sockaddr *>(&state->address),
           sizeof(state->address)) != 0 ||
      getsockname(state->listener, reinterpret_cast<sockaddr *>(&state->address), &len) != 0 ||
      listen(state->listener, 4) != 0)
    fail("listen");
  return state;
}

// A connected client socket.  The connection is made without blocking, so
// that a signal (the fuzzer's timer) cannot leave it half made.
int connect_to(const sockaddr_in &address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket");
  set_buffer(fd, SO_SNDBUF, SO_SNDBUFFORCE);
  set_buffer(fd, SO_RCVBUF, SO_RCVBUFFORCE);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS) fail("connect");
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, 10000)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t len = sizeof(error);
    if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      errno = error ? error : ETIMEDOUT;
      fail("connect");
    }
  }
  // Blocking from here on, for the reading thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Sends the input in full (it fits the buffers) without ever blocking.
void send_input(int fd, const uint8_t *data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // buffers full: the rest is dropped
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
}

// Reads until the server closes its end; keeps the bytes when asked to.
void drain(int fd, std::string *kept) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      if (kept) kept->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace

// Undefined behaviour ends the run like a crash, with the stack, unless
// UBSAN_OPTIONS says otherwise.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz_state *state = setup();
  static const bool show = getenv("HALCYRA_FUZZ_SHOW") != nullptr;
  if (size > kMaxInput) size = kMaxInput;

  int fd = connect_to(state->address);
  send_input(fd, data, size);

  // The fuzzer's timer signal may cut the accept short; the connection
  // then still waits in the backlog.
  client_record *client = nullptr;
  for (int tries = 0; !client && tries < 5; tries++)
    client = create_client(state->server, state->listener);
  if (!client) fail("create_client");
  std::string answer;
  std::thread reader(drain, fd, show ? &answer : nullptr);
  while (client_wait(client, kWaitMs) && process_http(client)) {
  }
  delete_client(client);  // closes the server's end, which ends the reader
  reader.join();
  close(fd);
  if (show) {
    fprintf(stderr, "---- answer (%zu bytes)\n", answer.size());
    fwrite(answer.data(), 1, answer.size(), stderr);
    fprintf(stderr, "\n----\n");
  }
  return 0;
}
