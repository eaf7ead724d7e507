// CHalcyraApp: the desktop program.  It makes sure one instance runs per
// program folder (a second start wakes the first and ends), installs the
// crash handler, creates the main window, shows it or (with "-autorun")
// leaves it hidden in the tray, and serves the control channel.
#pragma once

#include <string>
#include <vector>

class CHalcyraApp {
 public:
  // Whether an argument is exactly "-autorun" (no other spelling).
  static bool startsHidden(const std::vector<std::string>& args);

  // Runs the program; returns its exit status (1 when another instance
  // runs), or ends the process at Quit.
  int run(int argc, char** argv);
};
