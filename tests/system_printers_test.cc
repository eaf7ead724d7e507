// The computer's printers as the host sees them: against the test cupsd and
// its two queues, against an address where no CUPS server answers, and
// with listed entries for what a CUPS server never lists (names that differ
// only in case or blanks, nameless entries).
#include "host/system-printers.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "tests/support/test_util.h"

namespace {

using testutil::env;

// Checks HXSystemPrinters by what it answers and by the lines it writes to the log. Printers come
// from the test cupsd, from a socket path where nobody listens, or from a callable given to the
// constructor that fills in entries or an error. Each test has its own folder and log file, opened
// in SetUp and closed in TearDown. The order of calls matters, since a load and a port query can
// both change the stored printer count.
class SystemPrintersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test goes on without the test
    // queues.
    ASSERT_FALSE(env("CUPS_SERVER").empty() || env("HALCYRA_CUPS_OUTPUT").empty())
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
    log_set_path(dir.file("halcyra.log").c_str());
  }
  void TearDown() override { log_close(); }

  std::string logText() const { return testutil::read_file(dir.file("halcyra.log")); }
  // Searches the whole log so far, so a line written by an earlier step still counts; a test that
  // needs a line to be absent has to start a new file first.
  bool logged(const std::string &line) const {
    return logText().find(line) != std::string::npos;
  }

  testutil::TempDir dir;
};

// Points this thread's CUPS library at `server` for the life of the object.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string &server) { cupsSetServer(server.c_str()); }
  // nullptr puts the library back on its default server, not on an override set before, so these
  // objects must not be nested. The destructor does it even when an ASSERT leaves the test early.
  ~ServerOverride() { cupsSetServer(nullptr); }
};

TEST_F(SystemPrintersTest, LoadsTheQueuesOfTheCupsServer) {
  HXSystemPrinters printers;
  printers.loadSystemPrinters();
  const std::vector<std::string> names = printers.pcPrinterNames();
  for (const char *queue : {"halcyra-color", "halcyra-mono"}) {
    EXPECT_TRUE(printers.hasPCPrinter(queue)) << queue;
    EXPECT_TRUE(logged(std::string("Found printer: ") + queue + "\n")) << queue;
  }
  EXPECT_FALSE(printers.hasPCPrinter("HALCYRA-COLOR")) << "the name test is exact";
  // Equal because no queue of the server was dropped as a duplicate or nameless; the count takes
  // in dropped entries, the names do not.
  EXPECT_EQ(printers.systemPrinterCount(), static_cast<int>(names.size()));
  EXPECT_TRUE(logged("---- My system printers ----\n"));
  EXPECT_TRUE(logged("Total printers enumerated: " + std::to_string(names.size()) +
                     ", Unique printers added: " + std::to_string(names.size()) + "\n"));
}

TEST_F(SystemPrintersTest, CapabilitiesAndPortsOfEachQueue) {
  const std::string out = env("HALCYRA_CUPS_OUTPUT");
  struct Case {
    const char *name;
    std::string port;
    int color, duplex, bins;
    std::string binLine;
  } cases[] = {
      {"halcyra-color", "halcyra-file:" + out + "/halcyra-color", 1, 1, 3,
       "[halcyra-color] get number of bins: 3\n"},
      {"halcyra-mono", "halcyra-file:" + out + "/halcyra-mono", 0, 0, 0,
       "No paper source available (return bins: 0)\n"},
      // A failed query counts as colour and two-sided.
      {"no-such-queue", "", 1, 1, -1, "No paper source available (return bins: -1)\n"},
  };
  // No loadSystemPrinters here: the first portNameOf has to fill the count by itself.
  HXSystemPrinters printers;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printers.portNameOf(c.name), c.port);
    EXPECT_GE(printers.systemPrinterCount(), 2) << "portNameOf counts the printers";
    EXPECT_EQ(printers.colorOf(c.name), c.color);
    EXPECT_EQ(printers.duplexOf(c.name), c.duplex);
    EXPECT_EQ(printers.binCountOf(c.name), c.bins);
    EXPECT_TRUE(logged(std::string("Get PC printer number of bins(") + c.name + ")\n"));
    // The second and third lines name no queue, but their numbers differ (0 and -1), so an earlier
    // case cannot satisfy a later one.
    EXPECT_TRUE(logged(c.binLine));
  }
  EXPECT_EQ(printers.portNameOf("HALCYRA-COLOR"), "") << "the port is found by the exact name";
}

