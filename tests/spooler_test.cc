// The spooler layer against the test cupsd and its two queues, and against
// addresses where no CUPS server answers.
#include "platform/spooler.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace {

using spooler::DeviceCapability;

using testutil::env;

class SpoolerTest : public ::testing::Test {
 protected:
  // A missing variable fails the test instead of skipping it, and the fatal assertion in SetUp
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(env("CUPS_SERVER").empty() || env("HALCYRA_CUPS_OUTPUT").empty() ||
                 env("HALCYRA_CUPS_PORT").empty())
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
  }
};

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// An entry may have no name, so that is checked before the comparison; no match gives null.
const spooler::PrinterEntry *find(const std::vector<spooler::PrinterEntry> &printers,
                                  const std::string &name) {
  for (const auto &printer : printers) {
    if (printer.name && *printer.name == name) return &printer;
  }
  return nullptr;
}

// Points this thread's CUPS library at `server` for the life of the object.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string &server) { cupsSetServer(server.c_str()); }
  // A null server returns the thread to the CUPS default, not to the server set before. Overrides
  // therefore must not be nested: the end of the inner one would also end the outer one.
  ~ServerOverride() { cupsSetServer(nullptr); }
};

TEST_F(SpoolerTest, ListsTheQueuesWithTheirDevices) {
  // Through the local socket, and through the loopback port.
  for (const std::string &server :
       {env("CUPS_SERVER"), "127.0.0.1:" + env("HALCYRA_CUPS_PORT")}) {
    SCOPED_TRACE(server);
    // Lives for one pass of the loop, so the default is back before the next address is set.
    ServerOverride override_server(server);
    std::vector<spooler::PrinterEntry> printers;
    ASSERT_TRUE(spooler::enum_printers(&printers)) << spooler::last_error_text();
    EXPECT_EQ(spooler::last_error(), spooler::kOk);
    for (const char *queue : {"halcyra-color", "halcyra-mono"}) {
      const spooler::PrinterEntry *entry = find(printers, queue);
      ASSERT_NE(entry, nullptr) << queue;
      EXPECT_EQ(entry->port, "halcyra-file:" + env("HALCYRA_CUPS_OUTPUT") + "/" + queue);
      EXPECT_FALSE(entry->is_class);
    }
    EXPECT_EQ(spooler::device_capabilities("halcyra-color", "", DeviceCapability::bins), 3);
  }
}

