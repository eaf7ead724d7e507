#include "platform/desktop/launch.h"

#include <spawn.h>

#include <cstring>

#include "diagnostics/diagnostics.h"

extern char **environ;

bool start_program(const char *program, const std::string &argument, pid_t *pid) {
  char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument.c_str()), nullptr};
  int rc = posix_spawnp(pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) log_printf(M_ERROR, "Unable to start %s: %s\n", program, strerror(rc));
  return rc == 0;
}

bool start_desktop_opener(const std::string &path, pid_t *pid) { return start_program("xdg-open", path, pid); }
