// The job ticket: IPP job attributes built with the CUPS library read into
// device mode values, tray keywords mapped by bin lists, by the fixed table
// and by the test cupsd's queues, and the lines each mapping logs.
#include "host/job-ticket.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/logged_test.h"

namespace {

// Builds a job's attribute set, or a collection, one attribute at a time.
// Copies share the set.
class Attrs {
 public:
  Attrs() : ipp_(ippNew(), ippDelete) {}

  Attrs &text(const char *name, const char *value, ipp_tag_t tag = IPP_TAG_KEYWORD) {
    ippAddString(ipp_.get(), IPP_TAG_JOB, tag, name, nullptr, value);
    return *this;
  }
  Attrs &integers(const char *name, std::vector<int> values, ipp_tag_t tag = IPP_TAG_INTEGER) {
    ippAddIntegers(ipp_.get(), IPP_TAG_JOB, tag, name, static_cast<int>(values.size()),
                   values.data());
    return *this;
  }
  Attrs &collection(const char *name, const Attrs &members) {
    ippAddCollection(ipp_.get(), IPP_TAG_JOB, name, members.get());
    return *this;
  }
  Attrs &resolutions(const char *name, std::vector<std::pair<int, int>> values, ipp_res_t unit) {
    ipp_attribute_t *attr = ippAddResolution(ipp_.get(), IPP_TAG_JOB, name, unit,
                                             values[0].first, values[0].second);
    for (size_t i = 1; i < values.size(); i++)
      ippSetResolution(ipp_.get(), &attr, static_cast<int>(i), unit, values[i].first,
                       values[i].second);
    return *this;
  }
  ipp_t *get() const { return ipp_.get(); }

 private:
  std::shared_ptr<ipp_t> ipp_;
};

Attrs mediaSize(int x, int y) {
  return Attrs().collection("media-size",
                            Attrs().integers("x-dimension", {x}).integers("y-dimension", {y}));
}

// Whether `log` holds `line` as one entry of the given level ("M_INF",
// "M_ERROR"): "[LEVEL] [yyyy-mm-dd hh:mm:ss]:" and then the line.
bool loggedAt(const std::string &log, const std::string &level, const std::string &line) {
  const std::string head = "[" + level + "] [";
  const size_t stampLength = 19;
  const std::string tail = "]:" + line;
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    if (at >= head.size() + stampLength &&
        log.compare(at - stampLength - head.size(), head.size(), head) == 0)
      return true;
  }
  return false;
}

class JobTicketTest : public testutil::LoggedTest {};

TEST(PaperSizeTable, RowsInOrderAndLookupByNumber) {
  const std::vector<PaperSize> &table = paperSizeTable();
  ASSERT_EQ(table.size(), 117u);
  for (size_t i = 0; i < table.size(); i++) EXPECT_EQ(table[i].number, static_cast<int>(i) + 1);

  struct Case {
    int number;
    const char *name;
    int width, height;
  } cases[] = {
      {1, "Letter", 2159, 2794},
      {9, "A4", 2100, 2970},
      {48, "Reserved 48", 0, 0},
      {77, "A4 Rotated", 2970, 2100},
      {93, "P16K", 7370, 10118},
      {117, "Envelope PRC 9 Rotated", 16000, 4875},
      {0, "Custom Paper", 0, 0},
      {118, "Custom Paper", 0, 0},
      {-9, "Custom Paper", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    const PaperSize row = paperSizeByNumber(c.number);
    EXPECT_EQ(row.number, c.name == std::string("Custom Paper") ? 0 : c.number);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.width, c.width);
    EXPECT_EQ(row.height, c.height);
  }
}

