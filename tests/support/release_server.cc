/*
 * Makes one signed release per build tree and serves folders like it over loopback HTTP.
 * made_release runs openssl and scripts/make-release under a file lock and keeps the result for
 * the process; serve_release_in then prepares a test's folder from it. ReleaseServer opens its
 * socket in the constructor and starts one thread, which polls, accepts and answers connections
 * one after another. The test and that thread share the request heads under lock_, and the stop
 * flag and endless counters as atomics. The destructor joins the thread before closing the
 * listening socket, which the thread polls until then.
 */
#include "tests/support/release_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace testutil {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string shell_out(const std::vector<std::string> &argv) {
  RunResult r = run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.out;
}

// send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung up into
// a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string &data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const MadeRelease &made_release() {
  static MadeRelease made;
  // A non-empty folder marks the cached release as filled, so later calls skip the lock and the
  // key commands.
  if (!made.folder.empty()) return made;
  std::string base = std::string(HALCYRA_BIN_DIR) + "/../test-artefacts/updater-release";
  std::filesystem::create_directories(base);
  int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  flock(lock, LOCK_EX);
  // Made again when the program changed since.
  struct stat program {}, stamp {};
  std::string stamp_file = base + "/made";
  // Equal times count as fresh; if either file cannot be read, the release is made again.
  bool fresh = stat((std::string(HALCYRA_BIN_DIR) + "/halcyra").c_str(), &program) == 0 &&
               stat(stamp_file.c_str(), &stamp) == 0 && stamp.st_mtime >= program.st_mtime;
  MadeRelease r;
  r.folder = base + "/folder";
  r.key = base + "/key.pem";
  r.other_key = base + "/other.pem";
  if (!fresh) {
    // The old folder has to go first: the version is later read from the name of the directory
    // found in it, and a leftover one could be picked instead.
    std::filesystem::remove_all(r.folder);
    std::filesystem::remove(stamp_file);
    shell_out({"openssl", "genpkey", "-algorithm", "ed25519", "-out", r.key});
    shell_out({"openssl", "genpkey", "-algorithm", "ed25519", "-out", r.other_key});
    RunResult made_it = run({std::string(HALCYRA_SOURCE_DIR) + "/scripts/make-release", "--key", r.key, "--folder",
                             r.folder, "--url", kReleaseAddress, "--build", std::string(HALCYRA_BIN_DIR) + "/..",
                             "--no-build", "--notes", "Faster start>Fewer crashes"},
                            nullptr, 300);
    EXPECT_EQ(made_it.status, 0) << made_it.out << made_it.err;
    // The stamp is written last and only on success, so a failed or interrupted run is repeated by
    // the next caller.
    if (made_it.status == 0) write_file(stamp_file, "");
  }
  std::string make_release = std::string(HALCYRA_SOURCE_DIR) + "/scripts/make-release";
  // Only the PEM files persist between processes, so the public halves are derived again even when
  // the release is fresh.
  r.public_key = trimmed(shell_out({make_release, "--public-key", r.key}));
  r.other_public = trimmed(shell_out({make_release, "--public-key", r.other_key}));
  flock(lock, LOCK_UN);
  close(lock);
  for (const auto &entry : std::filesystem::directory_iterator(r.folder)) {
    if (entry.is_directory()) r.version = entry.path().filename().string();
  }
  EXPECT_FALSE(r.version.empty()) << "no release in " << r.folder;
  made = r;
  return made;
}

std::string sign_file(const std::string &key, const std::string &file) {
  // With -rawin openssl signs the file's bytes themselves, not a digest made beforehand. The
  // signature passes through a file beside the input, so that folder must be writable.
  shell_out({"openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", file, "-out", file + ".signed"});
  std::string signature = read_file(file + ".signed");
  unlink((file + ".signed").c_str());
  return signature;
}

