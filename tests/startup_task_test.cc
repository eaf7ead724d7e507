// Starting with the desktop: the autostart entry "Halcyra Startup" written
// from the task file shipped beside the program, read back by the desktop's
// own tools (desktop-file-validate, GLib's launcher).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup-task.h"
#include "platform/desktop/desktop-entry.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

namespace fs = std::filesystem;

namespace {

// HALCYRA_BIN_DIR is a string literal from the build, joined to the file name by the compiler.
const char kShippedTaskFile[] = HALCYRA_BIN_DIR "/HalcyraStartup.desktop";
// Says only that the attempt ended, not that it worked: the read-only folder test expects this
// line together with a false result. Success has to be read from the return value.
const char kComplete[] = "DEBUG:[ippserver] Write autostart entry Complete\r\n";

// The lines of a desktop entry, the Exec line left out.
std::string without_exec(const std::string &text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    // next becomes the start of the following line, so the newline is copied with its line. A last
    // line without a newline ends at text.size().
    size_t next = text.find('\n', start);
    next = next == std::string::npos ? text.size() : next + 1;
    // Compared at the start of the line only, so a key such as TryExec stays. "A=1\nExec=x\nB=2"
    // gives "A=1\nB=2".
    if (text.compare(start, 5, "Exec=") != 0) out += text.substr(start, next - start);
    start = next;
  }
  return out;
}

std::string exec_line(const std::string &text) {
  // The leading newline ties the match to the start of a line, so TryExec= is not taken for it; an
  // Exec on the very first line would not be found either.
  size_t at = text.find("\nExec=");
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at + 1);
  // The line is returned without its newline. For "Name=A\nExec=x\nB", at is 6 and end is 13, so 6
  // characters from position 7 are taken: "Exec=x". With no newline after it, end is npos and
  // substr stops at the end of the text.
  return text.substr(at + 1, end - at - 1);
}

class StartupTaskTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // The trailing slash is needed, because the file name is appended to folder_ directly.
    folder_ = dir_.path() + "/program/";
    fs::create_directories(folder_);
    fs::copy_file(kShippedTaskFile, folder_ + kStartupTaskFileName);
    // Sends the autostart entry to the test's own directory and not to the desktop of whoever runs
    // the tests. The config folder itself is not created here; a test that needs it beforehand has
    // to make it.
    config_ = std::make_unique<testutil::ScopedEnv>("XDG_CONFIG_HOME", dir_.path() + "/config");
  }
  void TearDown() override {
    // Must come before the base class's TearDown, since a directory with a file system mounted on
    // it cannot be removed. MNT_DETACH lets the unmount succeed even while something still uses
    // the mount.
    if (mounted_) umount2((dir_.path() + "/config").c_str(), MNT_DETACH);
    LoggedTest::TearDown();
  }

  std::string entry() const { return dir_.path() + "/config/autostart/halcyra-startup.desktop"; }

  // applyStartWithDesktop, with what it wrote to standard error.
  bool apply(const HXStartupTask &task, bool on, std::string *err) {
    // Everything written to standard error between the two capture calls ends up in err, which is
    // replaced on each call and so holds the output of the latest attempt only.
    testing::internal::CaptureStderr();
    bool done = task.applyStartWithDesktop(on);
    *err = testing::internal::GetCapturedStderr();
    return done;
  }

  // The autostart folder's files: the entry and nothing left beside it.
  std::vector<std::string> autostart_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto &item : fs::directory_iterator(dir_.path() + "/config/autostart", ec))
      names.push_back(item.path().filename().string());
    return names;
  }

  std::string folder_;
  std::unique_ptr<testutil::ScopedEnv> config_;
  // Set only after a successful mount, so TearDown does not try to unmount a plain folder.
  bool mounted_ = false;
};