TEST(JobPaperSize, SizeFirstThenNameThenCustom) {
  struct Case {
    const char *what;
    Attrs attrs;
    int row;
  } cases[] = {
      {"A4 by size", Attrs().collection("media-col", mediaSize(21000, 29700)), 9},
      {"Letter by size: the first of the rows of that size",
       Attrs().collection("media-col", mediaSize(21590, 27940)), 1},
      {"A4 turned", Attrs().collection("media-col", mediaSize(29700, 21000)), 77},
      {"hundredths rounded down", Attrs().collection("media-col", mediaSize(21009, 29709)), 9},
      {"no row of that size, no name", Attrs().collection("media-col", mediaSize(10160, 15240)),
       0},
      {"no row of that size, a name",
       Attrs().collection("media-col", mediaSize(10160, 15240).text("PageSize", "A5")), 11},
      {"a zero dimension is no size",
       Attrs().collection("media-col", mediaSize(0, 29700).text("media", "A3", IPP_TAG_NAME)), 8},
      {"the size wins over the name",
       Attrs().collection("media-col", mediaSize(21000, 29700).text("media", "Legal")), 9},
      {"the last name wins",
       Attrs().collection("media-col",
                          Attrs().text("media", "A4").text("media-size-name", "Legal")),
       5},
      {"names are compared exactly",
       Attrs().collection("media-col", Attrs().text("PageSize", "a4")), 0},
      {"a name outside media-col is not read", Attrs().text("media", "A4"), 0},
      {"a dimension that is not an integer",
       Attrs().collection("media-col",
                          Attrs().collection("media-size", Attrs()
                                                               .text("x-dimension", "21000")
                                                               .integers("y-dimension", {29700}))),
       0},
      {"nothing", Attrs(), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PaperSize size = jobPaperSize(c.attrs.get());
    EXPECT_EQ(size.number, c.row);
    EXPECT_EQ(size.name, paperSizeByNumber(c.row).name);
  }
  EXPECT_EQ(jobPaperSize(nullptr).name, "Custom Paper");
}

TEST(MediaSourceToBinFromList, TraysAreThePrintersBinsInOrder) {
  const std::vector<uint16_t> bins = {7, 0, 258, 259};
  std::vector<uint16_t> many;
  for (uint16_t bin = 300; bin < 370; bin++) many.push_back(bin);
  struct Case {
    const char *keyword;
    std::vector<uint16_t> bins;
    bool known;
    int bin;
  } cases[] = {
      {"tray-1", bins, true, 7},
      {"tray-2", bins, true, 258},
      {"tray-3", bins, true, 259},
      {"tray-4", bins, true, -1},
      {"tray-0", bins, true, -1},
      {" Tray-2\t", bins, true, 258},
      {"TRAY-03", bins, true, 259},
      {"auto", bins, true, 7},
      {"AUTO ", {}, true, 7},
      {"manual", bins, true, -1},
      {"tray-x", bins, true, -1},
      {"tray-", bins, true, -1},
      {"tray-1", {}, true, -1},
      {"", bins, true, -1},
      {"  ", bins, true, -1},
      {"tray-64", many, true, 363},
      {"tray-65", many, true, -1},
      // The spooler could not say: a numbering of its own.
      {"tray-1", {}, false, 1},
      {"tray-2", {}, false, 2},
      {"tray-3", bins, false, 3},
      {"tray-4", {}, false, 259},
      {"tray-6", {}, false, 261},
      {"tray-0", {}, false, 255},
      {"tray-65280", {}, false, 65535},
      {"tray-65281", {}, false, -1},
      {"tray-99999999999999999999", {}, false, -1},
      {"tray-4294967297", {}, false, -1},
      {"tray-x", {}, false, -1},
      {"auto", {}, false, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.keyword + "' known " + (c.known ? "yes" : "no"));
    EXPECT_EQ(mediaSourceToBinFromList(c.keyword, c.bins, c.known), c.bin);
  }
}

TEST_F(JobTicketTest, FixedBinsOfMediaSources) {
  struct Case {
    const char *keyword;
    int bin;
  } cases[] = {
      {"auto", 7},          {"manual", 4},           {"mp-tray", 4},
      {"by-pass-tray", 15}, {"bypass-tray", 15},     {"main", 2},
      {"bottom", 2},        {"lower", 2},            {"top", 1},
      {"upper", 1},         {"middle", 3},           {"large-capacity", 11},
      {"large-capacity-tray", 11}, {"envelope", 5}, {"envelope-tray", 5},
      {"hagaki", 10},       {"side", 14},            {"tractor", 8},
      {"continuous", 8},    {"roll", 8},             {"tray-1", 1},
      {"tray-2", 2},        {"tray-3", 3},           {"tray-4", 11},
      {"tray-0", 255},      {"tray-5", 260},         {"tray-65280", 65535},
      {"tray-65281", -1},   {"tray-99999999999999999999", -1},
      {"tray-4294967297", -1},
      {" Manual\n", 4},     {"TRAY-4", 11},          {"", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.keyword + "'");
    EXPECT_EQ(mediaSourceToBinFixed(c.keyword), c.bin);
  }
  EXPECT_EQ(log_text(), "") << "known keywords are not logged";

  EXPECT_EQ(mediaSourceToBinFixed(" Tray-x"), -1);
  EXPECT_EQ(mediaSourceToBinFixed("drawer"), -1);
  const std::string log = log_text();
  EXPECT_TRUE(loggedAt(log, "M_ERROR", "Unknown media-source: tray-x\n")) << log;
  EXPECT_TRUE(loggedAt(log, "M_ERROR", "Unknown media-source: drawer\n")) << log;
}

TEST_F(JobTicketTest, PaperBinFromTheJobsMediaSource) {
  struct Case {
    const char *what;
    Attrs attrs;
    int bin;
    const char *level;
    std::string line;
  } cases[] = {
      {"nothing asked: auto", Attrs(), 7, "M_INF", "[Paper Tray]Mapped 'auto' to DMBIN 7\n"},
      {"InputSlot", Attrs().text("InputSlot", "Manual", IPP_TAG_NAME), 4, "M_INF",
       "[Paper Tray]Mapped 'Manual' to DMBIN 4\n"},
      {"media-col media-source",
       Attrs().collection("media-col", Attrs().text("media-source", "tray-2")), 2, "M_INF",
       "[Paper Tray]Mapped 'tray-2' to DMBIN 2\n"},
      {"media-col source", Attrs().collection("media-col", Attrs().text("source", "envelope")),
       5, "M_INF", "[Paper Tray]Mapped 'envelope' to DMBIN 5\n"},
      {"the last one found wins: a media-col",
       Attrs()
           .collection("media-col", Attrs().text("PageSource", "top"))
           .text("InputSlot", "bottom")
           .collection("media-col", Attrs().text("media-source", " Tray-3 ")),
       3, "M_INF", "[Paper Tray]Mapped ' Tray-3 ' to DMBIN 3\n"},
      {"the last one found wins: InputSlot",
       Attrs()
           .text("InputSlot", "top")
           .collection("media-col", Attrs().text("media-source", "middle"))
           .text("InputSlot", "bottom"),
       2, "M_INF", "[Paper Tray]Mapped 'bottom' to DMBIN 2\n"},
      {"a member without text",
       Attrs().collection("media-col", Attrs().integers("media-source", {2})), 7, "M_ERROR",
       "[Paper Tray]Failed to get media-source: ''\n"},
      {"an unknown keyword", Attrs().text("InputSlot", "tray-x"), 7, "M_ERROR",
       "[Paper Tray]Failed to map media-source: 'tray-x'\n"},
      {"blanks only", Attrs().text("InputSlot", "  "), 7, "M_ERROR",
       "[Paper Tray]Failed to map media-source: '  '\n"},
      {"names are compared exactly", Attrs().text("inputslot", "manual"), 7, "M_INF",
       "[Paper Tray]Mapped 'auto' to DMBIN 7\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jobPaperBin(c.attrs.get(), ""), c.bin);
    const std::string log = log_text();
    EXPECT_TRUE(loggedAt(log, c.level, c.line)) << log;
  }
  EXPECT_EQ(jobPaperBin(nullptr, ""), 7);
}

TEST(JobTicket, ColourCopiesQualityResolutionSides) {
  struct Case {
    const char *what;
    Attrs attrs;
    int color, copies, quality;
    JobResolution resolution;
    int duplex;
  } cases[] = {
      {"nothing", Attrs(), 0, 0, -3, {0, 0, 0}, 1},
      {"monochrome, draft, one-sided",
       Attrs()
           .text("print-color-mode", "monochrome")
           .integers("print-quality", {IPP_QUALITY_DRAFT}, IPP_TAG_ENUM)
           .text("sides", "one-sided"),
       1, 0, -1, {0, 0, 0}, 1},
      {"colour by output-mode, high, two-sided short edge",
       Attrs()
           .text("output-mode", "color")
           .integers("print-quality", {IPP_QUALITY_HIGH}, IPP_TAG_ENUM)
           .text("sides", "two-sided-short-edge"),
       2, 0, -4, {0, 0, 0}, 2},
      {"the last colour mode wins; other values change nothing",
       Attrs()
           .text("output-mode", "monochrome")
           .text("print-color-mode", "color")
           .text("print-color-mode", "auto")
           .integers("print-quality", {IPP_QUALITY_NORMAL}, IPP_TAG_ENUM)
           .text("sides", "two-sided-long-edge"),
       2, 0, -3, {0, 0, 0}, 2},
      {"colour words are compared exactly",
       Attrs().text("print-color-mode", "Color").integers("print-quality", {9}, IPP_TAG_ENUM),
       0, 0, -3, {0, 0, 0}, 1},
      {"copies: the last value; resolution: the first",
       Attrs()
           .integers("copies", {2, 5})
           .resolutions("printer-resolution", {{600, 300}, {1200, 1200}}, IPP_RES_PER_INCH),
       0, 5, -3, {600, 300, 3}, 1},
      {"dots per centimetre", Attrs().integers("copies", {3}).resolutions(
                                  "printer-resolution", {{118, 118}}, IPP_RES_PER_CM),
       0, 3, -3, {118, 118, 4}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jobColorMode(c.attrs.get()), c.color);
    EXPECT_EQ(jobCopies(c.attrs.get()), c.copies);
    EXPECT_EQ(jobPrintQuality(c.attrs.get()), c.quality);
    const JobResolution resolution = jobResolution(c.attrs.get());
    EXPECT_EQ(resolution.x, c.resolution.x);
    EXPECT_EQ(resolution.y, c.resolution.y);
    EXPECT_EQ(resolution.unit, c.resolution.unit);
    EXPECT_EQ(jobDuplex(c.attrs.get()), c.duplex);
  }
  EXPECT_EQ(jobColorMode(nullptr), 0);
  EXPECT_EQ(jobCopies(nullptr), 0);
  EXPECT_EQ(jobPrintQuality(nullptr), -3);
  EXPECT_EQ(jobResolution(nullptr).x, 0);
  EXPECT_EQ(jobDuplex(nullptr), 1);
}

// The bins of the test cupsd's queues: halcyra-color has the sources auto,
// tray-1 and manual (bins 7, 257, 4); halcyra-mono has none.
class JobTicketQueueTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    const char *server = std::getenv("CUPS_SERVER");
    ASSERT_TRUE(server != nullptr && *server != '\0')
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
    LoggedTest::SetUp();
  }
};

