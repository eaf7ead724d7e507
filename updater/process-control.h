// The running main program: found through /proc by its executable's path,
// ended, and started again as it ran.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How a process ran, so that it can be started again the same way.
struct ProcessLaunch {
  pid_t pid = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> argv;  // as it was started; argv[0] replaced by the path on relaunch
  std::vector<std::string> env;   // "NAME=value"
  std::string cwd;
};

// Every process whose executable is `path` (compared after resolving links;
// processes this user may not look into are skipped), in the order of
// /proc, with how each ran.
std::vector<ProcessLaunch> find_processes_running(const std::string &path);

// Ends the processes: SIGTERM (the program writes its files on it), SIGKILL
// to those still there after `grace_ms`, then waits up to as long again
// for them to go.  True when all are gone.
bool end_processes(const std::vector<ProcessLaunch> &processes, int grace_ms);

// Starts `path` as `how` ran (its arguments after argv[0], environment,
// folder, and user when we are root), detached: a session of its own,
// standard streams on /dev/null, no descriptor of ours, not our child.
// 0, or the error number that kept it from starting.
int relaunch_detached(const std::string &path, const ProcessLaunch &how);
