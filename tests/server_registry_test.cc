// Publishing and withdrawing printers, the DNS-SD registration they carry,
// and the server's life: listeners, stop, idle connections.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ippserver/ippserver.h"
#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/test_server.h"

using testutil::fake_dnssd_dump;
using testutil::raw_exchange;
using testutil::TestServer;

namespace {

// Counts the threads of this process, which has one entry for each in /proc/self/task; names
// starting with a dot are the directory links and are skipped. The calling thread is counted too,
// so a readable directory gives at least 1, and 0 means it could not be opened.
int thread_count() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

// Waits up to `seconds` for `done` to hold.
template <typename F>
bool eventually(F done, int seconds = 5) {
  // Twenty tries a second, 50 ms apart: the default of 5 gives 100 tries, so about five seconds
  // plus the time spent in `done`.
  for (int i = 0; i < seconds * 20; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return done();
}

// Returns the first entry for `name`, up to but not including its newline, or "" when there is
// none. The tab in the search ends the name: "Twin" does not match "Twin (2)". On a last line
// without a newline the length is huge and substr stops at the end of the dump.
std::string printers_line(const std::string &dump, const std::string &name) {
  size_t at = dump.find(name + "\t");
  if (at == std::string::npos) return "";
  return dump.substr(at, dump.find('\n', at) - at);
}

TEST(ServerRegistry, TxtRecordCarriesThePrinter) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_FAKE_DNSSD, true);  // TLS=1.2: the port speaks it
  ASSERT_TRUE(s.add_printer("Colour Simplex", "pc-printer_A", 1, 0, 2));
  // With TLS on, a printer has an _ipp and an _ipps record under one name. The helper takes the
  // first match, so the expected text relies on the plain record being listed first.
  std::string line = printers_line(fake_dnssd_dump(), "Colour Simplex");
  std::string host = s.server()->hostname;
  std::string expected =
      "Colour Simplex\t_ipp._tcp,_universal\t" + std::to_string(s.port()) +
      "\ttxtvers=1\tqtotal=1\trp=ipp/print/pc-printer_A\tty=HP LaserJet"
      "\tadminurl=http://" + host + ":" + std::to_string(s.port()) + "/ipp/print/pc-printer_A"
      "\tnote=Office\tpriority=30\tproduct=(HP LaserJet)"
      "\tpdl=application/octet-stream,application/pdf,image/jpeg,image/png,image/urf,image/pwg-raster"
      "\tURF=W8,SRGB24,ADOBERGB24-48,CP255,OFU0,IS1-4-5-7,IFU0,MT1-2-3-7-8-9-10-11-12,OB9,"
      "PQ3-4-5,RS300-600,V1.5\tUUID=1c8f3f52-3c7b-4b8f-9b5c-000000000001\tprinter-state=3"
      "\tTLS=1.2\tPaperMax=tabloid-A3\tkind=document,envelope,photo"
      "\tColor=T\tDuplex=F\tBinary=T\tCopies=T\tFax=F\tScan=F\tusb_MFG=HP\tusb_MDL=LaserJet";
  // The whole line is compared, so the order of the keys counts as well as their values. Colour
  // without duplex shows up as SRGB24 and ADOBERGB24-48 but no DM3 in URF, and as Color=T with
  // Duplex=F.
  EXPECT_EQ(line, expected);
}

