// The Avahi daemon going away and coming back while printers are published.
// Runs alone: it stops the daemon that other tests use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/avahi_browse.h"
#include "tests/support/test_server.h"

using testutil::TestServer;

namespace {

testutil::RunResult services(const char *what) {
  const char *dir = getenv("HALCYRA_TEST_SERVICES");
  return testutil::run({HALCYRA_SOURCE_DIR "/scripts/test-services", what, dir ? dir : ""});
}

TEST(DnssdRestart, DaemonRestartIsLoggedAndSurvived) {
  std::string why;
  ASSERT_TRUE(testutil::test_services_running(&why)) << why;
  ASSERT_NE(getenv("HALCYRA_TEST_SERVICES"), nullptr);

  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY);
  std::string pid = std::to_string(getpid());
  ASSERT_TRUE(s.add_printer("Restart A " + pid, "restart-a"));
  ASSERT_TRUE(s.add_printer("Restart B " + pid, "restart-b"));
  ASSERT_TRUE(testutil::find_service("_ipp._tcp", "Restart B " + pid, nullptr));

  auto stopped = services("stop-avahi");
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  // Each published printer hears of it and the loop logs it as an error.
  auto count_errors = [&] {
    std::string log = s.log_text();
    size_t n = 0;
    for (size_t at = log.find("[M_ERROR]"); at != std::string::npos; at = log.find("[M_ERROR]", at + 1))
      if (log.compare(log.find("]:", at) + 2, 29, "DNSServiceRegister for _ipp._") == 0) n++;
    return n;
  };
  for (int i = 0; i < 50 && count_errors() < 2; i++) usleep(100000);
  EXPECT_EQ(count_errors(), 2u);

  // No daemon: new printers are refused, IPP is still served.
  EXPECT_FALSE(s.add_printer("Restart C " + pid, "restart-c"));
  std::string reply = testutil::raw_exchange(s.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");

  auto started = services("start-avahi");
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(s.add_printer("Restart D " + pid, "restart-d"));
  EXPECT_TRUE(testutil::find_service("_ipp._tcp", "Restart D " + pid, nullptr));
  EXPECT_EQ(remove_dnsservice_for_name(s.server(), ("Restart A " + pid).c_str()), 1);
}

}  // namespace