// Two layers of escaping meet here. Inside the quotes, a double quote, backtick, dollar sign or
// backslash gets a backslash; then each backslash is doubled because the value is a desktop entry
// string. So a quote ends up behind two backslashes, and one backslash becomes four. A percent
// sign is doubled, as it would otherwise start a field code. Tab, newline and carriage return have
// escapes of their own; the other control characters and invalid UTF-8 are refused.
TEST(DesktopExecArgumentTest, QuotesForTheDesktopOrRefuses) {
  struct Case {
    std::string argument;
    const char *quoted;  // null: refused
  } cases[] = {
      {"/usr/bin/halcyra", "\"/usr/bin/halcyra\""},
      {"/opt/My Apps/halcyra", "\"/opt/My Apps/halcyra\""},
      {"/a\"b/c", "\"/a\\\\\"b/c\""},
      {"/a$HOME/c", "\"/a\\\\$HOME/c\""},
      {"/a`id`/c", "\"/a\\\\`id\\\\`/c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/%f", "\"/100%%/%%f\""},
      {"/a'b;c&d|e<f>g~h*i?j#k(l)m", "\"/a'b;c&d|e<f>g~h*i?j#k(l)m\""},
      {"/tab\there/new\nline/cr\r", "\"/tab\\there/new\\nline/cr\\r\""},
      {"/Empfänger/日本", "\"/Empfänger/日本\""},
      {"/bell\a", nullptr},
      {"/del\x7f", nullptr},
      {"/bad\xff\xfe", nullptr},
  };
  for (const Case &c : cases) {
    // A refusal must leave the caller's string as it was; this value makes any write visible.
    std::string quoted = "untouched";
    bool ok = desktop_exec_argument(c.argument, &quoted);
    if (c.quoted) {
      EXPECT_TRUE(ok) << c.argument;
      EXPECT_EQ(quoted, c.quoted) << c.argument;
    } else {
      EXPECT_FALSE(ok) << c.argument;
      EXPECT_EQ(quoted, "untouched");
    }
  }
}

// The cases fix what must survive the rewrite: CRLF line ends, a missing final newline, Exec lines
// in other groups or before the first group, and keys that merely contain "Exec". Spaces around
// the equals sign are dropped with the old value, and a text without an Exec in its entry group
// gets none added.
TEST(DesktopEntryExecTest, RewritesOnlyTheEntryGroupsExec) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"[Desktop Entry]\nName=A\nExec=old %U\nType=Application\n",
       "[Desktop Entry]\nName=A\nExec=NEW\nType=Application\n"},
      {"# note\r\n[Desktop Entry]\r\nExec = old\r\n[Desktop Action x]\r\nExec=other\r\n",
       "# note\r\n[Desktop Entry]\r\nExec=NEW\r\n[Desktop Action x]\r\nExec=other\r\n"},
      {"[Desktop Entry]\nExecutable=x\nTryExec=y\nExec=z", "[Desktop Entry]\nExecutable=x\nTryExec=y\nExec=NEW"},
      {"[Desktop Entry]\nName=No command\n", "[Desktop Entry]\nName=No command\n"},
      {"Exec=outside\n[Other]\nExec=x\n", "Exec=outside\n[Other]\nExec=x\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(set_desktop_entry_exec(c.text, "NEW"), c.expected) << c.text;
}

// Both base paths end in a slash, to show that it is not doubled in the result.
TEST(AutostartDirectoryTest, FollowsTheBaseDirectoryRule) {
  testutil::ScopedEnv home("HOME", "/home/ada/");
  {
    testutil::ScopedEnv config("XDG_CONFIG_HOME", "/srv/conf/");
    EXPECT_EQ(autostart_directory(), "/srv/conf/autostart");
  }
  // The cast gives all three elements the same type; a bare nullptr beside string literals would
  // not let the list's type be deduced. A null value stands for an unset variable, and an empty or
  // relative path is ignored just like it.
  for (const char *ignored : {static_cast<const char *>(nullptr), "", "relative/conf"}) {
    testutil::ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(autostart_directory(), "/home/ada/.config/autostart") << (ignored ? ignored : "unset");
  }
}

