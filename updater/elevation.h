// Rights to put a patch in place, and getting them: the updater runs again
// as the administrator through pkexec.
#pragma once

#include <string>
#include <vector>

// Whether this process may replace the program file: it can write the
// folder that holds it (a rename there needs that, whoever owns the file).
bool can_replace_program(const std::string &program_path);

enum class ElevationOutcome {
  Ran,      // the elevated copy ran and has ended (exit_code is its status)
  Refused,  // the user dismissed the authentication
  Failed,   // pkexec could not be started, or refused for another reason (error)
};

struct ElevationResult {
  ElevationOutcome outcome = ElevationOutcome::Failed;
  int exit_code = 0;
  unsigned long error = 0;  // the number shown in "Unable to initiate authorization: %lu"
};

// Runs `program` with `args` as the administrator through pkexec and waits
// for it to end (pkexec stays until its program has ended).
ElevationResult run_elevated(const std::string &program, const std::vector<std::string> &args);

// Hands a downloaded setup package to the desktop's package installer (the
// application the desktop associates with Debian packages, through
// xdg-open), or, where there is none, to `pkexec apt-get install` with the
// package's full path.  Nothing waits for it.  0, or the error number that
// kept it from starting.
int open_setup_package(const std::string &package_path);
