/*
 * Finds the processes that run a given program file, ends them, and starts the program again as it
 * ran before. find_processes_running records each process's arguments, environment, folder and
 * user from /proc. That has to happen before end_processes, since the /proc entries go with the
 * process. end_processes asks with SIGTERM, waits, and then kills what is left. relaunch_detached
 * takes one of the records and forks twice, so the new program runs in its own session and not as
 * the updater's child.
 */
#include "updater/process-control.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "diagnostics/diagnostics.h"

extern char **environ;

namespace {

// Reads up to the end of the stream, as files in /proc report a size of 0. A file that cannot be
// opened gives "".
std::string read_proc_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each NUL ends a part, so "a\0\0b\0" gives "a", "" and "b": empty arguments are kept and the last
// NUL adds none.
std::vector<std::string> split_nul(const std::string &data) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string link_target(const std::string &link) {
  char buffer[4096];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  // readlink writes no ending NUL, so the length comes from its result.
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

bool alive(pid_t pid) {
  // A zombie of ours is gone for this purpose: reap it.
  waitpid(pid, nullptr, WNOHANG);
  // Any error but ESRCH, such as a missing permission, means that the process exists.
  if (kill(pid, 0) != 0) return errno != ESRCH;
  std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "12 (name) S ...". The name may itself contain ")", so the last one is
  // sought, and the state letter stands two places after it.
  size_t close_paren = stat.rfind(')');
  return !(close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z');
}

// Looks every 20 ms until all are gone or `ms` has passed. The look comes before the time check,
// so even 0 ms checks once.
bool wait_gone(const std::vector<ProcessLaunch> &processes, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    bool any = false;
    for (const auto &p : processes) any = any || alive(p.pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<ProcessLaunch> find_processes_running(const std::string &path) {
  std::error_code ec;
  // /proc shows the resolved path of an executable, so links in `path` must be resolved too or the
  // comparison would miss.
  std::string wanted = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) wanted = path;
  std::vector<ProcessLaunch> found;
  DIR *proc = opendir("/proc");
  if (!proc) {
    log_printf(M_ERROR, "Unable to read /proc: %s\n", strerror(errno));
    return found;
  }
  while (dirent *entry = readdir(proc)) {
    char *end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // Keeps entries that are wholly a number: "self" gives 0 and is skipped. The updater itself is
    // left out so that it is not ended with the others.
    if (pid <= 0 || *end || pid == getpid()) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    if (link_target(dir + "/exe") != wanted) continue;
    ProcessLaunch launch;
    launch.pid = static_cast<pid_t>(pid);
    struct stat st;
    // The owner of a process's /proc folder is normally the user it runs as.
    if (stat(dir.c_str(), &st) == 0) {
      launch.uid = st.st_uid;
      launch.gid = st.st_gid;
    }
    launch.argv = split_nul(read_proc_file(dir + "/cmdline"));
    launch.env = split_nul(read_proc_file(dir + "/environ"));
    launch.cwd = link_target(dir + "/cwd");
    log_printf(M_INF, "Process %ld runs %s\n", pid, wanted.c_str());
    found.push_back(std::move(launch));
  }
  closedir(proc);
  return found;
}

bool end_processes(const std::vector<ProcessLaunch> &processes, int grace_ms) {
  for (const auto &p : processes) {
    // ESRCH means that the process has already ended, which is what is wanted.
    if (kill(p.pid, SIGTERM) != 0 && errno != ESRCH) {
      log_printf(M_ERROR, "Unable to end process %d: %s\n", static_cast<int>(p.pid), strerror(errno));
    }
  }
  // The grace time applies once after each signal, so 3000 ms can mean about 6 s in all.
  if (wait_gone(processes, grace_ms)) return true;
  for (const auto &p : processes) {
    if (alive(p.pid)) {
      log_printf(M_ERROR, "Process %d did not end within %d ms; killing it\n", static_cast<int>(p.pid), grace_ms);
      kill(p.pid, SIGKILL);
    }
  }
  if (wait_gone(processes, grace_ms)) return true;
  log_printf(M_ERROR, "A process running the program did not end\n");
  return false;
}

int relaunch_detached(const std::string &path, const ProcessLaunch &how) {
  std::vector<std::string> args = how.argv.empty() ? std::vector<std::string>{path} : how.argv;
  // The program is named by `path`, whatever it was called before; its other arguments stay.
  args[0] = path;
  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own environment when it could be read, else ours.
  std::vector<std::string> env = how.env;
  if (env.empty()) {
    for (char **e = environ; *e; e++) env.emplace_back(*e);
  }
  // Taken after `env` is complete, since adding to it could move the strings these pointers lead
  // to.
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // What the grandchild needs to become the program's user, looked up
  // before fork: after it only plain system calls are safe.
  bool drop = geteuid() == 0 && how.uid != 0;
  std::vector<gid_t> groups;
  if (drop) {
    if (passwd *pw = getpwuid(how.uid)) {
      int count = 64;
      groups.resize(static_cast<size_t>(count));
      // With more than 64 groups the call fails and leaves the needed number in `count`; for 70
      // the list grows to 70 and is filled by the second call.
      if (getgrouplist(pw->pw_name, how.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(pw->pw_name, how.gid, groups.data(), &count);
      }
      groups.resize(static_cast<size_t>(count));
    }
    // Without an entry for the user, the recorded group replaces the list, so root's own groups
    // are not kept.
    if (groups.empty()) groups.push_back(how.gid);
  }

  int report[2];
  // The pipe tells whether execve worked. Success closes the write end, which is close-on-exec,
  // and the parent reads nothing; failure sends the error number through it.
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t child = fork();
  if (child < 0) {
    // Saved first, as close may change errno.
    int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    // The middle process exits at once, so the program is nobody's child here.
    if (fork() != 0) _exit(0);
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    for (int fd = 3; fd < 1024; fd++) {
      if (fd != report[1]) close(fd);
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // Blocked signals survive execve, so the mask is cleared for the new program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    // A folder that can no longer be entered is replaced by "/"; only if that fails too is it an
    // error.
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0 && chdir("/") != 0) error = errno;
    if (!error && drop) {
      // The user ID goes last: once setuid has given up root, the groups could no longer be
      // changed.
      bool ok = setgroups(groups.size(), groups.data()) == 0 && setgid(how.gid) == 0 && setuid(how.uid) == 0;
      if (!ok) error = errno ? errno : EPERM;
    }
    if (!error) {
      execve(path.c_str(), argv.data(), envp.data());
      error = errno;
    }
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and unwritten buffers copied from the updater.
    _exit(127);
  }
  // While the parent held this end open, the read below would never see the pipe close after a
  // successful start.
  close(report[1]);
  // Collects the middle process, which ends at once, so no zombie stays behind.
  waitpid(child, nullptr, 0);
  int error = 0;
  // Waits until the grandchild has become the program or has sent its error.
  ssize_t n = read(report[0], &error, sizeof error);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error) && error != 0) {
    log_printf(M_ERROR, "Unable to start %s again: %s\n", path.c_str(), strerror(error));
    return error;
  }
  log_printf(M_INF, "Started %s again\n", path.c_str());
  return 0;
}
