/*
 * Lets one process per folder hold a lock and serve requests over a Unix socket, and lets other
 * processes send it one. The serving side goes through instance_lock, instance_listen, then
 * instance_take and instance_read_request for each connection, and ends with instance_answer,
 * which closes it. The calling side is instance_call, which does the whole exchange in one go. The
 * server works against a single deadline per exchange (ready_by, read_by, write_by), while the
 * caller uses blocking reads and writes with socket timeouts. Descriptors are owned by hand, so
 * each path must close its connection exactly once.
 */
#include "platform/desktop/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'H', 'X', 'C', '1'};

// Reads errno, so call it right after the failure, before close or unlink can overwrite the value.
std::string system_error(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + strerror(errno);
}

// A socket address for a path of any length: a path longer than sun_path
// is reached through its folder's descriptor (/proc/self/fd/N/leaf).
struct socket_address {
  sockaddr_un addr{};
  socklen_t length = 0;
  // Must stay open until bind or connect is done, since a shortened address leads through this
  // descriptor. The destructor closes it, so keep the object alive across that call.
  int folder_fd = -1;

  socket_address() = default;
  // A copy would close the same descriptor a second time.
  socket_address(const socket_address &) = delete;
  socket_address &operator=(const socket_address &) = delete;
  ~socket_address() {
    if (folder_fd >= 0) close(folder_fd);
  }

  bool set(const std::string &path, std::string *error) {
    addr.sun_family = AF_UNIX;
    std::string target = path;
    // Equality counts as too long because the ending NUL needs a place as well: where sun_path has
    // 108 bytes, a path of 107 still fits.
    if (path.size() >= sizeof(addr.sun_path)) {
      size_t slash = path.rfind('/');
      std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      // O_PATH is enough to name the folder and needs no read permission on it.
      folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_fd < 0) {
        *error = system_error("cannot open the folder", folder);
        return false;
      }
      // With descriptor 5 and the leaf "HXAppMainClass.socket" the target is 37 characters,
      // however deep the folder lies. Without a slash in the path, slash + 1 wraps to 0 and the
      // whole path is the leaf.
      target = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + path.substr(slash + 1);
      if (target.size() >= sizeof(addr.sun_path)) {
        *error = "socket name too long: " + path;
        return false;
      }
    }
    memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
  }
};

