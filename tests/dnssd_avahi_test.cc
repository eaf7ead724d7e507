// Printers announced through the real Avahi daemon (confined to loopback by
// the test script) and found by avahi-browse, as a client would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dnssd/dnssd-check.h"

#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/test_server.h"

using testutil::BrowsedService;
using testutil::find_service;
using testutil::TestServer;

namespace {

// These tests publish printers through a TestServer and look each one up with find_service,
// comparing what a browser sees with what was registered. SetUp first makes sure the test services
// run. The daemon is shared with other test processes, so names put on it carry the process id.
// Two tests leave that path: one starts a server with no library to load, and the last calls the
// service check on message buses it starts itself.
class DnssdAvahi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure in SetUp keeps the test body from running, so a missing daemon is reported
    // as this reason and not as a series of failed lookups.
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
  }
  // Names unique to this test process, so parallel tests do not collide.
  static std::string unique(const std::string &base) {
    // The result depends on the base and the process only: "Twin" in process 4242 gives "Twin
    // 4242" on every call. Printers within one process therefore need different bases unless a
    // clash is wanted.
    return base + " " + std::to_string(getpid());
  }
};

// The caller compares this list whole, so the order of the entries counts as well as their text.
// Colour and duplex each change two entries: a mono simplex printer has neither
// SRGB24,ADOBERGB24-48 nor DM3 in URF, and ends up with Color=F and Duplex=F. TLS=1.2 is listed in
// every case, so an exact comparison needs a server started with TLS.
std::vector<std::string> expected_txt(const TestServer &s, const std::string &name,
                                      const std::string &resource, bool color, bool duplex) {
  std::string port = std::to_string(s.port());
  (void)name;
  return {"txtvers=1", "qtotal=1", "rp=ipp/print/" + resource, "ty=HP LaserJet",
          "adminurl=http://" + s.server()->hostname + ":" + port + "/ipp/print/" + resource,
          "note=Office", "priority=30", "product=(HP LaserJet)",
          std::string("pdl=") + testutil::kDefaultFormats,
          std::string("URF=W8,") + (color ? "SRGB24,ADOBERGB24-48," : "") + (duplex ? "DM3," : "") +
              "CP255,OFU0,IS1-4-5-7,IFU0,MT1-2-3-7-8-9-10-11-12,OB9,PQ3-4-5,RS300-600,V1.5",
          "UUID=1c8f3f52-3c7b-4b8f-9b5c-000000000001", "printer-state=3",
          "TLS=1.2", "PaperMax=tabloid-A3", "kind=document,envelope,photo",
          std::string("Color=") + (color ? "T" : "F"), std::string("Duplex=") + (duplex ? "T" : "F"),
          "Binary=T", "Copies=T", "Fax=F", "Scan=F", "usb_MFG=HP", "usb_MDL=LaserJet"};
}

TEST_F(DnssdAvahi, PrinterIsFoundWithItsTxtRecord) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY, true);  // TLS=1.2, and _ipps._tcp too
  struct Variant {
    std::string name, resource;
    bool color, duplex;
  } variants[] = {{unique("Colour Duplex"), "cd-" + std::to_string(getpid()), true, true},
                  {unique("Mono Simplex"), "ms-" + std::to_string(getpid()), false, false}};
  // Both printers are up before the first lookup, so each search has to pick the right one by name
  // and return that printer's own record.
  for (const auto &v : variants)
    ASSERT_TRUE(s.add_printer(v.name, v.resource, v.color, v.duplex, 1));
  for (const auto &v : variants) {
    SCOPED_TRACE(v.name);
    for (const char *type : {"_ipp._tcp", "_universal._sub._ipp._tcp", "_ipps._tcp", "_universal._sub._ipps._tcp"}) {
      BrowsedService found;
      // Fatal, because the checks below would otherwise compare an unfilled result.
      ASSERT_TRUE(find_service(type, v.name, &found)) << type;
      EXPECT_EQ(found.port, s.port());
      EXPECT_EQ(found.address, "127.0.0.1");
      EXPECT_EQ(found.txt, expected_txt(s, v.name, v.resource, v.color, v.duplex));
    }
  }
}

