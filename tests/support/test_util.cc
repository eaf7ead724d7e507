/*
 * Gives tests temporary folders, scoped environment variables, whole-file access, child processes
 * and sample documents. TempDir and ScopedEnv undo in their destructors what their constructors
 * did. run() forks the program and serves its three pipes from one poll loop until both outputs
 * end or the time is up, then collects the exit status; pwg_sample goes through it. pdf_of builds
 * its file purely in memory, and pdf_stream supplies stream objects for it.
 */
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/halcyra-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy ending in a null byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  const char *old = getenv(name);
  // Kept apart from old_ because a variable set to "" must come back as "", not be unset.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string read_file(const std::string &path) {
  // A file that cannot be opened reads as "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

RunResult run(const std::vector<std::string> &argv, const std::string *input,
              int timeout_seconds) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec: a child that another thread starts meanwhile must not
  // hold these pipes open.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) return result;

  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 stay open in the new
    // program.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and buffered output inherited from the test process; 127 is
    // what shells report for a command not found.
    _exit(127);
  }
  close(in_pipe[0]);
  // While the parent held these write ends, its reads would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  std::string pending = input ? *input : std::string();
  size_t written = 0;
  if (pending.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of a large input could deadlock with a child that is itself waiting for its
    // output to be read.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }

  time_t deadline = time(nullptr) + timeout_seconds;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // poll skips negative descriptors, so finished streams drop out of the set.
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {in_pipe[1], POLLOUT, 0}};
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0) {
      // A killed child did not exit normally, so status becomes -1; output read so far is kept.
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, left * 1000) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; i++) {
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0)
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        else
          (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
      ssize_t n = write(in_pipe[1], pending.data() + written, pending.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == pending.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string pdf_of(const std::vector<std::string> &objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    // Taken before the object is appended, so it points at "1 0 obj"; the first is 9, the length
    // of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each cross-reference entry must be exactly 20 bytes, trailing space and newline included.
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string pdf_stream(const std::string &data, const std::string &dict) {
  // The length counts `data` alone, without the newline before endstream. `dict` follows the
  // number directly, so start it with a space or "/".
  return "<< /Length " + std::to_string(data.size()) + dict + " >>\nstream\n" + data + "\nendstream";
}

std::string pwg_sample(const std::string &path, const std::string &type, int dpi, const std::string &media,
                       int pages) {
  RunResult r = run({std::string(HALCYRA_BIN_DIR) + "/pwg_sample", path, type, std::to_string(dpi), media,
                     std::to_string(pages)});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

}  // namespace testutil
