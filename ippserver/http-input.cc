// The read side of a connection: our own buffer over the socket, lines and
// bytes with a stall time-out, a deadline and a minimum rate; and writing
// with a stall time-out.  Requests and fetched documents both come through
// here, so every byte of their framing is seen as it was sent.
#include <netinet/in.h>
#include <netinet/tcp.h>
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

bool socket_wait(int fd, short events, int timeout_ms) {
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

namespace {

// Closes the rate window that has run its length: too_slow when fewer
// bytes came in it than the minimum rate asks for, else a new window
// starts.
input_status check_rate(http_input *in, const io_limits &limits, int64_t now) {
  if (limits.min_rate <= 0 || now < in->rate_from_ms + limits.rate_window_ms) return input_status::ok;
  if (in->rate_bytes * 1000 < static_cast<uint64_t>(limits.min_rate) * static_cast<uint64_t>(now - in->rate_from_ms))
    return input_status::too_slow;
  in->rate_from_ms = now;
  in->rate_bytes = 0;
  return input_status::ok;
}

// Waits until the socket has bytes (or an end) to read, within the stall
// time, the deadline and the minimum rate.
input_status await_input(http_input *in, const io_limits &limits) {
  int64_t stall_end = monotonic_ms() + limits.stall_ms;
  for (;;) {
    int64_t now = monotonic_ms();
    input_status rate = check_rate(in, limits, now);
    if (rate != input_status::ok) return rate;
    int64_t end = stall_end;
    if (limits.deadline_ms) end = std::min(end, limits.deadline_ms);
    if (end <= now) return input_status::timed_out;
    int64_t wake = end;
    if (limits.min_rate > 0) wake = std::min(wake, in->rate_from_ms + limits.rate_window_ms);  // its check
    if (socket_wait(in->fd, POLLIN, static_cast<int>(std::max<int64_t>(wake - now, 0)))) return input_status::ok;
    if (errno != ETIMEDOUT) return input_status::failed;
  }
}

// Counts received bytes towards the rate window once it has begun.
void count_received(http_input *in, size_t n) {
  if (monotonic_ms() >= in->rate_from_ms) in->rate_bytes += n;
}

// Receives through the connection's TLS: its layer may hold decrypted
// bytes already, so it is asked before the socket is waited for.
input_status receive_tls(http_input *in, char *out, size_t n, const io_limits &limits, size_t *got) {
  for (;;) {
    int why = 0;
    switch (tls_read(in->tls, out, n, got, &why)) {
      case tls_io::done:
        count_received(in, *got);
        return input_status::ok;
      case tls_io::closed: return input_status::closed;
      case tls_io::failed: return input_status::failed;
      case tls_io::want_write:
        if (!socket_wait(in->fd, POLLOUT, limits.stall_ms))
          return errno == ETIMEDOUT ? input_status::timed_out : input_status::failed;
        break;
      case tls_io::want_read: {
        input_status status = await_input(in, limits);
        if (status != input_status::ok) return status;
        break;
      }
    }
  }
}

// Receives into `out` once bytes are there; ok with *got > 0, or why not.
input_status receive(http_input *in, char *out, size_t n, const io_limits &limits, size_t *got) {
  if (in->tls) return receive_tls(in, out, n, limits, got);
  for (;;) {
    input_status status = await_input(in, limits);
    if (status != input_status::ok) return status;
    ssize_t r = recv(in->fd, out, n, MSG_DONTWAIT);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      count_received(in, *got);
      return input_status::ok;
    }
    if (r == 0) return input_status::closed;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return input_status::failed;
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
  size_t got = 0;
  input_status status = receive(in, in->buf.data() + in->end, in->buf.size() - in->end, limits, &got);
  if (status == input_status::ok) in->end += got;
  return status;
}

}  // namespace

void input_measure_rate(http_input *in, int64_t from_ms) {
  in->rate_from_ms = from_ms;
  in->rate_bytes = 0;
}

input_status input_wait(http_input *in, int timeout_ms) {
  if (in->pos < in->end || tls_pending(in->tls)) return input_status::ok;
  if (!socket_wait(in->fd, POLLIN, timeout_ms))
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
      size_t got = 0;
      *status = receive(in, out, n, limits, &got);
      return got;
    }
    if ((*status = fill(in, limits)) != input_status::ok) return 0;
  }
  size_t take = std::min(n, in->end - in->pos);
  memcpy(out, in->buf.data() + in->pos, take);
  in->pos += take;
  return take;
}

namespace {

bool write_tls(const http_input *out, const char *data, size_t n, int stall_ms) {
  while (n > 0) {
    size_t sent = 0;
    int why = 0;
    switch (tls_write(out->tls, data, n, &sent, &why)) {
      case tls_io::done:
        data += sent;
        n -= sent;
        break;
      case tls_io::want_write:
        if (!socket_wait(out->fd, POLLOUT, stall_ms)) return false;
        break;
      case tls_io::want_read:
        if (!socket_wait(out->fd, POLLIN, stall_ms)) return false;
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool output_write(const http_input *out, const char *data, size_t n, int stall_ms) {
  if (out->tls) return write_tls(out, data, n, stall_ms);
  const int fd = out->fd;
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && socket_wait(fd, POLLOUT, stall_ms))
      continue;
    return false;
  }
  return true;
}

void output_cork(int fd, bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof(value)) != 0)
    IPPSERVER_DEBUG("Unable to set TCP_CORK: %s\n", strerror(errno));
}