// Loops because a stream may deliver fewer bytes than asked for. The time limit of set_timeouts
// applies to each recv, not to the whole read.
bool read_full(int fd, void *buffer, size_t size) {
  auto *at = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t n = recv(fd, at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // closed, timed out or failed
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_full(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE would by default
    // end the process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

enum wait_end { WAIT_READY, WAIT_LATE, WAIT_FAILED };

// Waits until `fd` is ready for `events` or the deadline passes.
wait_end ready_by(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of counting as late. The rest is
    // computed anew on each pass, which keeps interruptions from extending the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return WAIT_LATE;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // Also reached when the peer hung up or the socket failed; the recv or send that follows finds
    // out which.
    if (n > 0) return WAIT_READY;
    if (n < 0 && errno != EINTR) return WAIT_FAILED;
  }
}

enum read_end { READ_DONE, READ_CLOSED, READ_LATE, READ_FAILED };

// Reads exactly `size` bytes before the deadline, however they trickle in.
read_end read_by(int fd, void *buffer, size_t size, Clock::time_point deadline) {
  auto *at = static_cast<char *>(buffer);
  while (size > 0) {
    switch (ready_by(fd, POLLIN, deadline)) {
      case WAIT_READY: break;
      case WAIT_LATE: return READ_LATE;
      case WAIT_FAILED: return READ_FAILED;
    }
    // MSG_DONTWAIT keeps a readiness that proves false from blocking past the deadline; the loop
    // then waits again.
    ssize_t n = recv(fd, at, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n == 0) return READ_CLOSED;
    if (n < 0) return READ_FAILED;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return READ_DONE;
}

// Writes all of `data` before the deadline.
bool write_by(int fd, const std::string &data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    if (ready_by(fd, POLLOUT, deadline) != WAIT_READY) return false;
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// 5000 gives "5 s", 1500 gives "1500 ms".
std::string duration_text(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Most significant byte first, whatever the machine's own order: 300 becomes 00 00 01 2C.
void put_u32(std::string *out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The bytes are widened to unsigned before shifting, so a high bit in the first one cannot run
// into the sign of an int.
uint32_t get_u32(const unsigned char *in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

// A value of 0 means no timeout at all to the socket, not an immediate one.
void set_timeouts(int fd, int milliseconds) {
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// The arguments of a request payload: NUL-ended texts, at least one.
bool split_arguments(const std::string &payload, std::vector<std::string> *args) {
  // This check also guarantees that each find below succeeds. "a\0b\0" gives two arguments, a
  // single NUL gives one empty argument, and "a" without its NUL is refused.
  if (payload.empty() || payload.back() != '\0') return false;
  for (size_t start = 0; start < payload.size();) {
    size_t end = payload.find('\0', start);
    args->push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Answers a refused caller and closes the connection.
instance_accept_result refuse(int fd, const std::string &why, std::string *error) {
  instance_refuse(fd, why);
  *error = why;
  return INSTANCE_REJECTED;
}

}  // namespace

instance_paths instance_paths_for(const std::string &folder) {
  return {folder + "HXAppMainClass.lock", folder + "HXAppMainClass.socket"};
}

instance_lock_result instance_lock(const std::string &lock_file, int *fd, std::string *error) {
  // O_CLOEXEC matters for the lock: a started program inheriting the descriptor would keep it held
  // after this process has ended.
  int file = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) {
    *error = system_error("cannot open the lock file", lock_file);
    return INSTANCE_LOCK_FAILED;
  }
  while (flock(file, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Noted before close, which may change errno.
    bool held = errno == EWOULDBLOCK;
    if (!held) *error = system_error("cannot lock", lock_file);
    close(file);
    return held ? INSTANCE_LOCK_HELD_ELSEWHERE : INSTANCE_LOCK_FAILED;
  }
  *fd = file;
  return INSTANCE_LOCK_TAKEN;
}

int instance_listen(const std::string &socket_file, std::string *error) {
  // Declared for the whole function, so the folder descriptor behind a long path is still open at
  // bind.
  socket_address address;
  if (!address.set(socket_file, error)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = system_error("cannot make a socket for", socket_file);
    return -1;
  }
  // The caller holds the lock, so a socket file here is a dead instance's.
  if (unlink(socket_file.c_str()) != 0 && errno != ENOENT) {
    *error = system_error("cannot remove the stale socket", socket_file);
    close(fd);
    return -1;
  }
  // Between bind and chmod the file has the umask's mode; the peer check
  // in instance_accept still keeps other users out.
  if (bind(fd, reinterpret_cast<sockaddr *>(&address.addr), address.length) != 0 ||
      chmod(socket_file.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    *error = system_error("cannot listen on", socket_file);
    close(fd);
    unlink(socket_file.c_str());
    return -1;
  }
  return fd;
}

bool instance_listening(const std::string &socket_file) {
  socket_address address;
  std::string error;
  if (!address.set(socket_file, &error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The system completes a connect as soon as there is room in the listen queue, so an instance
  // too busy to accept still counts as listening.
  bool listening = connect(fd, reinterpret_cast<sockaddr *>(&address.addr), address.length) == 0;
  close(fd);
  return listening;
}

void instance_unlink(const std::string &socket_file) { unlink(socket_file.c_str()); }

// A signal or a caller that gave up while queued is no failure of the listening socket, so the
// wait goes on.
instance_accept_result instance_take(int listen_fd, int *fd, std::string *error) {
  do {
    *fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (*fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (*fd < 0) {
    *error = std::string("cannot accept a connection: ") + strerror(errno);
    return INSTANCE_ACCEPT_FAILED;
  }
  return INSTANCE_ACCEPTED;
}

// Takes over fd: on INSTANCE_ACCEPTED it passes to request->fd, on any other result it is already
// closed and *request is untouched.
instance_accept_result instance_read_request(int fd, instance_request *request, std::string *error,
                                             int deadline_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  // The system reports these credentials itself, so the caller's identity does not depend on
  // anything it sends.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0)
    return refuse(fd, std::string("cannot tell who is calling: ") + strerror(errno), error);
  if (peer.uid != geteuid() && peer.uid != 0)
    return refuse(fd, "permission denied: user " + std::to_string(peer.uid) + " may not command this instance",
                  error);

  const std::string late = "no complete request received within " + duration_text(deadline_ms);
  unsigned char head[8];
  // The first byte is read alone to tell a presence check, which hangs up without sending, from a
  // request that breaks off midway.
  switch (read_by(fd, head, 1, deadline)) {
    case READ_DONE: break;
    case READ_CLOSED: close(fd); return INSTANCE_PROBED;
    case READ_LATE: return refuse(fd, late, error);
    case READ_FAILED: return refuse(fd, "no request received", error);
  }
  switch (read_by(fd, head + 1, sizeof(head) - 1, deadline)) {
    case READ_DONE: break;
    case READ_LATE: return refuse(fd, late, error);
    default: return refuse(fd, "no request received", error);
  }
  if (memcmp(head, kMagic, sizeof(kMagic)) != 0) return refuse(fd, "not a request of this program", error);
  uint32_t length = get_u32(head + 4);
  // Checked before the payload is allocated, so a header announcing gigabytes costs no memory.
  if (length > kInstanceRequestLimit)
    return refuse(fd, "request too long (" + std::to_string(length) + " bytes, at most " +
                          std::to_string(kInstanceRequestLimit) + ")",
                  error);
  std::string payload(length, '\0');
  // A length of 0 reads nothing and succeeds; split_arguments then refuses the empty payload.
  switch (read_by(fd, payload.data(), length, deadline)) {
    case READ_DONE: break;
    case READ_LATE: return refuse(fd, late, error);
    default: return refuse(fd, "request cut short", error);
  }
  std::vector<std::string> args;
  if (!split_arguments(payload, &args)) return refuse(fd, "malformed request", error);

  request->fd = fd;
  request->peer_uid = peer.uid;
  request->args = std::move(args);
  return INSTANCE_ACCEPTED;
}

instance_accept_result instance_accept(int listen_fd, instance_request *request, std::string *error,
                                       int deadline_ms) {
  int fd = -1;
  instance_accept_result taken = instance_take(listen_fd, &fd, error);
  // If nothing was taken there is no connection to read or close, and the result is passed on.
  return taken == INSTANCE_ACCEPTED ? instance_read_request(fd, request, error, deadline_ms) : taken;
}

// Wraps the descriptor in a temporary request so that instance_answer does the sending and
// closing. It may therefore block for up to kInstanceAnswerMs.
void instance_refuse(int fd, const std::string &why) {
  instance_request refused;
  refused.fd = fd;
  instance_answer(&refused, kInstanceBadRequest, why);
}

bool instance_answer(instance_request *request, int status, const std::string &text, int deadline_ms) {
  // A request already answered has fd -1, so a second answer sends nothing and cannot close a
  // descriptor number reused since.
  if (request->fd < 0) return false;
  size_t size = std::min(text.size(), kInstanceReplyLimit);
  std::string reply(kMagic, sizeof(kMagic));
  // Only the low byte travels: 2 arrives as 2, but 256 would arrive as 0.
  reply.push_back(static_cast<char>(status & 0xFF));
  put_u32(&reply, static_cast<uint32_t>(size));
  reply.append(text, 0, size);
  // True means the system took all the bytes, not that the caller has read them.
  bool sent = write_by(request->fd, reply, Clock::now() + std::chrono::milliseconds(deadline_ms));
  close(request->fd);
  request->fd = -1;
  return sent;
}

instance_call_result instance_call(const std::string &socket_file, const std::vector<std::string> &args,
                                   int timeout_seconds, int *status, std::string *text, std::string *error) {
  std::string payload;
  for (const auto &arg : args) {
    // NUL separates the arguments on the wire, so one inside an argument would split it in two.
    if (arg.find('\0') != std::string::npos) {
      *error = "an argument holds a NUL byte";
      return INSTANCE_CALL_FAILED;
    }
    payload += arg;
    payload.push_back('\0');
  }
  // Only an empty list gives an empty payload; a single empty argument still adds its NUL. The
  // list {"probe"} makes 6 bytes, and 14 with the header.
  if (payload.empty() || payload.size() > kInstanceRequestLimit) {
    *error = payload.empty() ? "empty request" : "request too long";
    return INSTANCE_CALL_FAILED;
  }

  socket_address address;
  if (!address.set(socket_file, error)) return INSTANCE_CALL_FAILED;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = system_error("cannot make a socket for", socket_file);
    return INSTANCE_CALL_FAILED;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&address.addr), address.length) != 0) {
    // A missing file or one nobody listens on is an ordinary outcome, reported without setting
    // *error.
    bool nobody = errno == ENOENT || errno == ECONNREFUSED;
    if (!nobody) *error = system_error("cannot connect to", socket_file);
    close(fd);
    return nobody ? INSTANCE_CALL_NO_INSTANCE : INSTANCE_CALL_FAILED;
  }
  set_timeouts(fd, timeout_seconds * 1000);

  std::string request(kMagic, sizeof(kMagic));
  put_u32(&request, static_cast<uint32_t>(payload.size()));
  request += payload;
  // Four bytes of magic, one of status at index 4, and the length from index 5.
  unsigned char head[9];
  instance_call_result result = INSTANCE_CALL_FAILED;
  // A refused caller may find the answer waiting and its request unsent.
  bool sent = write_full(fd, request);
  // Kept because read_full may overwrite errno before the failed send is reported.
  int send_errno = errno;
  if (!read_full(fd, head, sizeof(head))) {
    errno = send_errno;
    *error = !sent ? system_error("cannot send the request to", socket_file)
                   : "no answer from the running instance (it quit, or took longer than " +
                         std::to_string(timeout_seconds) + " s)";
  } else if (memcmp(head, kMagic, sizeof(kMagic)) != 0 || get_u32(head + 5) > kInstanceReplyLimit) {
    *error = "the running instance gave a malformed answer";
  } else {
    // The length was checked against kInstanceReplyLimit above, which bounds this allocation.
    std::string reply(get_u32(head + 5), '\0');
    if (!read_full(fd, reply.data(), reply.size())) {
      *error = "the running instance's answer was cut short";
    } else {
      *status = head[4];
      *text = std::move(reply);
      result = INSTANCE_CALL_ANSWERED;
    }
  }
  // The branches above all meet here, so the connection is closed once whatever the outcome.
  close(fd);
  return result;
}
