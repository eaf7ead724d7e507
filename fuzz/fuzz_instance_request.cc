// libFuzzer target: a request on the control channel, as the running
// instance reads it (instance_read_request) and then checks a `printers`
// command's words (check_printers_usage).  Each input is the byte stream
// of one caller: it is written into one end of a socket pair, whose
// sending side is then closed, and the instance's reader takes the other
// end, so its wire parsing runs unchanged.  A request it accepts is
// answered, one it refuses has been answered already; answers are dropped
// with the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/printers-command.h"
#include "diagnostics/diagnostics.h"
#include "platform/desktop/instance.h"

namespace {

// The longest request the reader takes, its head, and a little over: the
// whole input must fit in the socket's buffer, as it is sent before the
// reader reads anything.
constexpr size_t kMaxInput = kInstanceRequestLimit + 64;
constexpr int kSocketBuffer = 512 * 1024;

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_instance_request: %s: %s\n", what, strerror(errno));
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool logging = [] {
    log_set_path("/dev/null");
    return true;
  }();
  (void)logging;
  if (size > kMaxInput) size = kMaxInput;

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
  int caller = ends[0], instance = ends[1];
  setsockopt(caller, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  setsockopt(instance, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(caller, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("send");  // the buffer took less than the whole input
    sent += static_cast<size_t>(n);
  }
  shutdown(caller, SHUT_WR);

  // Everything has arrived, so no wait reaches the deadline unless the
  // reader waits for bytes that cannot come.
  instance_request request;
  std::string error;
  switch (instance_read_request(instance, &request, &error, 2000)) {
    case INSTANCE_ACCEPTED: {
      if (request.args.empty()) abort();  // the reader promises one at least
      std::string why;
      bool usable = check_printers_usage(request.args, &why);
      if (usable == !why.empty()) abort();  // a refusal says why, a command nothing
      instance_answer(&request, usable ? 0 : 2, why);
      break;
    }
    case INSTANCE_REJECTED:
      if (error.find("within") != std::string::npos) abort();  // waited for nothing
      break;
    default:
      break;
  }
  close(caller);
  return 0;
}
