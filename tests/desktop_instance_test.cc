// The desktop program as a real process (offscreen): one instance per
// program folder, a second start waking the first, the presence probe,
// `halcyra printers` served by the running window, and the updater
// launched at start.
#include <gtest/gtest.h>


#include <unistd.h>

#include <filesystem>

#include "app/desktop/links.h"
#include "app/desktop/update-launch.h"
#include "platform/desktop/instance.h"
#include "tests/support/program.h"
#include "tests/support/test_util.h"

using testutil::read_file;

namespace {

using Program = testutil::HalcyraProgram;

class DesktopInstance : public testutil::ProgramTest {
 protected:
  std::string log() const { return read_file(home_.file("Halcyra.log")); }
  std::string socket() const { return home_.file("HXAppMainClass.socket"); }
  // Waits until the log holds `text`.
  bool waitForLog(const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 20; i++) {
      if (log().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  testutil::RunResult halcyra(const std::vector<std::string>& args) {
    testutil::ScopedEnv home("HALCYRA_HOME", home_.path());
    std::vector<std::string> argv = {std::string(HALCYRA_BIN_DIR) + "/halcyra"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::run(argv);
  }
};

TEST_F(DesktopInstance, SecondStartWakesTheFirstAndTheProbeIsAnswered) {
  // A copy of the program in a folder of its own, with an updater stand-in
  // beside it that records its arguments.
  const std::string folder = home_.file("program"), program = folder + "/halcyra";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(HALCYRA_BIN_DIR) + "/halcyra", program);
  std::filesystem::copy_file(std::string(HALCYRA_BIN_DIR) + "/libhalcyra-dnssd.so", folder + "/libhalcyra-dnssd.so");
  const std::string record = home_.file("renovo.txt");
  testutil::write_file(folder + "/renovo", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record + "\n");
  std::filesystem::permissions(folder + "/renovo", std::filesystem::perms::owner_all);
  testutil::write_settings(home_.path(), port_, 0, 1);  // the update check at every start
  Program first(home_.path(), {}, {"-autorun"}, program);
  ASSERT_TRUE(waitForLog("Server running on port")) << log();

  int status = -1;
  std::string text, error;
  ASSERT_EQ(instance_call(socket(), {kInstanceProbeRequest}, 5, &status, &text, &error), INSTANCE_CALL_ANSWERED)
      << error;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "0x534B0000");

  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--headless"}}) {
    testutil::RunResult second = halcyra(args);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already runs"), std::string::npos) << second.err;
  }
  // The first one showed itself, twice; its log was not started again.
  EXPECT_TRUE(waitForLog("Wake-up from a second start"));
  const std::string lines = log();
  size_t wakes = 0;
  for (size_t at = lines.find("Wake-up from a second start"); at != std::string::npos;
       at = lines.find("Wake-up from a second start", at + 1))
    wakes++;
  EXPECT_EQ(wakes, 2u);
  EXPECT_EQ(lines.find("Hello, Halcyra!"), lines.rfind("Hello, Halcyra!"));

  // The updater was started in automatic mode (the setting: every start),
  // unless this build's updates come from the package manager.
  if (updatesFromPackageManager()) {
    EXPECT_NE(lines.find("updates come from the package manager"), std::string::npos) << lines;
    usleep(500000);
    EXPECT_FALSE(std::filesystem::exists(record));
    return;
  }
  for (int i = 0; i < 100 && read_file(record).empty(); i++) usleep(50000);
  EXPECT_EQ(read_file(record), "2.8.3.0\n" + program + "\n" HALCYRA_RELEASE_URL
                               "\nApp_Update.xml\nHalcyra\n0\n");
}

// `halcyra printers` reaches the running window's printer host.
TEST_F(DesktopInstance, PrintersCommandsReachTheRunningWindow) {
  Program window(home_.path(), {}, {});
  ASSERT_TRUE(waitForLog("Server running on port")) << log();
  testutil::RunResult added = halcyra({"printers", "add-open-on-pc"});
  EXPECT_EQ(added.status, 0) << added.err;
  testutil::RunResult listed = halcyra({"printers", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Open on PC\topen-on-pc\tenabled"), std::string::npos) << listed.out;
}

}  // namespace
