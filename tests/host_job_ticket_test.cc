// The job ticket: IPP job attributes built with the CUPS library read as
// what the job asks (paper, tray, colour, copies, quality, resolution,
// sides), paper names and their sizes, and tray keywords mapped onto a
// queue's paper sources.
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
  // The deleter frees the set when the last copy goes. The methods below return a reference to the
  // object they were called on, often a temporary, so a `Case` row that copies the result keeps
  // the set alive after the temporary ends.
  Attrs() : ipp_(ippNew(), ippDelete) {}

  Attrs &text(const char *name, const char *value, ipp_tag_t tag = IPP_TAG_KEYWORD) {
    // A second call with the same name adds another attribute and leaves the first in place, in
    // call order. The rows about the last value winning depend on that.
    ippAddString(ipp_.get(), IPP_TAG_JOB, tag, name, nullptr, value);
    return *this;
  }
  Attrs &integers(const char *name, std::vector<int> values, ipp_tag_t tag = IPP_TAG_INTEGER) {
    // All the values go into one attribute, so `{2, 5}` is a single `copies` with two values, not
    // two attributes.
    ippAddIntegers(ipp_.get(), IPP_TAG_JOB, tag, name, static_cast<int>(values.size()),
                   values.data());
    return *this;
  }
  Attrs &collection(const char *name, const Attrs &members) {
    // CUPS counts the references to a collection, so `members` may be a temporary that drops its
    // own reference at the end of the expression.
    ippAddCollection(ipp_.get(), IPP_TAG_JOB, name, members.get());
    return *this;
  }
  Attrs &resolutions(const char *name, std::vector<std::pair<int, int>> values, ipp_res_t unit) {
    // `values` must hold at least one pair, because the first one creates the attribute and fixes
    // its name and unit.
    ipp_attribute_t *attr = ippAddResolution(ipp_.get(), IPP_TAG_JOB, name, unit,
                                             values[0].first, values[0].second);
    // Writing at index i, one past the values so far, appends. The attribute is passed by address
    // because CUPS may move it when it grows.
    for (size_t i = 1; i < values.size(); i++)
      ippSetResolution(ipp_.get(), &attr, static_cast<int>(i), unit, values[i].first,
                       values[i].second);
    return *this;
  }
  ipp_t *get() const { return ipp_.get(); }

 private:
  std::shared_ptr<ipp_t> ipp_;
};

// The result is what goes inside `media-col`, not `media-col` itself: a set whose `media-size`
// member holds the two dimensions. They are in hundredths of a millimetre, so 21000 by 29700 is
// 210 by 297 mm.
Attrs mediaSize(int x, int y) {
  return Attrs().collection("media-size",
                            Attrs().integers("x-dimension", {x}).integers("y-dimension", {y}));
}

// Whether `log` holds `line` as one entry of the given level ("M_INF",
// "M_ERROR"): "[LEVEL] [yyyy-mm-dd hh:mm:ss]:" and then the line.
bool loggedAt(const std::string &log, const std::string &level, const std::string &line) {
  const std::string head = "[" + level + "] [";
  // "yyyy-mm-dd" is 10 characters, the space 1 and "hh:mm:ss" 8. Only this length is relied on;
  // the stamp's digits are not checked.
  const size_t stampLength = 19;
  const std::string tail = "]:" + line;
  // Finds the text first and then looks back for the level. The search goes on after a mismatch,
  // since the same text may have been logged earlier at another level.
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    // The length test has to come first, because the positions are unsigned and the subtraction
    // would wrap. For "M_ERROR" the head is 11 characters, so a match before position 30 cannot
    // have a whole head and stamp in front of it.
    if (at >= head.size() + stampLength &&
        log.compare(at - stampLength - head.size(), head.size(), head) == 0)
      return true;
  }
  return false;
}

// Used by the media source test, which also checks what was written to the log. The other tests
// here compare return values and need no fixture.
class JobTicketTest : public testutil::LoggedTest {};

