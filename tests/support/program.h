// The real program, `halcyra --headless`, run in the background for a
// test, with its files beside it in a temporary HALCYRA_HOME.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace testutil {

class HalcyraProgram {
 public:
  // Starts the program with `args` (--headless unless told otherwise),
  // HALCYRA_HOME=home and `extra_env` ("NAME=value") over this process's
  // environment. Standard output and error go to home/out.txt and
  // home/err.txt.  `program` is the built one unless given (a copy in a
  // program folder of the test's own).
  explicit HalcyraProgram(const std::string &home, const std::vector<std::string> &extra_env = {},
                          const std::vector<std::string> &args = {"--headless"}, const std::string &program = "");
  ~HalcyraProgram();
  HalcyraProgram(const HalcyraProgram &) = delete;
  HalcyraProgram &operator=(const HalcyraProgram &) = delete;

  // Waits until standard output holds `text`; false after `seconds` or
  // when the program ended without writing it.
  bool wait_for(const std::string &text, int seconds = 15);
  // Sends a signal and returns the exit status (-1: no normal exit).
  int stop(int sig = 15);
  int wait_exit();
  std::string output() const;  // standard output
  std::string errors() const;  // standard error

 private:
  bool exited();
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// Writes the settings file of `home`: the port (8868 as the default port's
// choice), the work folder (home/work unless given), and whether this is
// the first run after installation. The update check at start-up is off
// (updatetypeflag 0) unless asked for, so that programs under test start no
// updater.
void write_settings(const std::string &home, int port, int first_run = 0, int update_type = 0,
                    const std::string &work_folder = "");

// A D-Bus bus of the test's own in `dir`, with Avahi's activation file when
// `avahi_installed` (it cannot start: its program is /bin/false).  Returns
// the daemon's process id, 0 when it did not start.  The bus's address is
// "unix:path=" + dir.file(name).
pid_t start_private_bus(const TempDir &dir, const std::string &name, bool avahi_installed);

// A test of the real program: the test services run, and a home of its own
// holds the settings of a free port.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The line the program writes once its server runs.
  std::string running() const { return "server running on port " + std::to_string(port_); }
  TempDir home_;
  int port_ = 0;
};

}  // namespace testutil
