// Installing a patch for real: a running `halcyra --headless` in a program
// folder of its own is ended through its Quit path, its executable swapped
// for the downloaded and verified one (the old kept as ".old") and started
// again as it ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/instance.h"
#include "tests/support/program.h"
#include "tests/support/release_server.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "updater/auto-updater.h"
#include "updater/process-control.h"

extern char **environ;

using testutil::read_file;

namespace {

class UpdaterInstall : public testutil::ProgramTest {
 protected:
  void TearDown() override {
    // Whatever runs the program folder's executable now ends with the test.
    for (const auto &p : find_processes_running(program_)) kill(p.pid, SIGKILL);
  }
  // Starts program_ --headless with the home as HALCYRA_HOME.
  pid_t start_program() {
    std::vector<std::string> env = {"HALCYRA_HOME=" + home_.path()};
    for (char **e = environ; *e; e++) {
      if (strncmp(*e, "HALCYRA_HOME=", 13) != 0) env.emplace_back(*e);
    }
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, home_.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, home_.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char *argv[] = {program_.data(), const_cast<char *>("--headless"), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  bool wait_output(const std::string &text, int seconds = 20) {
    for (int i = 0; i < seconds * 20; i++) {
      if (read_file(home_.file("out.txt")).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  std::string program_;
};

TEST_F(UpdaterInstall, PatchEndsSwapsAndRestartsTheProgram) {
  const testutil::MadeRelease &made = testutil::made_release();
  testutil::TempDir temp, root;
  testutil::ScopedEnv tmpdir("TMPDIR", temp.path());
  testutil::ReleaseServer server(root.path());
  testutil::serve_release_in(made, root.path(), server.address());

  // The program folder: the program and its DNS-SD library.
  program_ = home_.file("halcyra");
  std::string built = std::string(HALCYRA_BIN_DIR) + "/halcyra";
  std::filesystem::copy_file(built, program_);
  std::filesystem::copy_file(std::string(HALCYRA_BIN_DIR) + "/libhalcyra-dnssd.so", home_.file("libhalcyra-dnssd.so"));
  pid_t old_pid = start_program();
  ASSERT_TRUE(wait_output(running())) << read_file(home_.file("err.txt"));

  CAutoUpdater updater(nullptr, made.public_key);
  ASSERT_EQ(updater.checkForUpdate(server.address(), "2.0", "App_Update.xml"), kUpdateSetup);
  std::string target = updater.downloadTarget(kUpdatePatch, program_);
  ASSERT_EQ(target, program_ + ".new");

  // A ".new" this updater did not download and verify is never put in
  // place, and the program is left running.
  std::string release = made.folder + "/" + made.version + "/halcyra";
  std::filesystem::copy_file(release, target);
  EXPECT_FALSE(updater.installAndRelaunch(kUpdatePatch, program_).ok);
  EXPECT_EQ(kill(old_pid, 0), 0);
  EXPECT_EQ(waitpid(old_pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(std::filesystem::exists(program_ + ".old"));

  ASSERT_TRUE(updater.downloadRelease(updater.downloadAddress(kUpdatePatch), target));
  InstallOutcome installed = updater.installAndRelaunch(kUpdatePatch, program_);
  ASSERT_TRUE(installed.ok) << installed.message;

  // Ended through its Quit path (the files written, "quit" said) ...
  EXPECT_NE(read_file(home_.file("out.txt")).find("quit"), std::string::npos);
  // It has ended: reaped by the updater, or a zombie of this test until
  // reaped here.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; i++) {
    ended = waitpid(old_pid, nullptr, WNOHANG) == old_pid || (kill(old_pid, 0) != 0 && errno == ESRCH);
    if (!ended) usleep(20000);
  }
  EXPECT_TRUE(ended);
  // ... swapped, the old one kept ...
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_file(program_ + ".old"), read_file(built));
  EXPECT_TRUE(read_file(program_) == read_file(release));
  EXPECT_EQ(access(program_.c_str(), X_OK), 0);
  // ... and started again as it ran: the same arguments and HALCYRA_HOME.
  std::vector<ProcessLaunch> now = find_processes_running(program_);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].pid, old_pid);
  EXPECT_EQ(now[0].argv, (std::vector<std::string>{program_, "--headless"}));
  bool serving = false;
  for (int i = 0; i < 400 && !serving; i++) {
    int fd = testutil::connect_loopback(port_);
    serving = fd >= 0;
    if (fd >= 0) close(fd);
    if (!serving) usleep(50000);
  }
  EXPECT_TRUE(serving) << "the restarted program does not serve port " << port_;
  EXPECT_TRUE(instance_listening(home_.file("HXAppMainClass.socket")));

  // It ends as the program does.
  kill(now[0].pid, SIGTERM);
  for (int i = 0; i < 200 && kill(now[0].pid, 0) == 0; i++) usleep(50000);
  EXPECT_NE(kill(now[0].pid, 0), 0);
}

}  // namespace
