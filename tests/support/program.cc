/*
 * Starts the program under test as a child process and follows it through its output files and
 * exit status, and prepares what it needs beforehand: settings and, where wanted, a private D-Bus.
 * Settings have to be written before the program is started on that home. In HalcyraProgram, pid_
 * is positive while there is a child to wait for and -1 afterwards, when status_ holds what is
 * known of its end.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/avahi_browse.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

extern char **environ;

namespace testutil {

void ProgramTest::SetUp() {
  std::string why;
  // A failed assertion leaves SetUp at once, and GoogleTest then does not run the test body.
  ASSERT_TRUE(test_services_running(&why)) << why;
  port_ = free_port();
  write_settings(home_.path(), port_);
}

HalcyraProgram::HalcyraProgram(const std::string &home, const std::vector<std::string> &extra_env,
                               const std::vector<std::string> &args, const std::string &program)
    : out_(home + "/out.txt"), err_(home + "/err.txt") {
  // HALCYRA_HOME and the extra variables replace what this process has.
  std::vector<std::string> env = extra_env;
  env.push_back("HALCYRA_HOME=" + home);
  for (char **e = environ; *e; e++) {
    bool replaced = false;
    // Compares up to and including the '=': for "HALCYRA_HOME=/tmp/x" that is 13 characters, so a
    // variable whose name merely starts with HALCYRA_HOME is kept. Every entry of extra_env needs
    // its '='.
    for (const auto &mine : env) replaced = replaced || !strncmp(*e, mine.c_str(), mine.find('=') + 1);
    if (!replaced) env.push_back(*e);
  }
  std::vector<char *> envp;
  // The pointers are taken only once env is complete, since growing it could move the strings.
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = program.empty() ? std::string(HALCYRA_BIN_DIR) + "/halcyra" : program;
  std::vector<char *> argv{exe.data()};
  for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
}

HalcyraProgram::~HalcyraProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool HalcyraProgram::exited() {
  // WNOHANG makes this a look, not a wait. Once the child is reaped its id may be given to another
  // process, so pid_ is cleared and never signalled again.
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ < 0;
}

bool HalcyraProgram::wait_for(const std::string &text, int seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    if (read_file(out_).find(text) != std::string::npos) return true;
    // Reads once more, because the text may have been written between the read above and the exit.
    if (exited()) return read_file(out_).find(text) != std::string::npos;
    usleep(50000);
  }
  return false;
}

int HalcyraProgram::stop(int sig) {
  if (pid_ > 0) {
    kill(pid_, sig);
    for (int i = 0; i < 200 && waitpid(pid_, &status_, WNOHANG) == 0; i++) usleep(50000);
    pid_ = -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int HalcyraProgram::wait_exit() {
  // Waits without a limit. If exited() has already reaped the child, the status it stored is used.
  if (pid_ > 0) waitpid(pid_, &status_, 0);
  pid_ = -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string HalcyraProgram::output() const { return read_file(out_); }
std::string HalcyraProgram::errors() const { return read_file(err_); }

void write_settings(const std::string &home, int port, int first_run, int update_type,
                    const std::string &work_folder) {
  std::filesystem::create_directories(home + "/Configuration");
  write_file(home + "/Configuration/Settings.xml",
             "<?xml version=\"1.0\" ?>\r\n<settings>\r\n<portNumber>" + std::to_string(port) +
                 "</portNumber>\r\n<isDefaultPortNumber>" + (port == 8868 ? "1" : "0") +
                 "</isDefaultPortNumber>\r\n<workFolder>" + (work_folder.empty() ? home + "/work" : work_folder) +
                 "</workFolder>\r\n<isAppInitializingAfterInstall>" +
                 std::to_string(first_run) + "</isAppInitializingAfterInstall>\r\n<updatetypeflag>" +
                 std::to_string(update_type) + "</updatetypeflag>\r\n</settings>\r\n");
}

pid_t start_private_bus(const TempDir &dir, const std::string &name, bool avahi_installed) {
  std::string services = dir.file(name + "-services");
  std::filesystem::create_directories(services);
  // With the file, the bus offers Avahi's name for activation but starting it fails; without it,
  // the name is unknown to the bus.
  if (avahi_installed)
    write_file(services + "/org.freedesktop.Avahi.service",
               "[D-BUS Service]\nName=org.freedesktop.Avahi\nExec=/bin/false\n");
  std::string conf = dir.file(name + ".conf");
  write_file(conf, "<busconfig><type>session</type><listen>unix:path=" + dir.file(name) +
                       "</listen><auth>EXTERNAL</auth><servicedir>" + services +
                       "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  // --fork puts the bus in the background and --print-pid writes the id that atoi reads below.
  // Nothing here ends that process, so this falls to the caller.
  testutil::RunResult r = testutil::run({"dbus-daemon", "--config-file=" + conf, "--fork", "--print-pid"});
  return r.status == 0 ? static_cast<pid_t>(atoi(r.out.c_str())) : 0;
}

}  // namespace testutil