TEST_F(JobTicketQueueTest, TraysMapToTheQueuesBins) {
  const std::string noBinCount = "DeviceCapabilities: Failed to get bin count for printer '";
  struct Case {
    const char *keyword;
    const char *printer;
    int bin;
    std::string errorLine;  // empty: nothing logged
  } cases[] = {
      {"auto", "halcyra-color", 7, ""},
      {"tray-1", "halcyra-color", 7, ""},
      {"tray-2", "halcyra-color", 257, ""},
      {" TRAY-3", "halcyra-color", 4, ""},
      {"tray-4", "halcyra-color", -1, ""},
      {"manual", "halcyra-color", -1, ""},
      {"tray-2", "halcyra-mono", 2, noBinCount + "halcyra-mono'\n"},
      {"tray-5", "no-such-queue", 260, noBinCount + "no-such-queue'\n"},
      {"manual", "no-such-queue", -1, ""},
      {"auto", "no-such-queue", 7, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " on " + c.printer);
    EXPECT_EQ(mediaSourceToBin(c.keyword, c.printer), c.bin);
    const std::string log = log_text();
    if (c.errorLine.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(loggedAt(log, "M_ERROR", c.errorLine)) << log;
    }
  }
}

TEST_F(JobTicketQueueTest, PaperBinOfAJobOnAQueue) {
  auto job = [](const char *source) {
    return Attrs().collection("media-col", Attrs().text("media-source", source));
  };
  EXPECT_EQ(jobPaperBin(job("tray-3").get(), "halcyra-color"), 4);
  std::string log = log_text();
  EXPECT_TRUE(loggedAt(log, "M_INF", "[Paper Tray]Mapped 'tray-3' to DMBIN 4\n")) << log;

  EXPECT_EQ(jobPaperBin(job("tray-4").get(), "halcyra-color"), 7);
  log = log_text();
  EXPECT_TRUE(loggedAt(log, "M_ERROR", "[Paper Tray]Failed to map media-source: 'tray-4'\n"))
      << log;

  // A queue the spooler does not know takes the fallback numbering; the
  // fixed table would have given the large-capacity bin (11).
  EXPECT_EQ(jobPaperBin(job("tray-4").get(), "no-such-queue"), 259);
  log = log_text();
  EXPECT_TRUE(loggedAt(log, "M_ERROR",
                       "DeviceCapabilities: Failed to get bin count for printer "
                       "'no-such-queue'\n"))
      << log;
  EXPECT_TRUE(loggedAt(log, "M_INF", "[Paper Tray]Mapped 'tray-4' to DMBIN 259\n")) << log;
}

}  // namespace
