/*
 * Starts other programs with the current environment and logs how that went. Each variant ends in
 * the start_program that takes a list, which spawns the process and hands its pid to the caller.
 * start_detached adds a background thread that collects the exit status, so its callers have
 * nothing to wait for.
 */
#include "platform/desktop/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.h"

extern char **environ;

namespace {

// For log lines only: nothing is quoted, so an argument holding blanks looks like several.
std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const auto &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace

int start_program(const char *program, const std::string &argument, pid_t *pid) {
  // An empty argument is no argument at all.
  std::vector<std::string> args;
  if (!argument.empty()) args.push_back(argument);
  return start_program(program, args, pid);
}

// Returns 0 or an error number. After 0 the child is the caller's to wait for; until then it stays
// a zombie once it ends.
int start_program(const char *program, const std::vector<std::string> &args, pid_t *pid) {
  std::vector<char *> argv{const_cast<char *>(program)};
  // The pointers borrow the strings in args, which must stay alive until the spawn returns.
  for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string argument = joined(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only standard input, output and error, so open files and sockets do not leak
  // into it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The error comes back as the return value, not in errno. A name without a slash is looked up in
  // PATH.
  int rc = posix_spawnp(pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log_printf(M_ERROR, "Unable to start %s: %s\n", program, strerror(rc));
    return rc;
  }
  log_printf(M_INF, "Started %s (process %d) for %s\n", program, static_cast<int>(*pid), argument.c_str());
  return 0;
}

int start_detached(const char *program, const std::string &argument) {
  std::vector<std::string> args;
  if (!argument.empty()) args.push_back(argument);
  return start_detached(program, args);
}


// A result of 0 says that the program started, not that it succeeded; a later failure shows up
// only in the log.
int start_detached(const char *program, const std::vector<std::string> &args) {
  pid_t pid;
  int rc = start_program(program, args, &pid);
  const std::string argument = joined(args);
  if (rc != 0) return rc;
  // Captures copies, because the thread may outlive this call and the strings passed to it.
  auto reap = [pid, name = std::string(program), argument] {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return;
    // A clean exit stays silent. Exit code 3 is logged as "status 3", a kill by SIGKILL as "signal
    // 9".
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    log_printf(M_ERROR, "%s ended with %s %d for %s\n", name.c_str(),
               WIFEXITED(status) ? "status" : "signal",
               WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), argument.c_str());
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error &error) {
    // No thread for it: the program runs on, and is reaped when we end.
    log_printf(M_ERROR, "Unable to start a thread to wait for %s: %s\n", program, error.what());
  }
  return 0;
}

int start_desktop_opener(const std::string &path) { return start_detached("xdg-open", path); }