void serve_release_in(const MadeRelease &made, const std::string &folder, const std::string &address) {
  std::string info = read_file(made.folder + "/App_Update.xml");
  // Each search starts again from the beginning, so `address` must not contain kReleaseAddress or
  // the loop would not end.
  for (size_t at; (at = info.find(kReleaseAddress)) != std::string::npos;) {
    info.replace(at, strlen(kReleaseAddress), address);
  }
  write_file(folder + "/App_Update.xml", info);
  // This throws if the link already exists, so a folder takes a given version once.
  std::filesystem::create_directory_symlink(made.folder + "/" + made.version, folder + "/" + made.version);
}

ReleaseServer::ReleaseServer(const std::string &root, int port) : root_(root) {
  if (port == 0) {
    listen_fd_ = listen_loopback(16, &port_);
  } else {
    // A port given is one an earlier test server may have used just now.
    port_ = port;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ >= 0 && (setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                            bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                            listen(listen_fd_, 16) != 0)) {
      close(listen_fd_);
      listen_fd_ = -1;
    }
  }
  EXPECT_GE(listen_fd_, 0);
  // Started last, when port_ and listen_fd_ are settled. If listening failed, poll ignores the
  // descriptor -1 and the thread just idles until stop_.
  thread_ = std::thread([this] { serve(); });
}

ReleaseServer::~ReleaseServer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::string ReleaseServer::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::string> ReleaseServer::heads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return heads_;
}

void ReleaseServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit bounds how late an idle thread notices stop_.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    close(fd);
  }
}

void ReleaseServer::answer(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds apply to each wait for more bytes, not to the whole head.
    if (poll(&p, 1, 5000) <= 0) return;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
    // A TLS handshake record starts with 22.
    if (head[0] == 0x16) {
      send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  {
    // Recorded before the path is examined, so heads() also holds requests answered 404 and shows
    // mode prefixes. Handshakes and unfinished heads have returned already.
    std::lock_guard<std::mutex> hold(lock_);
    heads_.push_back(head);
  }
  // For "GET /cut/a.bin HTTP/1.1" start is 4 and the path "/cut/a.bin"; the loop below leaves mode
  // "/cut" and path "/a.bin".
  size_t start = head.find(' ') + 1;
  std::string path = head.substr(start, head.find(' ', start) - start);
  std::string mode;
  for (const char *m : {"/nolength", "/cut", "/stall", "/slow", "/endless"}) {
    if (path.rfind(std::string(m) + "/", 0) == 0) {
      mode = m;
      path = path.substr(mode.size());
    }
  }
  std::string file = root_ + path;
  // is_regular_file follows links, which the version link made by serve_release_in relies on.
  if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found");
    return;
  }
  std::string body = read_file(file);
  if (mode == "/nolength") {
    send_all(fd, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body);
  } else if (mode == "/cut") {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body.substr(0, body.size() / 2));
  } else if (mode == "/stall") {
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body.substr(0, body.size() / 2))) {
      return;
    }
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  } else if (mode == "/endless") {
    endless_sent_ = 0;
    endless_left_ = false;
    // An empty body would never raise endless_sent_, and the loop below would not reach its bound.
    if (body.empty() || !send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    // The bound is checked between whole bodies, so it can be overshot: a 10 MiB file goes out
    // seven times, 70 MiB against 64.
    while (endless_sent_ < kEndlessBound && !stop_) {
      if (!send_all(fd, body)) {
        endless_left_ = true;
        return;
      }
      endless_sent_ += static_cast<int64_t>(body.size());
    }
  } else if (mode == "/slow") {
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n")) {
      return;
    }
    // 25000 bytes go out as 10240, 10240 and 4520; checking stop_ between pieces keeps the
    // destructor from waiting for the rest.
    for (size_t at = 0; at < body.size() && !stop_; at += 10240) {
      if (!send_all(fd, body.substr(at, 10240))) return;
      usleep(10000);
    }
  } else {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
  }
}

}  // namespace testutil
