// A printer's level-2 information and device mode, read from the test
// cupsd's queues: the two standing ones and one whose defaults differ.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/spooler.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/test_util.h"

namespace {

using testutil::env;

class PrinterDeviceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so without these variables no
  // case goes on to query a cupsd. HALCYRA_CUPS_OUTPUT is also needed later to build the expected
  // port name.
  void SetUp() override {
    ASSERT_FALSE(env("CUPS_SERVER").empty() || env("HALCYRA_CUPS_OUTPUT").empty())
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
  }
};

// The colour test PPD with other defaults: a 4 x 6 in paper (no Windows
// paper number), short-edge two-sided, greyscale, 300 dpi. (cupsd does not
// tell a PPD queue's default paper source.)
std::string ppd_with_other_defaults(const testutil::TempDir &dir) {
  std::string ppd = testutil::read_file(testutil::test_ppd("halcyra-color"));
  // Changes the first occurrence only and returns false when the text is absent. The chain below
  // joins the calls with &&, so it stops at the first entry that is not found.
  auto replace = [&ppd](const std::string &from, const std::string &to) {
    size_t at = ppd.find(from);
    if (at != std::string::npos) ppd.replace(at, from.size(), to);
    return at != std::string::npos;
  };
  // A new page size needs its entry under PageSize, PageRegion, ImageableArea and PaperDimension.
  // Each is put in front of the A5 line, whose text the replacement repeats so that A5 survives.
  // Sizes are in points, 72 to the inch: 4 x 72 = 288 and 6 x 72 = 432, and the printable area
  // leaves 6 points on each side (288 - 6 = 282, 432 - 6 = 426).
  bool ok =
      replace("*DefaultPageSize: A4", "*DefaultPageSize: 4x6") &&
      replace("*DefaultPageRegion: A4", "*DefaultPageRegion: 4x6") &&
      replace("*PageSize A5/A5:",
              "*PageSize 4x6/4 x 6: \"<</PageSize[288 432]/ImagingBBox null>>setpagedevice\"\n"
              "*PageSize A5/A5:") &&
      replace("*PageRegion A5/A5:",
              "*PageRegion 4x6/4 x 6: \"<</PageSize[288 432]/ImagingBBox null>>setpagedevice\"\n"
              "*PageRegion A5/A5:") &&
      replace("*ImageableArea A5/A5:",
              "*ImageableArea 4x6/4 x 6: \"6 6 282 426\"\n"
              "*ImageableArea A5/A5:") &&
      replace("*PaperDimension A5/A5:",
              "*PaperDimension 4x6/4 x 6: \"288 432\"\n"
              "*PaperDimension A5/A5:") &&
      replace("*DefaultDuplex: None", "*DefaultDuplex: DuplexTumble") &&
      replace("*DefaultColorModel: RGB", "*DefaultColorModel: Gray") &&
      replace("*DefaultResolution: 600dpi", "*DefaultResolution: 300dpi");
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a mismatch the file is
  // still written and its path returned.
  EXPECT_TRUE(ok) << "the test PPD changed; adjust the replacements";
  testutil::write_file(dir.file("other-defaults.ppd"), ppd);
  return dir.file("other-defaults.ppd");
}

// Expected values for one queue. Paper width and length are in tenths of a millimetre, as in
// DEVMODE: A4 is 2100 x 2970, and 4 x 6 in is 101.6 x 152.4 mm, hence 1016 x 1524.
struct ModeCase {
  const char *queue;
  const char *driver;
  uint32_t fields;
  int16_t paper, paper_width, paper_length;
  int16_t quality, y_resolution;
  int16_t color, duplex, source;
};

// The dmFields bits expected of every queue; the colour queues add the colour, duplex and source
// bits.
constexpr uint32_t kAlways = DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE | DM_PAPERWIDTH |
                             DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;