TEST_F(DnssdAvahi, SameNameTwiceGetsTheNameAvahiChose) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY);
  std::string name = unique("Twin");
  ASSERT_TRUE(s.add_printer(name, "twin-a-" + std::to_string(getpid())));
  // The resources differ, so the service name is the only thing the two printers have in common.
  ASSERT_TRUE(s.add_printer(name, "twin-b-" + std::to_string(getpid())));
  EXPECT_TRUE(find_service("_ipp._tcp", name, nullptr));
  EXPECT_TRUE(find_service("_ipp._tcp", name + " #2", nullptr));
  std::string line = "Now change to using DNS-SD service name \"" + name + " #2\".";
  // The rename may reach the log after the printer can already be browsed, so this polls for up to
  // 50 x 100 ms, about five seconds, before the checks below read the log.
  for (int i = 0; i < 50 && s.log_text().find(line) == std::string::npos; i++) usleep(100000);
  EXPECT_NE(s.log_text().find("[M_ERROR]"), std::string::npos);
  EXPECT_NE(s.log_text().find(line), std::string::npos);
}

TEST_F(DnssdAvahi, RemovedPrinterDisappearsAtOnce) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY);
  std::string name = unique("Going");
  ASSERT_TRUE(s.add_printer(name, "going-" + std::to_string(getpid())));
  // The service has to be seen once first; otherwise its absence later would prove nothing about
  // the removal.
  ASSERT_TRUE(find_service("_ipp._tcp", name, nullptr));
  EXPECT_EQ(remove_dnsservice_for_name(s.server(), name.c_str()), 1);
  // The withdrawal sends goodbyes: browsers drop the service within a
  // second, long before any record of it would expire.
  bool gone = false;
  // Ten rounds with 300 ms pauses allow about three seconds plus the time the lookups take. The
  // loop ends at the first lookup that misses.
  for (int i = 0; i < 10 && !gone; i++) {
    gone = !find_service("_ipp._tcp", name, nullptr, 0);
    if (!gone) usleep(300000);
  }
  EXPECT_TRUE(gone);
}

TEST_F(DnssdAvahi, AwkwardNamesRegisterOrFailCleanly) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY);
  std::string pid = std::to_string(getpid());
  struct Case {
    std::string name;
    bool published;
  } cases[] = {
      {"Dots.in.the.name " + pid, true},
      {"Quote \"and\" back\\slash " + pid, true},
      {"Drucker Größe " + pid, true},
      {std::string(255, 'n'), false},  // longer than a DNS label
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own resource, so only the name can decide the outcome. A
    // mismatch is not fatal, and the remaining names are still tried.
    EXPECT_EQ(s.add_printer(c.name, "awkward-" + pid + "-" + std::to_string(n++)), c.published);
    if (c.published) {
      EXPECT_TRUE(find_service("_ipp._tcp", c.name, nullptr));
    }
  }
}

// "note=" plus the location fills a TXT string of at most 255 bytes; a
// longer location leaves the key out, the printer is still announced.
TEST_F(DnssdAvahi, TxtValuesAtTheirLimit) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_DNSSD_LIBRARY, true);
  std::string pid = std::to_string(getpid());
  struct Case {
    size_t location_size;
    bool note_present;
  } cases[] = {{250, true}, {251, false}, {4000, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.location_size);
    std::string name = "Limit " + std::to_string(c.location_size) + " " + pid;
    std::string resource = "ipp/print/limit-" + std::to_string(c.location_size);
    std::string location(c.location_size, 'L');
    // Registers directly, because the location has to vary here, while the printers added through
    // add_printer are expected to carry "note=Office".
    ASSERT_EQ(register_dnsservice(s.server(), name.c_str(), "u", resource.c_str(),
                                  location.c_str(), "HP", "LaserJet", "", 1, 1, 1,
                                  "_ipp._tcp,_universal"), 1);
    BrowsedService found;
    ASSERT_TRUE(find_service("_ipp._tcp", name, &found));
    bool has_note = false;
    // The whole entry is compared, so a location cut short to fit would not count as present.
    for (const auto &t : found.txt) has_note = has_note || t == "note=" + location;
    EXPECT_EQ(has_note, c.note_present);
    // Every other key of the record is there still.
    const size_t keys = expected_txt(s, name, resource, true, true).size();
    EXPECT_EQ(found.txt.size(), c.note_present ? keys : keys - 1);
  }
}