// Programs at awkward paths: the installed entry is valid and the desktop's
// launcher starts exactly that program with "-autorun".
TEST_F(StartupTaskTest, OnInstallsAnEntryThatStartsTheProgram) {
  std::string launched = dir_.file("launched");
  for (std::string name : {"plain", "with space", "quote\"d", "dollar$HOME", "back`tick`",
                           "back\\slash", "semi;amp&pipe|", "Empfänger 日本", "tab\there"}) {
    std::string program = dir_.path() + "/bin/" + name + "/halcyra";
    fs::create_directories(fs::path(program).parent_path());
    // The script writes to a .new file and then renames it, so the wait loop below cannot see the
    // file half written. The first line is the path it was started by, and each argument follows
    // on its own line.
    testutil::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + launched + ".new'\nmv '" +
                                      launched + ".new' '" + launched + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // Removes the report of the previous name; otherwise the wait would end at once and compare
    // the wrong program.
    fs::remove(launched);

    std::string err;
    ASSERT_TRUE(apply(HXStartupTask(program, folder_), true, &err)) << name;
    EXPECT_EQ(err, kComplete);
    std::string text = testutil::read_file(entry());
    std::string quoted;
    ASSERT_TRUE(desktop_exec_argument(program, &quoted));
    EXPECT_EQ(exec_line(text), "Exec=" + quoted + " -autorun") << name;
    // Apart from the Exec line, the installed entry must match the shipped task file byte for
    // byte.
    EXPECT_EQ(without_exec(text), without_exec(testutil::read_file(kShippedTaskFile)));
    EXPECT_EQ(text, testutil::read_file(entry()));

    testutil::RunResult valid = testutil::run({"desktop-file-validate", entry()});
    EXPECT_EQ(valid.status, 0) << name << ": " << valid.out << valid.err;
    testutil::RunResult launch = testutil::run({"gio", "launch", entry()});
    EXPECT_EQ(launch.status, 0) << name << ": " << launch.err;
    // The launcher may return before the program has run, so the report is awaited for up to 100
    // times 50 ms, or 5 seconds. If it never appears, the comparison below fails.
    for (int i = 0; i < 100 && !fs::exists(launched); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testutil::read_file(launched), program + "\n-autorun\n") << name;
  }
  // Nine programs were installed one after the other, each replacing the same entry.
  EXPECT_EQ(autostart_files(), std::vector<std::string>{"halcyra-startup.desktop"});
  // The shipped task file stays as it was.
  EXPECT_EQ(testutil::read_file(folder_ + kStartupTaskFileName), testutil::read_file(kShippedTaskFile));
}

TEST_F(StartupTaskTest, TheDefaultProgramIsTheRunningExecutable) {
  // The default constructor is given no folder, so the variable leads it to the task file copied
  // in SetUp.
  testutil::ScopedEnv home("HALCYRA_HOME", folder_);
  std::string err;
  ASSERT_TRUE(apply(HXStartupTask(), true, &err));
  // Here the running executable is the test binary itself. Its path is compared in plain quotes,
  // so this expects a build directory without characters that need escaping.
  std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(exec_line(testutil::read_file(entry())), "Exec=\"" + self + "\" -autorun");
}

TEST_F(StartupTaskTest, OnTwiceIsOneEntryAndOffDeletesIt) {
  HXStartupTask task("/opt/halcyra/halcyra", folder_);
  std::string err;
  ASSERT_TRUE(apply(task, true, &err));
  std::string first = testutil::read_file(entry());
  ASSERT_TRUE(apply(task, true, &err));
  // The second call must produce the same bytes, neither a second Exec line nor a second file.
  EXPECT_EQ(testutil::read_file(entry()), first);
  EXPECT_EQ(autostart_files(), std::vector<std::string>{"halcyra-startup.desktop"});

  ASSERT_TRUE(apply(task, false, &err));
  EXPECT_EQ(err, kComplete);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(autostart_files().empty());
  // Off with nothing installed is no failure.
  EXPECT_TRUE(apply(task, false, &err));
  EXPECT_EQ(err, kComplete);
}