TEST_F(SystemPrintersTest, NoCupsServerIsTheSpoolerNotRunning) {
  std::vector<std::pair<std::string, std::string>> boxes;
  HXSystemPrinters printers;
  printers.setUserNotice([&](const std::string &caption, const std::string &text) {
    boxes.emplace_back(caption, text);
  });
  printers.loadSystemPrinters();
  const std::vector<std::string> before = printers.pcPrinterNames();
  const int countBefore = printers.systemPrinterCount();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(boxes.empty());
  EXPECT_TRUE(printers.spoolerRunning());

  // Stays in force to the end of the test, so the capability queries below fail as well. CUPS
  // takes an absolute path as a local socket, and nothing has created this one.
  ServerOverride override_server(dir.file("no-cupsd.sock"));
  printers.loadSystemPrinters();
  EXPECT_EQ(printers.pcPrinterNames(), before) << "the list stays as it was";
  EXPECT_EQ(printers.systemPrinterCount(), countBefore);
  EXPECT_TRUE(logged("EnumPrinters failed to get buffer size. Error: 1722\n"));
  EXPECT_TRUE(logged("Print spooler service is not running.\n"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(printers.spoolerRunning());
  // In Linux words: what is not running and the command that starts it.
  EXPECT_EQ(boxes[0].first, "CUPS Not Running");
  EXPECT_EQ(boxes[0].second, HXSystemPrinters::kSpoolerNotRunningText);
  for (const char *said : {"CUPS, the printing system, is not running", "sudo systemctl start cups",
                           "sudo apt install cups"})
    EXPECT_NE(boxes[0].second.find(said), std::string::npos) << said;
  for (const char *windows : {"Windows", "services.msc", "Spooler"})
    EXPECT_EQ(boxes[0].second.find(windows), std::string::npos) << windows;

  // Capability queries that fail: published as colour and two-sided, with
  // the spooler's failure value as the number of paper sources.
  EXPECT_EQ(printers.portNameOf("halcyra-color"), "");
  // The failed port query has reset the count to 0, unlike the failed load above, which kept
  // countBefore.
  EXPECT_EQ(printers.systemPrinterCount(), 0);
  EXPECT_EQ(printers.colorOf("halcyra-color"), 1);
  EXPECT_EQ(printers.duplexOf("halcyra-mono"), 1);
  EXPECT_EQ(printers.binCountOf("halcyra-mono"), -1);
}

TEST_F(SystemPrintersTest, NamesAreTrimmedAndUniqueWithoutRegardToCase) {
  std::vector<cups_queues::PrinterEntry> listed;
  auto entry = [](std::optional<std::string> name) {
    cups_queues::PrinterEntry e;
    e.name = std::move(name);
    return e;
  };
  // Copies `listed` at each load, so changing the vector between loads changes what the server
  // seems to hold. Returning true means the enumeration worked, even with no entries.
  HXSystemPrinters printers([&](std::vector<cups_queues::PrinterEntry> *out, cups_queues::QueueError *) {
    *out = listed;
    return true;
  });

  // Seven entries, three kept: the first spelling, trimmed to "Office", wins over "office" and
  // "OFFICE\t"; entries 3 and 4, counted from 0, have no name and a blank one; "Office 2" is a
  // name of its own.
  listed = {entry(" Office "), entry("office"), entry("OFFICE\t"), entry(std::nullopt),
            entry(" \t "), entry("Lab"), entry("Office 2")};
  printers.loadSystemPrinters();
  EXPECT_EQ(printers.pcPrinterNames(), (std::vector<std::string>{"Office", "Lab", "Office 2"}));
  EXPECT_EQ(printers.systemPrinterCount(), 7) << "skipped entries count too";
  EXPECT_TRUE(logged("Printer 3 has NULL name, skipping.\n"));
  EXPECT_TRUE(logged("Printer 4 has empty name, skipping.\n"));
  EXPECT_TRUE(logged("Total printers enumerated: 7, Unique printers added: 3\n"));

  // No printers: the list empties, the count stays.
  listed.clear();
  printers.loadSystemPrinters();
  EXPECT_TRUE(printers.pcPrinterNames().empty());
  EXPECT_EQ(printers.systemPrinterCount(), 7);
  EXPECT_TRUE(logged("No printers found (local or network-connected).\n"));
}

// How each failure of the enumeration is told: the number the first line
// prints, the line that follows, and whether the user hears of it.
TEST_F(SystemPrintersTest, EnumerationFailuresAreToldByTheirKind) {
  using cups_queues::QueueFailure;
  const std::string denied = "Access denied. Check print spooler service or user permissions.\n";
  const std::string notRunning = "Print spooler service is not running.\n";
  struct Case {
    QueueFailure kind;
    ipp_status_t status;
    const char *number;
    std::string followedBy;  // "" none
    bool userTold;
  } cases[] = {
      {QueueFailure::kAccessDenied, IPP_STATUS_ERROR_FORBIDDEN, "5", denied, false},
      {QueueFailure::kNotRunning, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, "1722", notRunning, true},
      // Any other answer: the server's IPP status (0x0500).
      {QueueFailure::kIppStatus, IPP_STATUS_ERROR_INTERNAL, "1280", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // Each case needs a fresh file, because lines left by the case before would break the checks
    // that a line is absent. The log is closed first so that it does not go on writing to the
    // removed file.
    log_close();
    std::remove(dir.file("halcyra.log").c_str());
    log_set_path(dir.file("halcyra.log").c_str());
    HXSystemPrinters printers(
        [&](std::vector<cups_queues::PrinterEntry> *, cups_queues::QueueError *error) {
          *error = {c.kind, c.status, "refused"};
          return false;
        });
    int told = 0;
    printers.setUserNotice([&](const std::string &, const std::string &) { told++; });
    EXPECT_FALSE(printers.loadSystemPrinters());
    EXPECT_TRUE(logged(std::string("EnumPrinters failed to get buffer size. Error: ") + c.number + "\n"))
        << logText();
    // Looks for both lines each time: the one that equals followedBy must be there and the other
    // must not. With "" neither equals it, so both must be missing.
    for (const std::string &line : {denied, notRunning})
      EXPECT_EQ(logged(line), line == c.followedBy) << line;
    EXPECT_EQ(told, c.userTold ? 1 : 0);
    // Of these three, only kNotRunning clears the flag; after a refusal or another IPP status the
    // spooler still counts as running.
    EXPECT_EQ(printers.spoolerRunning(), !c.userTold);
  }
}

}  // namespace
