// The read side of a connection: our own buffer over the socket, lines and
// bytes with a stall time-out and a deadline; and writing with a stall
// time-out.  Requests and fetched documents both come through here, so
// every byte of their framing is seen as it was sent.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ippserver/ippserver-private.h"

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// How long the next wait may last under the limits; 0 once the deadline
// has passed.
int wait_budget(const io_limits &limits) {
  if (!limits.deadline_ms) return limits.stall_ms;
  int64_t left = limits.deadline_ms - monotonic_ms();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left, limits.stall_ms));
}

// Waits for the socket to become ready for `events`; false on time-out
// (errno ETIMEDOUT) or failure.
bool wait_socket(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int ready = poll(&p, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Reads more bytes into the free end of the buffer (moving what is left to
// its start first).
input_status fill(http_input *in, const io_limits &limits) {
  if (in->pos == in->end) in->pos = in->end = 0;
  if (in->end == in->buf.size() && in->pos > 0) {
    memmove(in->buf.data(), in->buf.data() + in->pos, in->end - in->pos);
    in->end -= in->pos;
    in->pos = 0;
  }
  if (in->end == in->buf.size()) return input_status::too_long;
  for (;;) {
    int budget = wait_budget(limits);
    if (budget <= 0 || !wait_socket(in->fd, POLLIN, budget))
      return errno == ETIMEDOUT || budget <= 0 ? input_status::timed_out : input_status::failed;
    ssize_t n = recv(in->fd, in->buf.data() + in->end, in->buf.size() - in->end, MSG_DONTWAIT);
    if (n > 0) {
      in->end += static_cast<size_t>(n);
      return input_status::ok;
    }
    if (n == 0) return input_status::closed;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return input_status::failed;
  }
}

}  // namespace

input_status input_wait(http_input *in, int timeout_ms) {
  if (in->pos < in->end) return input_status::ok;
  if (!wait_socket(in->fd, POLLIN, timeout_ms))
    return errno == ETIMEDOUT ? input_status::timed_out : input_status::closed;
  char byte;
  ssize_t n = recv(in->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? input_status::ok : input_status::closed;
}

input_status input_line(http_input *in, std::string *line, size_t max, const io_limits &limits) {
  line->clear();
  size_t scanned = 0;  // bytes after pos already known to hold no LF
  for (;;) {
    const char *start = in->buf.data() + in->pos;
    size_t avail = in->end - in->pos;
    const void *lf = memchr(start + scanned, '\n', avail - scanned);
    if (lf) {
      size_t len = static_cast<size_t>(static_cast<const char *>(lf) - start);
      in->pos += len + 1;
      if (len > 0 && start[len - 1] == '\r') len--;
      if (len > max) return input_status::too_long;
      line->assign(start, len);
      return input_status::ok;
    }
    scanned = avail;
    if (avail > max + 1) return input_status::too_long;  // no CR LF can end it in time
    input_status status = fill(in, limits);
    if (status != input_status::ok) return status;
  }
}

size_t input_read(http_input *in, char *out, size_t n, const io_limits &limits,
                  input_status *status) {
  *status = input_status::ok;
  if (n == 0) return 0;
  if (in->pos == in->end) {
    // Nothing buffered: a large read goes straight to the caller.
    if (n >= in->buf.size()) {
      for (;;) {
        int budget = wait_budget(limits);
        if (budget <= 0 || !wait_socket(in->fd, POLLIN, budget)) {
          *status = errno == ETIMEDOUT || budget <= 0 ? input_status::timed_out : input_status::failed;
          return 0;
        }
        ssize_t got = recv(in->fd, out, n, MSG_DONTWAIT);
        if (got > 0) return static_cast<size_t>(got);
        if (got == 0) {
          *status = input_status::closed;
          return 0;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          *status = input_status::failed;
          return 0;
        }
      }
    }
    if ((*status = fill(in, limits)) != input_status::ok) return 0;
  }
  size_t take = std::min(n, in->end - in->pos);
  memcpy(out, in->buf.data() + in->pos, take);
  in->pos += take;
  return take;
}

bool output_write(int fd, const char *data, size_t n, int stall_ms) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_socket(fd, POLLOUT, stall_ms))
      continue;
    return false;
  }
  return true;
}