// Colour and two-sided printing agree across the TXT keys a client reads:
// Color, Duplex and the Apple raster list.  No printer-type key: with one,
// CUPS clients take the printer for a CUPS server's queue.
TEST(ServerRegistry, TxtRecordSaysWhatThePrinterCanDo) {
  struct Case {
    const char *name;
    int color, duplex;
    const char *keys;  // tab-separated, as the dump lists them
  } cases[] = {
      {"Mono Simplex", 0, 0,
       "\tURF=W8,CP255,OFU0,IS1-4-5-7,IFU0,MT1-2-3-7-8-9-10-11-12,OB9,PQ3-4-5,RS300-600,V1.5\t"},
      {"Mono Simplex", 0, 0, "\tColor=F\tDuplex=F\t"},
      {"Mono Duplex", 0, 1,
       "\tURF=W8,DM3,CP255,OFU0,IS1-4-5-7,IFU0,MT1-2-3-7-8-9-10-11-12,OB9,PQ3-4-5,RS300-600,V1.5\t"},
      {"Mono Duplex", 0, 1, "\tColor=F\tDuplex=T\t"},
      {"Colour Duplex", 1, 1, "\tURF=W8,SRGB24,ADOBERGB24-48,DM3,CP255,"},
  };
  // One server serves all the rows, so a printer added for one row is still published for the
  // next.
  TestServer s;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.keys);
    // Two rows may share a printer and look at different keys. It is added only when not yet
    // published, since a second one of that name would be renamed. The resource name takes
    // characters 0 and 5 of the name: "Mono Duplex" gives pc-printer_MD, "Colour Duplex" gives
    // pc-printer_Cr.
    if (printers_line(fake_dnssd_dump(), c.name).empty()) {
      ASSERT_TRUE(s.add_printer(c.name, std::string("pc-printer_") + c.name[0] + c.name[5], c.color, c.duplex, 1));
    }
    std::string line = printers_line(fake_dnssd_dump(), c.name);
    // The tabs around the keys make a match cover whole values; the last row ends in a comma
    // instead and checks only the start of its URF list.
    EXPECT_NE(line.find(c.keys), std::string::npos) << line;
    EXPECT_EQ(line.find("\tprinter-type="), std::string::npos) << line;
    EXPECT_NE(line.find("\tPaperMax=tabloid-A3\t"), std::string::npos) << line;
  }
}

TEST(ServerRegistry, SameNameTwiceIsRenamedAndRemovedTogether) {
  TestServer s(testutil::kDefaultFormats, HALCYRA_FAKE_DNSSD, true);
  ASSERT_TRUE(s.add_printer("Twin", "twin-a"));
  ASSERT_TRUE(s.add_printer("Twin", "twin-b"));
  // The rename is reported through the DNS-SD socket, read by the loop.
  ASSERT_TRUE(eventually([&] {
    return s.log_text().find("Now change to using DNS-SD service name \"Twin (2)\".") !=
           std::string::npos;
  }));
  std::string dump = fake_dnssd_dump();
  EXPECT_NE(dump.find("Twin\t"), std::string::npos);
  EXPECT_NE(dump.find("Twin (2)\t"), std::string::npos);
  // The secure services go by the same names.
  EXPECT_NE(dump.find("Twin\t_ipps._tcp,_universal\t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Twin (2)\t_ipps._tcp,_universal\t"), std::string::npos) << dump;

  // The status page of the renamed printer shows its DNS-SD name; its IPP
  // attributes keep the registered one.
  auto r = testutil::run_ipptool(
      s.uri("ipp/print/twin-b"),
      "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri printer-uri $uri\n STATUS successful-ok\n EXPECT printer-name WITH-VALUE Twin\n}\n");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string page = raw_exchange(s.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 500);
  EXPECT_NE(page.find("<h1>Twin</h1>"), std::string::npos);  // first printer: twin-a

  // The match is on the registered name, so one call withdraws both printers, including the one
  // published as "Twin (2)". The result 1 says that something was found; it is not the number
  // removed.
  EXPECT_EQ(remove_dnsservice_for_name(s.server(), "Twin"), 1);
  EXPECT_EQ(fake_dnssd_dump(), "");
  EXPECT_EQ(cupsArrayCount(s.server()->dnsservics), 0);
}

TEST(ServerRegistry, RemovingAnUnknownNameReportsNotFound) {
  TestServer s;
  ASSERT_TRUE(s.add_printer("HP", "pc-printer_HP"));
  EXPECT_EQ(remove_dnsservice_for_name(s.server(), "hp"), 0);  // names are case-sensitive
  EXPECT_NE(s.log_text().find("remove_dnsservice_for_name:hp ==> not found!"), std::string::npos);
  // A name that is not found leaves the registered printer in place.
  EXPECT_EQ(cupsArrayCount(s.server()->dnsservics), 1);
}

