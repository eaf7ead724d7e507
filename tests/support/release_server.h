// The updater's side of the network in tests: a release folder made by
// scripts/make-release (shared by the tests of a build, made once), and a
// small HTTP server on 127.0.0.1 that serves a folder and can misbehave on
// request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// A release made by scripts/make-release with a test key made by openssl:
// made once per build of `halcyra` (under a lock, so tests running at once
// share it), with the release address kReleaseAddress.
struct MadeRelease {
  std::string folder;        // the release folder
  std::string key;           // the private key it is signed with (PEM)
  std::string public_key;    // its public half, base64 of the 32 raw bytes
  std::string other_key;     // another private key
  std::string other_public;  // and its public half
  std::string version;       // the release's version (the build's)
};
inline constexpr const char *kReleaseAddress = "http://release.halcyra.test/";
// Where an endless answer gives up on a client that never stops reading.
inline constexpr int64_t kEndlessBound = int64_t{64} << 20;

// Makes the release when needed; fails the calling test when it cannot.
const MadeRelease &made_release();

// The signature (64 raw bytes) of `file` with the private key `key`.
std::string sign_file(const std::string &key, const std::string &file);

// Serves the files of `root` over HTTP on 127.0.0.1.  A request path may
// start with a mode:
//   /nolength/PATH  the file without a Content-Length (the end of the body
//                   is the end of the connection)
//   /cut/PATH       the file's full length announced, half of it sent, then
//                   the connection closed
//   /stall/PATH     the file's full length announced, half of it sent, then
//                   nothing more until the client has gone
//   /slow/PATH      the file's full length announced, then 10240 bytes
//                   every 10 ms (about 1 MB/s) until it is all sent or the
//                   client has gone
//   /endless/PATH   no length, then the file over and over until the client
//                   has gone (or, should it never go, kEndlessBound bytes)
// A missing file is 404.  A TLS handshake is answered 400, as a plain http
// server answers one.  Every request's head is kept.
class ReleaseServer {
 public:
  // On `port` of 127.0.0.1 (0: one the system chooses).
  explicit ReleaseServer(const std::string &root, int port = 0);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer &) = delete;
  ReleaseServer &operator=(const ReleaseServer &) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string address() const;
  std::vector<std::string> heads() const;
  // The last endless answer: the bytes of body sent, and whether the client
  // went away before kEndlessBound.
  int64_t endless_sent() const { return endless_sent_; }
  bool endless_left() const { return endless_left_; }

 private:
  void serve();
  void answer(int fd);

  std::string root_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> endless_sent_{0};
  std::atomic<bool> endless_left_{false};
  mutable std::mutex lock_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Writes the release information of `made` into `folder` with its
// addresses moved to `address`, and a link to the version's files, so
// that a ReleaseServer of `folder` serves the release.
void serve_release_in(const MadeRelease &made, const std::string &folder, const std::string &address);

}  // namespace testutil