TEST_F(PrinterDeviceTest, DeviceModeComesFromTheQueueDefaults) {
  testutil::TempDir dir;
  // Declared after dir, so it is destroyed first, while the directory with its PPD still exists.
  testutil::TemporaryQueue other("halcyra-dev-defaults", ppd_with_other_defaults(dir));
  ASSERT_TRUE(other.ok()) << other.error();

  // The mono row expects no colour, duplex or source bit, yet those members must still hold
  // monochrome, simplex and automatic. In the last row DuplexTumble becomes DMDUP_HORIZONTAL, and
  // the 4 x 6 paper, having no number, becomes DMPAPER_USER with its measured size.
  const ModeCase cases[] = {
      {"halcyra-color", "Halcyra Test Color", kAlways | DM_COLOR | DM_DUPLEX | DM_DEFAULTSOURCE, 9,
       2100, 2970, 600, 600, DMCOLOR_COLOR, DMDUP_SIMPLEX, DMBIN_AUTO},
      {"halcyra-mono", "Halcyra Test Mono", kAlways, 9, 2100, 2970, 300, 300, DMCOLOR_MONOCHROME,
       DMDUP_SIMPLEX, DMBIN_AUTO},
      {"halcyra-dev-defaults", "Halcyra Test Color",
       kAlways | DM_COLOR | DM_DUPLEX | DM_DEFAULTSOURCE, DMPAPER_USER, 1016, 1524, 300, 300,
       DMCOLOR_MONOCHROME, DMDUP_HORIZONTAL, DMBIN_AUTO},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(c.queue);
    spooler::PrinterInfo2 info;
    ASSERT_TRUE(spooler::get_printer(c.queue, &info)) << spooler::last_error_text();
    EXPECT_EQ(spooler::last_error(), spooler::kOk);
    EXPECT_EQ(info.printer_name, c.queue);
    EXPECT_EQ(info.driver_name, c.driver);
    EXPECT_EQ(info.port_name, "halcyra-file:" + env("HALCYRA_CUPS_OUTPUT") + "/" + c.queue);
    const DEVMODEW &mode = info.dev_mode;
    EXPECT_EQ(mode.dmDeviceName, c.queue);
    EXPECT_EQ(mode.dmSize, kDevModeSize);
    // On a mismatch the XOR prints just the bits that differ, in hex.
    EXPECT_EQ(mode.dmFields, c.fields) << std::hex << (mode.dmFields ^ c.fields);
    EXPECT_EQ(mode.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(mode.dmCopies, 1);
    EXPECT_EQ(mode.dmPaperSize, c.paper);
    EXPECT_EQ(mode.dmPaperWidth, c.paper_width);
    EXPECT_EQ(mode.dmPaperLength, c.paper_length);
    EXPECT_EQ(mode.dmPrintQuality, c.quality);
    EXPECT_EQ(mode.dmYResolution, c.y_resolution);
    EXPECT_EQ(mode.dmColor, c.color);
    EXPECT_EQ(mode.dmDuplex, c.duplex);
    EXPECT_EQ(mode.dmDefaultSource, c.source);
  }
}

TEST_F(PrinterDeviceTest, HandleGivesTheDeviceModeOfItsQueue) {
  spooler::PrinterHandle *handle = nullptr;
  ASSERT_TRUE(spooler::open_printer("halcyra-color", &handle)) << spooler::last_error_text();
  ASSERT_NE(handle, nullptr);
  // Without a buffer the call returns the size needed; with one it fills it and returns 1.
  EXPECT_EQ(spooler::document_properties(handle, "halcyra-color", nullptr), kDevModeSize);
  DEVMODEW mode;
  EXPECT_EQ(spooler::document_properties(handle, "halcyra-color", &mode), 1);
  spooler::close_printer(handle);

  spooler::PrinterInfo2 info;
  ASSERT_TRUE(spooler::get_printer("halcyra-color", &info));
  // mode is the test's own variable, so it can still be compared after the handle is closed.
  EXPECT_EQ(mode.dmDeviceName, info.dev_mode.dmDeviceName);
  EXPECT_EQ(mode.dmFields, info.dev_mode.dmFields);
  EXPECT_EQ(mode.dmPaperSize, info.dev_mode.dmPaperSize);
  EXPECT_EQ(mode.dmPrintQuality, info.dev_mode.dmPrintQuality);

  EXPECT_EQ(spooler::document_properties(nullptr, "halcyra-color", &mode), -1);
  EXPECT_EQ(spooler::last_error(), spooler::kInvalidHandle);
}

TEST_F(PrinterDeviceTest, FailuresSetTheLastError) {
  spooler::PrinterInfo2 info;
  spooler::PrinterHandle *handle = nullptr;
  // An unknown name, a name with a slash and an empty name must give the same error, and a failed
  // open must leave the handle null.
  for (const char *name : {"no-such-queue", "bad/name", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(spooler::get_printer(name, &info));
    EXPECT_EQ(spooler::last_error(), spooler::kInvalidPrinterName);
    EXPECT_FALSE(spooler::open_printer(name, &handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(spooler::last_error(), spooler::kInvalidPrinterName);
  }

  testutil::TempDir dir;
  // Nothing listens on this socket path in a fresh directory, so a queue that exists is now out of
  // reach and the error must be kNotRunning instead of a bad name. Each error is stored right
  // after its call, before the next call can replace it, and no assertion runs until the null
  // argument has restored the default server.
  cupsSetServer(dir.file("nobody.sock").c_str());
  bool got = spooler::get_printer("halcyra-color", &info);
  uint32_t error = spooler::last_error();
  bool opened = spooler::open_printer("halcyra-color", &handle);
  uint32_t open_error = spooler::last_error();
  cupsSetServer(nullptr);
  EXPECT_FALSE(got);
  EXPECT_EQ(error, spooler::kNotRunning);
  EXPECT_FALSE(opened);
  EXPECT_EQ(open_error, spooler::kNotRunning);
}

}  // namespace