// The bin list and names of the colour queue (auto, tray-1, manual), and
// never more entries than the caller made room for.
TEST_F(SpoolerTest, BinListsStayWithinTheCallersRoom) {
  // The 0xAAAA filling marks untouched elements; it must differ from the bin ids expected below.
  uint16_t bins[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  EXPECT_EQ(spooler::device_capabilities("halcyra-color", "", DeviceCapability::bins, bins, 3), 3);
  EXPECT_EQ(std::vector<uint16_t>(bins, bins + 4), (std::vector<uint16_t>{7, 257, 4, 0xAAAA}));
  uint16_t two[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  // The answer is the number of bins the queue has, not the number written: with room for two it
  // is still 3. A caller must not use it as the count of filled elements.
  EXPECT_EQ(spooler::device_capabilities("halcyra-color", "", DeviceCapability::bins, two, 2), 3);
  EXPECT_EQ(two[2], 0xAAAA) << "written past the room given";

  // One slot more than the call is told about, so that writing past the third name can be seen.
  char names[4 * spooler::kBinNameLength];
  memset(names, 'x', sizeof names);
  EXPECT_EQ(spooler::device_capabilities("halcyra-color", "", DeviceCapability::bin_names, names, 3), 3);
  // Names sit in slots of fixed length: name i starts at i * kBinNameLength and ends with a null
  // byte.
  EXPECT_STREQ(names + 1 * spooler::kBinNameLength, "tray-1");
  EXPECT_STREQ(names + 2 * spooler::kBinNameLength, "manual");
  EXPECT_EQ(names[3 * spooler::kBinNameLength], 'x');
  // The way back from id to source name: 257 is the id reported for tray-1 above, and an id that
  // belongs to none of the given sources yields an empty string.
  EXPECT_EQ(spooler::source_of_bin({"auto", "tray-1", "manual"}, 257), "tray-1");
  EXPECT_EQ(spooler::source_of_bin({"auto", "tray-1", "manual"}, 258), "");
}

// One queue with what both interfaces must say about it: the lists come from printer_capabilities,
// the integers from device_capabilities. The cases are filled by position, so the order of the
// fields matters.
struct CapabilityCase {
  const char *queue;
  bool color;
  std::vector<std::string> sides;
  std::vector<std::string> media_sources;
  int bins, color_device, duplex;  // device_capabilities answers
};

TEST_F(SpoolerTest, CapabilitiesComeFromThePrinterAttributes) {
  const CapabilityCase cases[] = {
      {"halcyra-color", true, {"one-sided", "two-sided-long-edge", "two-sided-short-edge"},
       {"auto", "tray-1", "manual"}, 3, 1, 1},
      {"halcyra-mono", false, {"one-sided"}, {}, 0, 0, 0},
  };
  for (const CapabilityCase &c : cases) {
    SCOPED_TRACE(c.queue);
    spooler::PrinterCapabilities caps;
    ASSERT_TRUE(spooler::printer_capabilities(c.queue, &caps)) << spooler::last_error_text();
    EXPECT_EQ(caps.color, c.color);
    EXPECT_EQ(caps.sides, c.sides);
    EXPECT_EQ(caps.media_sources, c.media_sources);

    const std::string port = "halcyra-file:" + env("HALCYRA_CUPS_OUTPUT") + "/" + c.queue;
    // 0 is a valid answer, as for the mono queue without media sources; only -1 means failure, so
    // last_error must still be kOk after these calls.
    EXPECT_EQ(spooler::device_capabilities(c.queue, port, DeviceCapability::bins), c.bins);
    EXPECT_EQ(spooler::device_capabilities(c.queue, port, DeviceCapability::color_device),
              c.color_device);
    EXPECT_EQ(spooler::device_capabilities(c.queue, port, DeviceCapability::duplex), c.duplex);
    EXPECT_EQ(spooler::last_error(), spooler::kOk);
  }
}

TEST_F(SpoolerTest, UnknownOrImpossibleQueueNamesAreInvalidPrinters) {
  // The last ones could not be a queue name at all; none may reach another
  // resource of the server.
  for (const char *name : {"no-such-queue", "HALCYRA-COLOR/..", "", "../admin", "halcyra-color?x",
                           "halcyra color", "halcyra-color#1"}) {
    // Several of these begin with the name of a real queue. If the name were cut at '?', '#', the
    // space or the slash, halcyra-color would be found and the call would wrongly succeed.
    SCOPED_TRACE(name);
    spooler::PrinterCapabilities caps;
    EXPECT_FALSE(spooler::printer_capabilities(name, &caps));
    EXPECT_EQ(spooler::last_error(), spooler::kInvalidPrinterName);
    // The integer interface has to refuse the same names, and the error is read again because each
    // call sets its own.
    EXPECT_EQ(spooler::device_capabilities(name, "", DeviceCapability::color_device), -1);
    EXPECT_EQ(spooler::last_error(), spooler::kInvalidPrinterName);
  }
}

TEST_F(SpoolerTest, QueueNamesIgnoreCase) {
  // CUPS compares queue names without regard to case.
  EXPECT_EQ(spooler::device_capabilities("HALCYRA-Color", "", DeviceCapability::bins), 3);
}

TEST_F(SpoolerTest, NoServerAnsweringIsSpoolerNotRunning) {
  // A fresh directory, so no socket can exist at the path used below.
  testutil::TempDir dir;
  const std::string servers[] = {
      dir.file("cups.sock"),                                    // a socket nobody made
      "127.0.0.1:" + std::to_string(testutil::free_port()),     // a port nobody listens on
  };
  for (const std::string &server : servers) {
    SCOPED_TRACE(server);
    ServerOverride override_server(server);
    // Starts with one entry, so that a list cleared by the failed call would be noticed.
    std::vector<spooler::PrinterEntry> printers(1);
    EXPECT_FALSE(spooler::enum_printers(&printers));
    EXPECT_EQ(spooler::last_error(), spooler::kNotRunning);
    EXPECT_EQ(printers.size(), 1u) << "a failed enumeration leaves the list alone";
    EXPECT_EQ(spooler::device_capabilities("halcyra-color", "", DeviceCapability::duplex), -1);
    EXPECT_EQ(spooler::last_error(), spooler::kNotRunning);
  }
  // And the real server answers again afterwards.
  std::vector<spooler::PrinterEntry> printers;
  // The last override ended with the loop body, so this call goes to the default server. It also
  // shows that a success resets the error left by the failures.
  EXPECT_TRUE(spooler::enum_printers(&printers));
  EXPECT_EQ(spooler::last_error(), spooler::kOk);
}

}  // namespace
