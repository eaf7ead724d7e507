// Our DNS-SD library (libhalcyra-dnssd.so) through its ten functions while
// the Avahi daemon goes away and comes back: registrations report the loss
// once and come back by themselves, as they were, on the same connection.
// Runs alone: it stops the daemon that other tests use.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/test_util.h"

namespace {

testutil::RunResult services(const char *what) {
  const char *dir = getenv("HALCYRA_TEST_SERVICES");
  return testutil::run({HALCYRA_SOURCE_DIR "/scripts/test-services", what, dir ? dir : ""});
}

struct Reply {
  DNSServiceErrorType error;
  std::string name;
};

// One registration on a connection of its own, as the server makes them,
// with every reply it heard.
struct Registration {
  DNSServiceRef conn = nullptr;
  DNSServiceRef reg = nullptr;
  std::vector<Reply> replies;

  static void on_reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
                       const char *, const char *, void *context) {
    static_cast<Registration *>(context)->replies.push_back({error, name ? name : ""});
  }
  ~Registration() {
    if (reg) dnssd_ref_deallocate(reg);
    if (conn) dnssd_ref_deallocate(conn);
  }
  // Replies of that kind so far.
  size_t count(DNSServiceErrorType error) const {
    size_t n = 0;
    for (const auto &r : replies) n += r.error == error;
    return n;
  }
};

class DnssdAvahiRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    ASSERT_NE(getenv("HALCYRA_TEST_SERVICES"), nullptr);
    ASSERT_EQ(dnssd_binding_load(HALCYRA_DNSSD_LIBRARY), 1);
    txt_record_create(&txt_, 0, nullptr);
    txt_record_set_value(&txt_, "rp", 13, "ipp/print/lib");
    txt_record_set_value(&txt_, "Color", 1, "T");
  }
  void TearDown() override {
    registrations_.clear();
    txt_record_deallocate(&txt_);
    // A test that failed half-way leaves the daemon running for the others.
    std::string why;
    if (!testutil::test_services_running(&why)) services("start-avahi");
  }

  // A new connection and a registration on it; the registration's error
  // (the connection's when it was refused).
  DNSServiceErrorType add(const std::string &name, Registration **made = nullptr,
                          uint16_t port = kPort) {
    auto r = std::make_unique<Registration>();
    DNSServiceErrorType error = dnssd_create_connection(&r->conn);
    if (error != kDNSServiceErr_NoError) {
      r->conn = nullptr;
      return error;
    }
    r->reg = r->conn;
    error = dnssd_register(&r->reg, kDNSServiceFlagsShareConnection, 0, name.c_str(), "_ipp._tcp,_universal",
                           nullptr, nullptr, htons(port), txt_record_get_length(&txt_),
                           txt_record_get_bytes_ptr(&txt_), Registration::on_reply, r.get());
    if (error != kDNSServiceErr_NoError) r->reg = nullptr;
    if (made) *made = r.get();
    registrations_.push_back(std::move(r));
    return error;
  }

  // Delivers replies as the server loop does, until `done` holds or
  // `seconds` passed.
  bool pump_until(const std::function<bool()> &done, int seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<pollfd> fds;
      std::vector<Registration *> owners;
      for (auto &r : registrations_)
        if (r->conn) {
          fds.push_back({dnssd_ref_sock_fd(r->conn), POLLIN, 0});
          owners.push_back(r.get());
        }
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < fds.size(); i++) {
        if (fds[i].revents & POLLIN) {
          EXPECT_EQ(dnssd_process_result(owners[i]->conn), kDNSServiceErr_NoError);
        }
      }
    }
    return true;
  }

  static constexpr uint16_t kPort = 4321;
  TXTRecordRef txt_;
  std::vector<std::unique_ptr<Registration>> registrations_;
};

