// One running instance per program folder, and the local channel through
// which commands reach it.
//
// The instance holds an exclusive lock (flock) on "HXAppMainClass.lock" in
// the program folder for its whole life and listens on the Unix-domain
// socket "HXAppMainClass.socket" beside it, mode 0600.  The lock, not the
// socket, tells whether an instance runs: a socket file left behind by a
// dead instance is stale, and the next instance replaces it.  The lock is
// released by the system when its holder ends, however it ends.
//
// Wire form (integers big-endian, one exchange per connection):
//   request: "HXC1", u32 length, then `length` bytes: the arguments, each
//            ended by a NUL byte;
//   reply:   "HXC1", u8 status, u32 length, then `length` bytes of text.
// Both are bounded (kInstanceRequestLimit, kInstanceReplyLimit).
//
// Besides the `printers` commands, two requests of one word each:
//   kInstanceWakeRequest  sent by a second start of the program, which then
//                         ends: the window shows itself and comes to the
//                         front (status 0, no text), a running instance
//                         without a window answers status 1 and says so;
//   kInstanceProbeRequest the presence probe: answered with status 0 and
//                         the text kInstanceProbeAnswer, nothing else done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr size_t kInstanceRequestLimit = 64 * 1024;
inline constexpr size_t kInstanceReplyLimit = 1024 * 1024;

inline constexpr const char *kInstanceWakeRequest = "wake-33829";
inline constexpr const char *kInstanceProbeRequest = "probe";
inline constexpr const char *kInstanceProbeAnswer = "0x534B0000";

// The status answered to a request that could not be read or was refused.
inline constexpr int kInstanceBadRequest = 2;

struct instance_paths {
  std::string lock_file;
  std::string socket_file;
};

// The lock file and the socket in `folder` (which ends with "/").
instance_paths instance_paths_for(const std::string &folder);

enum instance_lock_result {
  INSTANCE_LOCK_TAKEN,         // *fd holds the lock until it is closed
  INSTANCE_LOCK_HELD_ELSEWHERE, // another open of the file holds it
  INSTANCE_LOCK_FAILED,        // the file could not be opened or locked; see *error
};

// Opens (creating it, mode 0600) the lock file and takes its lock without
// waiting.
instance_lock_result instance_lock(const std::string &lock_file, int *fd, std::string *error);

// Binds and listens on the socket, mode 0600.  An existing socket file is
// removed first as stale: call this only while holding the lock.  Returns
// the listening descriptor, or -1 with *error set.
int instance_listen(const std::string &socket_file, std::string *error);

// Whether an instance listens on the socket: connects and hangs up.
bool instance_listening(const std::string &socket_file);

// Removes the socket file (the instance is going away).
void instance_unlink(const std::string &socket_file);

struct instance_request {
  int fd = -1;           // the connection the answer goes to
  unsigned peer_uid = 0;  // the caller's user id
  std::vector<std::string> args;
};

enum instance_accept_result {
  INSTANCE_ACCEPTED,       // *request holds a caller's arguments; answer it
  INSTANCE_REJECTED,       // a caller was refused and told why (*error says it too)
  INSTANCE_PROBED,         // a caller connected and hung up without a word (instance_listening)
  INSTANCE_ACCEPT_FAILED,  // the listening socket failed; see *error
};

// The whole time a caller has to send its request, and the instance to
// send its answer: a deadline for the exchange, not for each read, so a
// caller that trickles its bytes is cut off all the same.
inline constexpr int kInstanceRequestMs = 5000;
inline constexpr int kInstanceAnswerMs = 5000;

// Waits for one connection: *fd is the caller's, to be read with
// instance_read_request.
instance_accept_result instance_take(int listen_fd, int *fd, std::string *error);

// Reads the request of a connection taken with instance_take.  Only a
// caller of the same user id, or root, is served; a caller whose request is
// not complete within `deadline_ms`, a malformed request or one longer than
// kInstanceRequestLimit is answered with kInstanceBadRequest and closed.
instance_accept_result instance_read_request(int fd, instance_request *request, std::string *error,
                                             int deadline_ms = kInstanceRequestMs);

// instance_take, then instance_read_request.
instance_accept_result instance_accept(int listen_fd, instance_request *request, std::string *error,
                                       int deadline_ms = kInstanceRequestMs);

// Answers a caller that is not served (the instance is busy) and closes
// the connection.
void instance_refuse(int fd, const std::string &why);

// Sends the answer (text cut to kInstanceReplyLimit) within `deadline_ms`
// and closes the connection.  False when the caller went away or did not
// take the answer in time.
bool instance_answer(instance_request *request, int status, const std::string &text,
                     int deadline_ms = kInstanceAnswerMs);

enum instance_call_result {
  INSTANCE_CALL_ANSWERED,     // *status and *text hold the answer
  INSTANCE_CALL_NO_INSTANCE,  // nothing listens on the socket (missing or refused)
  INSTANCE_CALL_FAILED,       // see *error
};

// Sends the arguments to the instance and waits up to `timeout_seconds`
// for its answer.
instance_call_result instance_call(const std::string &socket_file, const std::vector<std::string> &args,
                                   int timeout_seconds, int *status, std::string *text, std::string *error);
