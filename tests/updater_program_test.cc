// The renovo program: its command line, the automatic mode's silence, and
// one updater at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/release_server.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "base/update-source.h"
#include "updater/command-line.h"

// Runs the renovo program as a child process and judges it by its exit status and what it prints.
// Its arguments are the installed version, the program's path, the release address, the
// information file's name, the program's name and an optional mode. The fixture's environment
// variables pass to the children, so the runs of one test share a lock folder and have no display.
// A local release server, a closed port or a listener that never answers plays the update server.
extern char **environ;

using testutil::RunResult;

namespace {

const std::string kRenovo = std::string(HALCYRA_BIN_DIR) + "/renovo";

class RenovoProgram : public ::testing::Test {
 protected:
  // The lock and the temporary files of these runs only.
  testutil::TempDir runtime_, temp_;
  // Members are built in the order they are declared, so the folders must stay above the variables
  // that take their paths.
  testutil::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path()};
  testutil::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  // No display: renovo speaks on the terminal.
  testutil::ScopedEnv x11_{"DISPLAY", nullptr}, wayland_{"WAYLAND_DISPLAY", nullptr}, qpa_{"QT_QPA_PLATFORM", nullptr};
};

TEST_F(RenovoProgram, TooFewArgumentsShowTheParameterError) {
  // Four values are one short of the five that the automatic mode needs.
  for (int count : {0, 4}) {
    std::vector<std::string> argv = {kRenovo};
    const char *values[] = {"2.8.3.0", "\"/opt/halcyra/halcyra\"", "http://127.0.0.1:1/", "App_Update.xml"};
    for (int i = 0; i < count; i++) argv.push_back(values[i]);
    RunResult r = testutil::run(argv);
    EXPECT_EQ(r.status, 2) << count;
    EXPECT_EQ(r.err, std::string(kParameterError) + "\n") << count;
    EXPECT_EQ(r.out, "") << count;
  }
}

TEST_F(RenovoProgram, AutomaticModeSpeaksOnlyOfARelease) {
  const testutil::MadeRelease &made = testutil::made_release();
  testutil::TempDir root;
  testutil::ReleaseServer server(root.path());
  testutil::serve_release_in(made, root.path(), server.address());
  struct Case {
    std::string current, base;
    bool release;
  } cases[] = {
      {made.version, server.address(), false},
      {"", server.address(), false},
      {"2.0", "http://127.0.0.1:" + std::to_string(testutil::free_port()) + "/", false},
      {"2.0", server.address(), true},
  };
  for (const auto &c : cases) {
    // Five values: the missing mode is automatic.  Standard input is no
    // terminal, so the release page is shown and nothing asked.
    RunResult r = testutil::run({kRenovo, c.current, "\"/opt/halcyra/halcyra\"", c.base, "App_Update.xml", "\"Halcyra\""});
    // 0 in each case, even when the server cannot be reached, so only the output tells them apart.
    EXPECT_EQ(r.status, 0) << c.current << " " << r.err;
    if (!c.release) {
      EXPECT_EQ(r.out, "") << c.current << " " << c.base;
    } else {
      // The name was passed with quotation marks inside the argument and is shown without them.
      EXPECT_EQ(r.out, "New Release Of Halcyra:\nInstalled: 2.0 \u2014 New: " + made.version +
                           "\nWhat is new:\nFaster start\nFewer crashes\n");
    }
  }
}

TEST_F(RenovoProgram, ManualModeSaysWhatTheCheckFound) {
  const testutil::MadeRelease &made = testutil::made_release();
  testutil::TempDir root;
  testutil::ReleaseServer server(root.path());
  testutil::serve_release_in(made, root.path(), server.address());
  const std::string checking = "Checking For Updates...\n";
  const std::string closed = "127.0.0.1:" + std::to_string(testutil::free_port());
  struct Case {
    const char *what;
    std::string base, said;  // what it prints starts with `said`
  } cases[] = {
      {"up to date", server.address(), checking + "Halcyra is up to date (" + made.version + ")\n"},
      {"unreachable", "http://" + closed + "/",
       checking + "The update server at " + closed + " refused the connection.\n"},
      {"no release information", server.address() + "missing/",
       checking + "The update server has no release information at " + server.address() +
           "missing/App_Update.xml (HTTP 404)\n"},
      {"no release folder", "https://halcyra.invalid/releases/", std::string(kPackageManagerUpdates) + "\n"},
  };
  // The last case expects no "Checking" line: for that address the program starts with its package
  // manager text.
  for (const auto &c : cases) {
    RunResult r = testutil::run({kRenovo, made.version, "/opt/halcyra/halcyra", c.base, "App_Update.xml", "Halcyra", "1"});
    EXPECT_EQ(r.status, 0) << c.what << " " << r.err;
    // rfind with position 0 matches only at the start, so more output may follow.
    EXPECT_EQ(r.out.rfind(c.said, 0), 0u) << c.what << ": " << r.out;
  }
}

TEST_F(RenovoProgram, ASecondStartRaisesTheFirst) {
  // A server that takes the connection and never answers keeps the first
  // updater on its checking page.
  int port = 0;
  // Nobody calls accept: the kernel completes the connection from the listen queue, and the
  // request then waits for an answer.
  int silent = testutil::listen_loopback(4, &port);
  ASSERT_GE(silent, 0);
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  testutil::TempDir out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.file("first.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {kRenovo, "2.0", "/opt/halcyra/halcyra", base, "App_Update.xml", "Halcyra", "1"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t first = -1;
  ASSERT_EQ(posix_spawn(&first, kRenovo.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto first_said = [&](const std::string &text) {
    // 200 tries 50 ms apart, so about ten seconds before it gives up.
    for (int i = 0; i < 200; i++) {
      if (testutil::read_file(out.file("first.txt")).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  };
  // Waits until the first is running before starting another; begun too early, the second could
  // take the lock itself.
  EXPECT_TRUE(first_said("Checking For Updates..."));

  // Even without its values, a second start only wakes the first.
  RunResult second = testutil::run({kRenovo, "2.0"});
  // One value would be a parameter error with status 2; 0 and silence show that the lock is tried
  // before the arguments are counted.
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_TRUE(first_said("(another start of the updater asked for this window)"));
  // The administrator's copy takes no lock.
  RunResult elevated = testutil::run({kRenovo, "2.0", "--elevated-restart"});
  // Status 2 while the first still holds the lock shows that this start went on to the argument
  // check.
  EXPECT_EQ(elevated.status, 2);
  EXPECT_EQ(elevated.err, std::string(kParameterError) + "\n");

  // Reached even after a failed check, as only EXPECT is used since the spawn; an ASSERT there
  // could leave the first updater running.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  close(silent);
}

}  // namespace
