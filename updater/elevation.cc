/*
 * Tests whether the program's folder can be written, runs a program through pkexec, and gets a
 * downloaded package installed. A child process does the work in each case but the folder test,
 * started with posix_spawnp, which returns its error number instead of setting errno. run_elevated
 * blocks until pkexec has ended and sorts its exit status into an outcome. open_setup_package
 * first asks xdg-mime for an installer and, on an empty answer, falls back to apt-get.
 */
#include "updater/elevation.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "platform/desktop/launch.h"

extern char **environ;

namespace {

// pkexec's own exit statuses.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// The desktop's application for Debian packages, "" when it has none.
std::string desktop_package_installer() {
  pid_t pid;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 survives the exec, while both original pipe ends are close-on-exec
  // and vanish in the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char *argv[] = {"xdg-mime", "query", "default", "application/vnd.debian.binary-package", nullptr};
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our own write end has to go before the read loop: while it is open, read never reports the end
  // and the loop would hang.
  close(out[1]);
  std::string answer;
  if (rc == 0) {
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
  return answer;
}

}  // namespace

bool can_replace_program(const std::string &program_path) {
  size_t slash = program_path.rfind('/');
  // "/opt/app/run" gives "/opt/app", "/run" gives "/", and a bare "run" gives ".".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : program_path.substr(0, slash);
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

ElevationResult run_elevated(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> line = {"pkexec", program};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of `line`, so `line` must not change from here until the
  // spawn.
  for (auto &a : line) argv.push_back(a.data());
  argv.push_back(nullptr);
  ElevationResult result;
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps descriptors 0, 1 and 2 and inherits none of the updater's other open files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = posix_spawnp(&pid, "pkexec", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log_printf(M_ERROR, "Unable to start pkexec: %s\n", strerror(rc));
    result.error = static_cast<unsigned long>(rc);
    return result;
  }
  log_printf(M_INF, "Running %s as the administrator (pkexec, process %d)\n", program.c_str(), static_cast<int>(pid));
  int status = 0;
  // A signal can interrupt the wait; only then is it taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    log_printf(M_ERROR, "pkexec ended by signal %d\n", WTERMSIG(status));
    // The shell's convention for a death by signal: signal 9 is reported as 137. The outcome stays
    // at its default, Failed.
    result.error = static_cast<unsigned long>(128 + WTERMSIG(status));
    return result;
  }
  int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed) {
    log_printf(M_INF, "The administrator authentication was dismissed\n");
    result.outcome = ElevationOutcome::Refused;
  } else if (code == kPkexecNotAuthorized) {
    log_printf(M_ERROR, "pkexec did not authorize %s\n", program.c_str());
    // Only the error is set here, since `outcome` already starts as Failed.
    result.error = static_cast<unsigned long>(code);
  } else {
    log_printf(M_INF, "The administrator's copy ended with status %d\n", code);
    result.outcome = ElevationOutcome::Ran;
    result.exit_code = code;
  }
  return result;
}

int open_setup_package(const std::string &package_path) {
  std::string installer = desktop_package_installer();
  if (!installer.empty()) {
    log_printf(M_INF, "Opening %s with the desktop's installer %s\n", package_path.c_str(), installer.c_str());
    return start_desktop_opener(package_path);
  }
  log_printf(M_INF, "No desktop installer for Debian packages; installing %s with apt-get\n", package_path.c_str());
  const char *argv[] = {"pkexec", "apt-get", "install", "-y", package_path.c_str(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log_printf(M_ERROR, "Unable to start pkexec apt-get: %s\n", strerror(rc));
    return rc;
  }
  // 0 means that pkexec was started, not that the package was installed.
  return 0;
}
