// The Avahi daemon going away and coming back while printers are published:
// the server logs the loss, keeps serving IPP, and its printers are
// announced again by themselves; `halcyra printers list` says which are
// announced meanwhile.  Runs alone: it stops the daemon that other tests use.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/avahi_browse.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::BrowsedService;
using testutil::TestServer;

namespace {

testutil::RunResult services(const char *what) {
  const char *dir = getenv("HALCYRA_TEST_SERVICES");
  return testutil::run({HALCYRA_SOURCE_DIR "/scripts/test-services", what, dir ? dir : ""});
}

class DnssdRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    ASSERT_NE(getenv("HALCYRA_TEST_SERVICES"), nullptr);
  }
  void TearDown() override {
    // A test that failed half-way leaves the daemon running for the others.
    std::string why;
    if (!testutil::test_services_running(&why)) services("start-avahi");
  }
};

// Log lines "[M_ERROR]...DNSServiceRegister for _ipp._..." so far.
size_t registration_errors(const std::string &log) {
  size_t n = 0;
  for (size_t at = log.find("[M_ERROR]"); at != std::string::npos; at = log.find("[M_ERROR]", at + 1))
    if (log.compare(log.find("]:", at) + 2, 29, "DNSServiceRegister for _ipp._") == 0) n++;
  return n;
}

TEST_F(DnssdRestart, DaemonRestartIsLoggedAndThePrintersComeBack) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY);
  std::string pid = std::to_string(getpid());
  std::string a = "Restart A " + pid, b = "Restart B " + pid;
  ASSERT_TRUE(s.add_printer(a, "restart-a"));
  ASSERT_TRUE(s.add_printer(b, "restart-b"));
  BrowsedService before_a, before_b;
  ASSERT_TRUE(testutil::find_service("_ipp._tcp", a, &before_a));
  ASSERT_TRUE(testutil::find_service("_ipp._tcp", b, &before_b));
  EXPECT_EQ(printer_announced(s.server(), a.c_str()), 1);

  auto stopped = services("stop-avahi");
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  // Each published printer hears of it and the loop logs it as an error.
  for (int i = 0; i < 50 && registration_errors(s.log_text()) < 2; i++) usleep(100000);
  EXPECT_EQ(registration_errors(s.log_text()), 2u);
  EXPECT_EQ(printer_announced(s.server(), a.c_str()), 0);
  EXPECT_EQ(printer_announced(s.server(), b.c_str()), 0);

  // No daemon: new printers are refused, IPP is still served.
  EXPECT_FALSE(s.add_printer("Restart C " + pid, "restart-c"));
  std::string reply = testutil::raw_exchange(s.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");

  auto started = services("start-avahi");
  ASSERT_EQ(started.status, 0) << started.err;
  // Both come back as they were, with nothing done by the server's owner.
  for (const auto &[name, before] : {std::pair{a, before_a}, std::pair{b, before_b}}) {
    SCOPED_TRACE(name);
    BrowsedService after;
    ASSERT_TRUE(testutil::find_service("_ipp._tcp", name, &after));
    EXPECT_EQ(after.port, before.port);
    EXPECT_EQ(after.txt, before.txt);
    EXPECT_TRUE(testutil::find_service("_universal._sub._ipp._tcp", name, nullptr));
  }
  for (int i = 0; i < 50 && !printer_announced(s.server(), b.c_str()); i++) usleep(100000);
  EXPECT_EQ(printer_announced(s.server(), a.c_str()), 1);
  EXPECT_EQ(printer_announced(s.server(), b.c_str()), 1);
  EXPECT_EQ(registration_errors(s.log_text()), 2u);

  EXPECT_TRUE(s.add_printer("Restart D " + pid, "restart-d"));
  EXPECT_TRUE(testutil::find_service("_ipp._tcp", "Restart D " + pid, nullptr));
  EXPECT_EQ(remove_dnsservice_for_name(s.server(), a.c_str()), 1);
  EXPECT_EQ(printer_announced(s.server(), a.c_str()), 0);
}

// The real program: its printers are browsable again after the daemon
// restarts, without restarting Halcyra, and `halcyra printers list` says
// "unpublished" while the daemon is away.
TEST_F(DnssdRestart, TheProgramAnnouncesItsPrintersAgain) {
  testutil::TempDir home;
  testutil::ScopedEnv env("HALCYRA_HOME", home.path());
  int port = testutil::free_port();
  testutil::write_settings(home.path(), port);
  std::string tag = "hxr" + std::to_string(getpid());
  std::filesystem::create_directories(home.file(tag));
  const std::string halcyra = std::string(HALCYRA_BIN_DIR) + "/halcyra";
  auto printers = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {halcyra, "printers"});
    return testutil::run(args);
  };
  ASSERT_EQ(printers({"add-save-in-folder", home.file(tag)}).status, 0);
  ASSERT_EQ(printers({"add-open-with-app", "/bin/true"}).status, 0);
  const std::vector<std::string> names = {"Save in Folder \"" + tag + "\"", "Open With \"true\""};
  // The published field of every printer, in list order.
  auto published = [&] {
    testutil::RunResult r = printers({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string fields;
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = r.out.substr(start, end - start);
      size_t at = 0;
      for (int field = 0; field < 3; field++) at = line.find('\t', at) + 1;
      fields += (fields.empty() ? "" : " ") + line.substr(at, line.find('\t', at) - at);
    }
    return fields;
  };
  auto wait_published = [&](const std::string &want) {
    for (int i = 0; i < 100 && published() != want; i++) usleep(100000);
    return published();
  };

  testutil::HalcyraProgram program(home.path());
  ASSERT_TRUE(program.wait_for("server running on port " + std::to_string(port))) << program.output();
  std::vector<BrowsedService> before(names.size());
  for (size_t i = 0; i < names.size(); i++)
    ASSERT_TRUE(testutil::find_service("_ipp._tcp", names[i], &before[i])) << names[i];
  EXPECT_EQ(published(), "published published");

  ASSERT_EQ(services("stop-avahi").status, 0);
  EXPECT_EQ(wait_published("unpublished unpublished"), "unpublished unpublished");
  std::string reply = testutil::raw_exchange(port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");

  ASSERT_EQ(services("start-avahi").status, 0);
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(names[i]);
    BrowsedService after;
    ASSERT_TRUE(testutil::find_service("_ipp._tcp", names[i], &after));
    EXPECT_EQ(after.port, before[i].port);
    EXPECT_EQ(after.txt, before[i].txt);
  }
  EXPECT_EQ(wait_published("published published"), "published published");
  std::string log = testutil::read_file(home.file("Halcyra.log"));
  EXPECT_EQ(registration_errors(log), 2u) << log;
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

}  // namespace