TEST_F(DnssdAvahiRestart, RegistrationsComeBackAsTheyWereAfterEachRestart) {
  std::string pid = std::to_string(getpid());
  std::string name = "Lib Printer " + pid;
  Registration *first = nullptr, *twin = nullptr, *dropped = nullptr;
  ASSERT_EQ(add(name, &first), kDNSServiceErr_NoError);
  // The same name for another service (an identical one is no conflict).
  ASSERT_EQ(add(name, &twin, kPort + 1), kDNSServiceErr_NoError);
  ASSERT_EQ(add("Lib Dropped " + pid, &dropped), kDNSServiceErr_NoError);
  ASSERT_TRUE(pump_until([&] { return first->count(0) && twin->count(0) && dropped->count(0); }));
  EXPECT_EQ(first->replies.back().name, name);
  ASSERT_EQ(twin->replies.back().name, name + " #2");
  testutil::BrowsedService before;
  ASSERT_TRUE(testutil::find_service("_ipp._tcp", name, &before));

  // Twice: the client that waited for the daemon is itself replaced.
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE("restart " + std::to_string(round));
    auto stopped = services("stop-avahi");
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    ASSERT_TRUE(pump_until([&] {
      return first->count(kDNSServiceErr_ServiceNotRunning) == size_t(round) &&
             twin->count(kDNSServiceErr_ServiceNotRunning) == size_t(round);
    }));

    // No daemon: nothing new is accepted, neither a connection nor a
    // registration on a connection that waits for it.
    EXPECT_EQ(add("Lib Late " + pid), kDNSServiceErr_ServiceNotRunning);
    DNSServiceRef extra = first->conn;
    EXPECT_EQ(dnssd_register(&extra, kDNSServiceFlagsShareConnection, 0, "Lib Extra", "_ipp._tcp", nullptr,
                             nullptr, htons(kPort), 0, nullptr, Registration::on_reply, first),
              kDNSServiceErr_ServiceNotRunning);
    // A registration given up meanwhile stays away.
    if (round == 1) {
      dnssd_ref_deallocate(dropped->reg);
      dropped->reg = nullptr;
    }

    size_t announced = first->count(0), twin_announced = twin->count(0);
    auto started = services("start-avahi");
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(pump_until([&] { return first->count(0) > announced && twin->count(0) > twin_announced; }));
    EXPECT_EQ(first->replies.back().error, kDNSServiceErr_NoError);
    EXPECT_EQ(first->replies.back().name, name);
    EXPECT_EQ(twin->replies.back().name, name + " #2");

    for (const char *type : {"_ipp._tcp", "_universal._sub._ipp._tcp"}) {
      testutil::BrowsedService after;
      ASSERT_TRUE(testutil::find_service(type, name, &after)) << type;
      EXPECT_EQ(after.port, kPort);
      EXPECT_EQ(after.txt, before.txt);
    }
    EXPECT_TRUE(testutil::find_service("_ipp._tcp", name + " #2", nullptr));
    EXPECT_FALSE(testutil::find_service("_ipp._tcp", "Lib Dropped " + pid, nullptr, 2));
  }
  // Exactly one loss and one comeback per restart.
  EXPECT_EQ(first->replies.size(), 5u);

  // The comeback is a registration like the first: withdrawing it sends
  // goodbyes.
  dnssd_ref_deallocate(first->reg);
  first->reg = nullptr;
  bool gone = false;
  for (int i = 0; i < 20 && !gone; i++) {
    gone = !testutil::find_service("_ipp._tcp", name, nullptr, 0);
    if (!gone) usleep(250000);
  }
  EXPECT_TRUE(gone);
}

// A connection freed while it waits for the daemon goes cleanly, and none
// of its services comes back.
TEST_F(DnssdAvahiRestart, AConnectionFreedWhileTheDaemonIsAwayStaysAway) {
  std::string name = "Lib Closed " + std::to_string(getpid());
  Registration *closed = nullptr;
  ASSERT_EQ(add(name, &closed), kDNSServiceErr_NoError);
  ASSERT_TRUE(pump_until([&] { return closed->count(0) == 1; }));
  ASSERT_EQ(services("stop-avahi").status, 0);
  ASSERT_TRUE(pump_until([&] { return closed->count(kDNSServiceErr_ServiceNotRunning) == 1; }));
  dnssd_ref_deallocate(closed->reg);
  dnssd_ref_deallocate(closed->conn);
  closed->reg = closed->conn = nullptr;
  ASSERT_EQ(services("start-avahi").status, 0);
  // The daemon takes new services again; the freed one does not return.
  std::string witness = "Lib Witness " + std::to_string(getpid());
  ASSERT_EQ(add(witness), kDNSServiceErr_NoError);
  EXPECT_TRUE(testutil::find_service("_ipp._tcp", witness, nullptr));
  EXPECT_FALSE(testutil::find_service("_ipp._tcp", name, nullptr, 3));
}

}  // namespace