TEST(ServerRegistry, PrintersAreSortedAndNamed) {
  TestServer s;
  ASSERT_TRUE(s.add_printer("AB", "ab"));
  ASSERT_TRUE(s.add_printer("A", "a"));
  ASSERT_TRUE(s.add_printer("Other", "../other"));
  // The order is neither that of adding nor that of the display names, which would put "A" first:
  // "../other" precedes "a" because '.' sorts before letters. cupsArrayNext goes on from where
  // cupsArrayFirst left the array, so nothing may walk the array between the two calls.
  auto *first = static_cast<dnsservice *>(cupsArrayFirst(s.server()->dnsservics));
  auto *second = static_cast<dnsservice *>(cupsArrayNext(s.server()->dnsservics));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->resource, "/ipp/print/../other");
  EXPECT_EQ(second->resource, "/ipp/print/a");
  EXPECT_EQ(second->resource_name, "a");
  EXPECT_EQ(second->uri,
            "ipp://" + s.server()->hostname + ":" + std::to_string(s.port()) + "/ipp/print/a");
}

TEST(ServerRegistry, WithoutDnssdNothingIsPublishedButIppIsServed) {
  TestServer s;
  // The binding goes away once the server is already running, so publishing fails while the
  // listener goes on answering.
  dnssd_binding_unload();
  EXPECT_FALSE(s.add_printer("HP", "pc-printer_HP"));
  EXPECT_NE(s.log_text().find("Unable to create mDNSResponder connection: -65537"),
            std::string::npos);
  std::string reply = raw_exchange(s.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");

  // A stopped DNS-SD service fails the same way.
  dnssd_binding_load(HALCYRA_FAKE_DNSSD);
  testutil::fake_dnssd_fail_connections(1);
  EXPECT_FALSE(s.add_printer("HP", "pc-printer_HP"));
  // The setting must be undone before the last try, which uses the same name and resource as the
  // two failed ones and must not be blocked by them.
  testutil::fake_dnssd_fail_connections(0);
  EXPECT_TRUE(s.add_printer("HP", "pc-printer_HP"));
}

TEST(ServerRegistry, WorkDirectoryUsesSlashes) {
  int port = testutil::free_port();
  server_record *server = create_server(nullptr, "My Host", "C:\\Jobs\\", "application/pdf", port);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server_work_dir(server), "C:/Jobs/");
  // ".local." is seven characters long. A shorter host name would make the subtraction wrap round
  // and substr throw.
  EXPECT_EQ(server->hostname.substr(server->hostname.size() - 7), ".local.");
  destroy_server(server);
}

TEST(ServerRegistry, PortInUseFailsCreation) {
  TestServer s;
  // `s` still holds the port, so creation returns null and there is nothing to destroy. The
  // message of the failed attempt is read from the log of `s`.
  EXPECT_EQ(create_server(nullptr, "x", "/tmp", "application/pdf", s.port()), nullptr);
  EXPECT_NE(s.log_text().find("Unable to create IPv4 listener"), std::string::npos);
}

TEST(ServerRegistry, StopEndsTheLoopAndConnectionsDoNotLinger) {
  // Taken before the server exists, so that the last check can ask for exactly this number again
  // once the inner block has destroyed it.
  int before = thread_count();
  {
    TestServer s;
    ASSERT_TRUE(s.add_printer("HP", "pc-printer_HP"));
    // Bad requests close their connections at once; their threads end.
    for (int i = 0; i < 20; i++) raw_exchange(s.port(), std::string("\x16\x03\x01garbage\r\n\r\n"), 200);
    // One thread more than before is allowed while the server runs. Connection threads end in
    // their own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return thread_count() <= before + 1; })) << thread_count();
    auto start = std::chrono::steady_clock::now();
    s.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
  }
  // No polling here: the server's threads must be gone by the time its destructor returns.
  EXPECT_EQ(thread_count(), before);
}

TEST(ServerRegistry, IdleConnectionClosesAfterThirtySeconds) {
  TestServer s;
  auto start = std::chrono::steady_clock::now();
  // Sends one request, then waits for the server to hang up.
  std::string reply = raw_exchange(s.port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 40000);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
  EXPECT_GE(waited, std::chrono::seconds(29));
  EXPECT_LT(waited, std::chrono::seconds(39));
}

}  // namespace