TEST_F(StartupTaskTest, AMissingTaskFileInstallsNothing) {
  fs::remove(folder_ + kStartupTaskFileName);
  std::string err;
  EXPECT_FALSE(apply(HXStartupTask("/opt/halcyra/halcyra", folder_), true, &err));
  // 2 is ENOENT. This failure ends early, so the completion line is absent from the captured text.
  EXPECT_EQ(err, "DEBUG:[ippserver] _CreateXMLScheduledTask failed!  Error is 2 \n");
  // The task file is needed before anything is created, so not even the folder may appear.
  EXPECT_FALSE(fs::exists(dir_.path() + "/config/autostart"));
  EXPECT_NE(log_text().find("HalcyraStartup.desktop"), std::string::npos);
}

TEST_F(StartupTaskTest, AProgramPathNoEntryCanNameInstallsNothing) {
  std::string err;
  EXPECT_FALSE(apply(HXStartupTask("/opt/bell\a/halcyra", folder_), true, &err));
  // 22 is EINVAL: the bell character in the path is one that desktop_exec_argument refuses.
  EXPECT_EQ(err, "DEBUG:[ippserver] _CreateXMLScheduledTask failed!  Error is 22 \n");
  EXPECT_FALSE(fs::exists(entry()));
}

// A read-only configuration folder: on and off fail, leave what was there
// and no temporary file, and still finish with the completion line.
TEST_F(StartupTaskTest, AnUnwritableAutostartFolderFailsCleanly) {
  std::string config = dir_.path() + "/config";
  fs::create_directories(config);
  // A read-only mount refuses writes even to root, whom permission bits would not stop. Mounting
  // itself needs the privilege to do so, and without it the test fails here.
  ASSERT_EQ(mount("tmpfs", config.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0) << strerror(errno);
  // Recorded at once, so that TearDown unmounts the folder even if a later assertion ends the
  // test.
  mounted_ = true;
  HXStartupTask task("/opt/halcyra/halcyra", folder_);
  std::string err;
  EXPECT_FALSE(apply(task, true, &err));
  EXPECT_EQ(err, kComplete);
  EXPECT_FALSE(fs::exists(config + "/autostart"));
  EXPECT_NE(log_text().find("Unable to create the autostart folder"), std::string::npos);

  // An installed entry in a folder that became read-only.
  ASSERT_EQ(mount("tmpfs", config.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0) << strerror(errno);
  // Remounting without MS_RDONLY made the same tmpfs writable, so an entry can be installed; its
  // contents survive the remount to read-only below.
  ASSERT_TRUE(apply(task, true, &err));
  std::string installed = testutil::read_file(entry());
  ASSERT_EQ(mount("tmpfs", config.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
      << strerror(errno);
  // A different program path, so that an entry overwritten in spite of the failure would differ
  // from the installed text compared at the end.
  EXPECT_FALSE(apply(HXStartupTask("/usr/local/bin/halcyra", folder_), true, &err));
  EXPECT_EQ(err, kComplete);
  EXPECT_NE(log_text().find("Unable to write the autostart entry"), std::string::npos);
  EXPECT_FALSE(apply(task, false, &err));
  EXPECT_EQ(err, kComplete);
  EXPECT_NE(log_text().find("Unable to delete the autostart entry"), std::string::npos);
  EXPECT_EQ(testutil::read_file(entry()), installed);
  EXPECT_EQ(autostart_files(), std::vector<std::string>{"halcyra-startup.desktop"});
}

}  // namespace