TEST(PaperSizeTable, RowsInOrderAndSizesOfNames) {
  const std::vector<PaperSize> &table = paperSizeTable();
  // Stops the test on a wrong count, so that `table[76]` below is not read out of range. The count
  // and the first, 77th and last names together catch a row added, dropped or moved across those
  // places.
  ASSERT_EQ(table.size(), 117u);
  EXPECT_EQ(table.front().name, "Letter");
  EXPECT_EQ(table[76].name, "A4 Rotated");
  EXPECT_EQ(table.back().name, "Envelope PRC 9 Rotated");

  // Self-describing names, the table's own names and short forms all lead to a size. Inches count
  // 2540 each: 4x6 in gives 10160 by 15240, and Letter's 8.5 in gives 21590.
  struct Case {
    const char *name;
    bool known;
    int width, length;  // hundredths of a millimetre
  } cases[] = {
      {"iso_a4_210x297mm", true, 21000, 29700},
      {"na_index-4x6_4x6in", true, 10160, 15240},
      {"A4", true, 21000, 29700},
      // The table's B4 is the ISO size, where PPD files mean JIS B4.
      {"B4", true, 25000, 35300},
      {"Envelope DL", true, 11000, 22000},
      {"A4 Rotated", true, 29700, 21000},
      {"4x6", true, 10160, 15240},
      {"Letter", true, 21590, 27940},
      {"Reserved 48", false, 0, 0},
      {"moon-paper", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int width = 0, length = 0;
    EXPECT_EQ(paperSizeOfName(c.name, &width, &length), c.known);
    // For an unknown name only the return value is checked; the zeros in those rows are never
    // compared.
    if (!c.known) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(length, c.length);
  }
}

// Size and name are read independently. A name is not turned into a size, so "iso_a5_148x210mm"
// alone leaves 0 by 0, and when both are given neither corrects the other. The size counts only as
// a pair: a zero or non-integer dimension discards its valid partner too. Orientation is kept as
// sent, so 29700 by 21000 is not turned upright.
TEST(JobMedia, SizeAndNameAsAsked) {
  struct Case {
    const char *what;
    Attrs attrs;
    int width, length;
    const char *name;
  } cases[] = {
      {"size", Attrs().collection("media-col", mediaSize(21000, 29700)), 21000, 29700, ""},
      {"size turned", Attrs().collection("media-col", mediaSize(29700, 21000)), 29700, 21000, ""},
      {"size and name", Attrs().collection("media-col", mediaSize(10160, 15240).text("PageSize", "A5")), 10160,
       15240, "A5"},
      {"a zero dimension is no size",
       Attrs().collection("media-col", mediaSize(0, 29700).text("media", "A3", IPP_TAG_NAME)), 0, 0, "A3"},
      {"the last name wins",
       Attrs().collection("media-col", Attrs().text("media", "A4").text("media-size-name", "Legal")), 0, 0,
       "Legal"},
      {"the job's media keyword", Attrs().text("media", "iso_a5_148x210mm"), 0, 0, "iso_a5_148x210mm"},
      {"media-col's name first",
       Attrs().text("media", "iso_a5_148x210mm").collection("media-col", Attrs().text("PageSize", "A4")), 0, 0,
       "A4"},
      {"a dimension that is not an integer",
       Attrs().collection("media-col",
                          Attrs().collection("media-size", Attrs()
                                                               .text("x-dimension", "21000")
                                                               .integers("y-dimension", {29700}))),
       0, 0, ""},
      {"nothing", Attrs(), 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const JobMedia media = jobMedia(c.attrs.get());
    EXPECT_EQ(media.width, c.width);
    EXPECT_EQ(media.length, c.length);
    EXPECT_EQ(media.name, c.name);
  }
  EXPECT_EQ(jobMedia(nullptr).width, 0);
}

// The number in "tray-N" is a position in the queue's list, counted from 1, and not a source's
// name. With auto, tray-1, manual, the keyword "tray-1" therefore gives "auto", and "tray-2" gives
// the source that is called "tray-1".
TEST(MediaSourceOnQueue, TraysAreTheQueuesSourcesInOrder) {
  const std::vector<std::string> sources = {"auto", "tray-1", "manual"};
  struct Case {
    const char *keyword;
    // Each row has its own list so that the last two can try a queue without sources: "auto" still
    // answers "auto", while "tray-1" has nothing to point at.
    std::vector<std::string> sources;
    const char *source;
  } cases[] = {
      {"auto", sources, "auto"},
      {"tray-1", sources, "auto"},
      {"tray-2", sources, "tray-1"},
      {"tray-3", sources, "manual"},
      {"tray-4", sources, ""},
      {"tray-0", sources, ""},
      {" Tray-2 ", sources, "tray-1"},
      {"tray-2x", sources, "tray-1"},
      {"tray-", sources, ""},
      {"tray-x", sources, ""},
      {"tray-99999999999", sources, ""},
      {"MANUAL", sources, "manual"},
      {"envelope", sources, ""},
      {"", sources, ""},
      {"auto", {}, "auto"},
      {"tray-1", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyword);
    // Case and surrounding spaces do not matter, and text after the number is ignored, as in
    // "tray-2x". A number that is missing, zero, past the end of the list or too large for an int
    // picks none of the sources.
    EXPECT_EQ(mediaSourceOnQueue(c.keyword, c.sources), c.source);
  }
}

// Several attribute names can carry the source, inside `media-col` or on the job itself. The last
// one found wins, whatever its name, so the order in which a row adds them matters.
TEST_F(JobTicketTest, MediaSourceOfTheJob) {
  struct Case {
    const char *what;
    Attrs attrs;
    const char *keyword;
  } cases[] = {
      {"nothing asked: auto", Attrs(), "auto"},
      {"media-col's media-source", Attrs().collection("media-col", Attrs().text("media-source", "tray-2")),
       "tray-2"},
      {"source and PageSource members", Attrs().collection("media-col", Attrs().text("source", "top").text(
                                                                            "PageSource", "Manual", IPP_TAG_NAME)),
       "Manual"},
      {"InputSlot", Attrs().text("InputSlot", "bottom", IPP_TAG_NAME), "bottom"},
      {"the last one wins",
       Attrs().collection("media-col", Attrs().text("media-source", "tray-1")).text("InputSlot", "envelope"),
       "envelope"},
      {"empty: auto, logged", Attrs().collection("media-col", Attrs().text("media-source", "")), "auto"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jobMediaSource(c.attrs.get()), c.keyword);
  }
  // The line comes from the last row. An empty value still answers "auto", but unlike a job that
  // asks for nothing it is logged as an error.
  EXPECT_TRUE(loggedAt(log_text(), "M_ERROR", "[Paper Tray]Failed to get media-source: ''\n"));
  EXPECT_EQ(jobMediaSource(nullptr), "auto");
}

// The first row shows the defaults: 0 copies means that the job did not say, quality is 4 (normal)
// and sides is "one-sided".
TEST(JobTicket, ColourCopiesQualityResolutionSides) {
  struct Case {
    const char *what;
    Attrs attrs;
    const char *color;
    int copies, quality;
    // The unit is the CUPS number, 3 for dots per inch and 4 for dots per centimetre. Values are
    // not converted, so 118 per centimetre stays 118.
    JobResolution resolution;
    const char *sides;
  } cases[] = {
      {"nothing", Attrs(), "", 0, 4, {0, 0, 0}, "one-sided"},
      {"monochrome, draft, one-sided",
       Attrs()
           .text("print-color-mode", "monochrome")
           .integers("print-quality", {IPP_QUALITY_DRAFT}, IPP_TAG_ENUM)
           .text("sides", "one-sided"),
       "monochrome", 0, 3, {0, 0, 0}, "one-sided"},
      {"colour by output-mode, high, two-sided short edge",
       Attrs()
           .text("output-mode", "color")
           .integers("print-quality", {IPP_QUALITY_HIGH}, IPP_TAG_ENUM)
           .text("sides", "two-sided-short-edge"),
       "color", 0, 5, {0, 0, 0}, "two-sided-short-edge"},
      {"the last colour mode wins; other values change nothing",
       Attrs()
           .text("output-mode", "monochrome")
           .text("print-color-mode", "color")
           .text("print-color-mode", "auto")
           .integers("print-quality", {IPP_QUALITY_NORMAL}, IPP_TAG_ENUM)
           .text("sides", "two-sided-long-edge"),
       "color", 0, 4, {0, 0, 0}, "two-sided-long-edge"},
      {"words are compared exactly; any other sides value is two-sided",
       Attrs().text("print-color-mode", "Color").integers("print-quality", {9}, IPP_TAG_ENUM).text("sides", "duplex"),
       "", 0, 4, {0, 0, 0}, "two-sided-long-edge"},
      {"copies: the last value; resolution: the first",
       Attrs()
           .integers("copies", {2, 5})
           .resolutions("printer-resolution", {{600, 300}, {1200, 1200}}, IPP_RES_PER_INCH),
       "", 5, 4, {600, 300, 3}, "one-sided"},
      {"dots per centimetre",
       Attrs().integers("copies", {3}).resolutions("printer-resolution", {{118, 118}}, IPP_RES_PER_CM), "", 3, 4,
       {118, 118, 4}, "one-sided"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Only the exact words "color" and "monochrome" count. An "auto" that follows "color" leaves
    // "color" standing, and "Color" is ignored.
    EXPECT_EQ(jobColorMode(c.attrs.get()), c.color);
    EXPECT_EQ(jobCopies(c.attrs.get()), c.copies);
    // Draft, normal and high are 3, 4 and 5; a value outside them, such as 9, falls back to 4.
    EXPECT_EQ(jobPrintQuality(c.attrs.get()), c.quality);
    const JobResolution resolution = jobResolution(c.attrs.get());
    EXPECT_EQ(resolution.x, c.resolution.x);
    EXPECT_EQ(resolution.y, c.resolution.y);
    EXPECT_EQ(resolution.unit, c.resolution.unit);
    // An unknown word such as "duplex" is taken as two-sided on the long edge, not as the
    // one-sided default.
    EXPECT_EQ(jobSides(c.attrs.get()), c.sides);
  }
  // A null attribute set must give the same defaults as an empty one.
  EXPECT_EQ(jobColorMode(nullptr), "");
  EXPECT_EQ(jobCopies(nullptr), 0);
  EXPECT_EQ(jobPrintQuality(nullptr), 4);
  EXPECT_EQ(jobResolution(nullptr).x, 0);
  EXPECT_EQ(jobSides(nullptr), "one-sided");
}

}  // namespace