TEST_F(DnssdAvahi, WithoutTheLibraryNothingIsPublished) {
  // Nothing exists at this path, so the library cannot be loaded. The server must still start,
  // refuse the printer and log the reason.
  TestServer s(testutil::kDefaultFormats, "/nonexistent/libhalcyra-dnssd.so");
  EXPECT_FALSE(s.add_printer(unique("Nowhere"), "nowhere"));
  EXPECT_NE(s.log_text().find("Unable to create mDNSResponder connection: -65537"),
            std::string::npos);
  // HTTP has to keep working after the failed announcement; the first 15 characters are exactly
  // the status line's "HTTP/1.1 200 OK".
  std::string reply = testutil::raw_exchange(s.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
}

// Each failure kind of the service check, on buses of the test's own.
TEST_F(DnssdAvahi, ServiceCheckReportsEachFailure) {
  testutil::TempDir dir;
  // A bus where nothing is installed, and one where Avahi is installed but
  // cannot start.
  std::string services = dir.file("services");
  mkdir(services.c_str(), 0755);
  // The bus can activate this service by name, but /bin/false exits at once without ever claiming
  // the name, so activation fails.
  testutil::write_file(services + "/org.freedesktop.Avahi.service",
                       "[D-BUS Service]\nName=org.freedesktop.Avahi\nExec=/bin/false\n");
  // Starts a private bus listening on a socket called name in the temporary folder. The
  // configuration names no standard service folders, so without its servicedir line the bus knows
  // no service it could start.
  auto start_bus = [&](const std::string &name, bool with_services) {
    std::string conf = dir.file(name + ".conf");
    testutil::write_file(
        conf, "<busconfig><type>session</type><listen>unix:path=" + dir.file(name) +
                  "</listen><auth>EXTERNAL</auth>" +
                  (with_services ? "<servicedir>" + services + "</servicedir>" : "") +
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    // With --fork the command returns once the bus is running in the background, and --print-pid
    // leaves the daemon's process id in the output for the kill at the end.
    return testutil::run({"dbus-daemon", "--config-file=" + conf, "--fork", "--print-pid"});
  };
  auto empty = start_bus("empty", false);
  auto broken = start_bus("broken", true);
  ASSERT_EQ(empty.status, 0) << empty.err;
  ASSERT_EQ(broken.status, 0) << broken.err;

  // No bus was started on "none", so there is no socket to connect to. The next two addresses do
  // reach a bus and differ only in whether Avahi can be activated there.
  EXPECT_EQ(dnssd_service_check(("unix:path=" + dir.file("none")).c_str()), DNSSD_NO_SERVICE_MANAGER);
  EXPECT_EQ(dnssd_service_check(("unix:path=" + dir.file("empty")).c_str()), DNSSD_SERVICE_MISSING);
  EXPECT_EQ(dnssd_service_check(("unix:path=" + dir.file("broken")).c_str()), DNSSD_SERVICE_NOT_STARTED);
  EXPECT_EQ(dnssd_service_check(nullptr), DNSSD_SERVICE_OK);

  // The forked buses outlive the commands that started them, so they are ended by the process ids
  // they printed.
  kill(atoi(empty.out.c_str()), SIGTERM);
  kill(atoi(broken.out.c_str()), SIGTERM);
}

}  // namespace
