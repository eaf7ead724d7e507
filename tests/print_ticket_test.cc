// The job ticket and the print ticket.  The job ticket: IPP job attributes
// built with the CUPS library read as what the job asks (paper, tray,
// colour, copies, quality, resolution, sides), paper names and their sizes,
// and tray keywords mapped onto a queue's paper sources.  The print ticket:
// what a job asks, decided in a queue's own terms and checked against what
// the queue supports, with the fall-backs, the lines it logs and the job
// attributes it becomes.
#include "print/print-ticket.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "print/job-ticket.h"
#include "tests/support/logged_test.h"

namespace {

using cups_queues::QueueDescription;
using cups_queues::QueueMedia;

// Builds a queue paper in hundredths of a millimetre, with the one margin given to all four sides.
// The default of 423 is 4.23 mm, about 12 points (423 * 72 / 2540 = 11.99).
QueueMedia media(const char *name, int width, int length, int margin = 423) {
  return QueueMedia{name, width, length, margin, margin, margin, margin};
}

// Like the test queue halcyra-color: A4 (default), Letter, A5; three
// sources; colour; two-sided; three qualities; 300 and 600 dpi.
QueueDescription colorQueue() {
  // The order of media_sources matters as much as its contents: tray numbers count from 1 through
  // this list, so "tray-1" means "auto", "tray-2" means the source that is itself called "tray-1",
  // and "tray-3" means "manual". The tray tests rest on this shift by one.
  QueueDescription q;
  q.name = "color";
  q.color = true;
  q.color_modes = {"monochrome", "color"};
  q.sides = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  q.media_sources = {"auto", "tray-1", "manual"};
  // These sizes are slightly off the nominal ones, as A4 here is 20990 x 29704 and not 21000 x
  // 29700. A client that asks for the nominal size therefore finds its paper only if sizes are
  // compared with a tolerance.
  q.media = {media("iso_a4_210x297mm", 20990, 29704), media("na_letter_8.5x11in", 21590, 27940),
             media("iso_a5_148x210mm", 14817, 20990)};
  // Copied from the list, so it has to follow the assignment of q.media; indexing the list while
  // it is still empty would be undefined.
  q.media_default = q.media[0];
  // The ceiling for copies: the job asking for 500 is expected to end up with 99.
  q.copies_max = 99;
  q.resolutions = {{300, 300}, {600, 600}};
  q.qualities = {3, 4, 5};
  return q;
}

// Like halcyra-mono: monochrome, one-sided, no sources, 300 dpi.
QueueDescription monoQueue() {
  // What is not set here is part of the fixture: media_sources stays empty, so tickets for this
  // queue carry an empty mediaSource, and color keeps its default.
  QueueDescription q;
  q.name = "mono";
  q.color_modes = {"monochrome"};
  q.sides = {"one-sided"};
  q.media = {media("iso_a4_210x297mm", 20990, 29704), media("na_letter_8.5x11in", 21590, 27940)};
  q.media_default = q.media[0];
  q.resolutions = {{300, 300}};
  q.qualities = {3, 4, 5};
  return q;
}

using Job = std::function<void(ipp_t *)>;

// Adds a keyword to the job group, where a client's top-level attributes such as "media" or
// "sides" go. Calling it twice with one name adds a second attribute and does not replace the
// first.
void text(ipp_t *set, const char *name, const char *value) {
  ippAddString(set, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

// Builds a media-col value that the caller must delete. A width of 0 leaves media-size out
// altogether, and a null source leaves media-source out, while an empty source string is still
// added, which is how the "empty" tray case gets its input.
ipp_t *mediaCol(int x, int y, const char *source = nullptr) {
  ipp_t *col = ippNew();
  if (x > 0) {
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    // Adding a collection takes a reference of its own, so this gives up just the one from
    // ippNew(); without it the inner set would leak. The same holds for the ippDelete() in
    // withMediaCol() and in the hand-built cases.
    ippDelete(size);
  }
  if (source != nullptr) ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, source);
  return col;
}

// Wraps mediaCol() as a Job, to be run later on the set that decide() creates. The lambda keeps
// the source pointer and not the text, so the string has to outlive the Job; string literals do.
Job withMediaCol(int x, int y, const char *source = nullptr) {
  return [=](ipp_t *set) {
    ipp_t *col = mediaCol(x, y, source);
    ippAddCollection(set, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
  };
}

class PrintTicketTest : public testutil::LoggedTest {
 protected:
  // Runs one job through decidePrintTicket(): a fresh attribute set is created, filled by the job
  // and freed on return, so no attribute carries over from one case to the next. The ticket comes
  // back by value and outlives the set.
  PrintTicket decide(const Job &job, const QueueDescription &queue, bool image = false) {
    std::unique_ptr<ipp_t, decltype(&ippDelete)> set(ippNew(), ippDelete);
    // A null Job stands for a job without attributes. Calling an empty std::function would throw,
    // hence the test.
    if (job) job(set.get());
    return decidePrintTicket(set.get(), queue, image);
  }
};

TEST_F(PrintTicketTest, AJobWithoutAttributesGetsTheDefaults) {
  // With nothing asked, each value comes from the queue or from a fixed default: paper from
  // media_default, source from the first entry, normal quality, and 600 dpi as the resolution that
  // goes with normal quality.
  PrintTicket t = decide(nullptr, colorQueue());
  EXPECT_EQ(t.copies, 1);
  EXPECT_EQ(t.sides, "one-sided");
  EXPECT_EQ(t.media.name, "iso_a4_210x297mm");
  EXPECT_EQ(t.mediaSource, "auto");
  EXPECT_EQ(t.colorMode, "color");
  EXPECT_EQ(t.quality, IPP_QUALITY_NORMAL);
  EXPECT_EQ(t.resolutionX, 600);
  EXPECT_EQ(t.resolutionY, 600);
  std::string log = log_text();
  EXPECT_NE(log.find("[M_ERROR]"), std::string::npos);
  EXPECT_NE(log.find("Job use default quality -> resolution: 600 x 600 dpi\n"), std::string::npos);
  EXPECT_NE(log.find("Job use system default paper size.\n"), std::string::npos);
  // The log gives the paper in tenths of a millimetre, rounded down: the queue's 20990 x 29704
  // becomes 2099x2970.
  EXPECT_NE(log.find("Job use paper: 2099x2970, iso_a4_210x297mm\n"), std::string::npos) << log;
}

TEST_F(PrintTicketTest, PaperBySizeThenByNameElseTheDefault) {
  struct Case {
    std::string name;
    Job job;
    std::string paper;
    std::string logged;
  };
  // Sizes match within a millimetre and in either orientation: 21050 x 29650 is 60 and 54
  // hundredths away from the queue's A4, and 27940 x 21590 is Letter turned. The two failing names
  // differ in their log line: "roll_max_36x100in" is understood but not on the queue, whereas
  // "moon-paper" is not understood at all. Both end at the default paper.
  const std::vector<Case> cases = {
      {"size of A5", withMediaCol(14800, 21000), "iso_a5_148x210mm", ""},
      {"size of Letter, turned", withMediaCol(27940, 21590), "na_letter_8.5x11in", ""},
      {"size within a millimetre", withMediaCol(21050, 29650), "iso_a4_210x297mm", ""},
      {"PWG name", [](ipp_t *s) { text(s, "media", "iso_a5_148x210mm"); }, "iso_a5_148x210mm", ""},
      {"PPD name in media-col",
       [](ipp_t *s) {
         // Built by hand because mediaCol() has no member for a paper name. "Letter" is not how
         // the queue spells it, so the case passes only if the name is translated before the
         // queue's papers are searched.
         ipp_t *col = ippNew();
         ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "Letter");
         ippAddCollection(s, IPP_TAG_JOB, "media-col", col);
         ippDelete(col);
       },
       "na_letter_8.5x11in", ""},
      {"name of the paper table",
       [](ipp_t *s) {
         ipp_t *col = ippNew();
         // Added as a name and not as a keyword, since IPP keywords cannot contain a blank. The
         // paper it finds is the queue's ordinary A4.
         ippAddString(col, IPP_TAG_ZERO, IPP_TAG_NAME, "PageSize", nullptr, "A4 Small");
         ippAddCollection(s, IPP_TAG_JOB, "media-col", col);
         ippDelete(col);
       },
       "iso_a4_210x297mm", ""},
      // 4 x 6 inches: the queue has no such paper, nor a name to fall back on.
      {"size the queue lacks", withMediaCol(10160, 15240), "iso_a4_210x297mm",
       "The queue has no paper of 10160 x 15240 (1/100 mm)\n"},
      {"the size wins over the name",
       [](ipp_t *s) {
         // The two requests contradict each other on purpose, A5 by size and Letter by name, and
         // both are on the queue, so the result shows which one is looked at first.
         withMediaCol(14800, 21000)(s);
         text(s, "media", "na_letter_8.5x11in");
       },
       "iso_a5_148x210mm", ""},
      {"unknown name", [](ipp_t *s) { text(s, "media", "roll_max_36x100in"); }, "iso_a4_210x297mm",
       "The queue has no paper \"roll_max_36x100in\"\n"},
      {"no name at all", [](ipp_t *s) { text(s, "media", "moon-paper"); }, "iso_a4_210x297mm",
       "Unknown paper \"moon-paper\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrintTicket t = decide(c.job, colorQueue());
    EXPECT_EQ(t.media.name, c.paper);
    EXPECT_EQ(t.media.left, 423) << "the margins come with the queue's paper";
    std::string log = log_text();
    // An empty string means that the log is not checked for this case, not that nothing was
    // logged.
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// A queue that names no paper takes the size asked; without one, A4.
TEST_F(PrintTicketTest, AQueueWithoutPaperTakesWhatIsAsked) {
  // No papers, sources, modes or resolutions at all. With no list to match against, the size asked
  // is kept as it is (10160 x 15240), a standard name is found for it, and the margins are 0
  // because no queue paper supplies them.
  QueueDescription bare;
  PrintTicket t = decide(withMediaCol(10160, 15240), bare);
  EXPECT_EQ(t.media.name, "na_index-4x6_4x6in");
  EXPECT_EQ(t.media.width, 10160);
  EXPECT_EQ(t.media.left, 0);
  t = decide(nullptr, bare);
  EXPECT_EQ(t.media.name, "iso_a4_210x297mm");
  // The nominal A4 length, where the test queues would give 29704: this paper comes from the
  // built-in fall-back and not from a queue.
  EXPECT_EQ(t.media.length, 29700);
}

// Trays as clients see them ("auto", "tray-1" ... by the queue's order of
// sources), and the queue's own keywords.
TEST_F(PrintTicketTest, TraysAreTheQueuesSourcesInOrder) {
  struct Case {
    std::string name;
    Job job;
    std::string source;  // the ticket's
    std::string logged;
  };
  // A size of 0 x 0 makes mediaCol() leave media-size out, so the collection holds media-source
  // alone and the paper stays out of these cases.
  auto source = [](const char *keyword) { return withMediaCol(0, 0, keyword); };
  // A number from 1 to 3 picks that entry of the source list, so "tray-1" gives "auto" even though
  // the queue has a keyword "tray-1" of its own. Other words are compared with the queue's
  // keywords regardless of case. Whatever cannot be mapped falls back to "auto", and the log line
  // quotes the client's text unchanged, blanks included.
  const std::vector<Case> cases = {
      {"tray-1 is the first source", source("tray-1"), "auto", "[Paper Tray]Mapped 'tray-1' to 'auto'\n"},
      {"tray-3 is the third", source("tray-3"), "manual", "[Paper Tray]Mapped 'tray-3' to 'manual'\n"},
      {"case and blanks", source(" Tray-2 "), "tray-1", "[Paper Tray]Mapped ' Tray-2 ' to 'tray-1'\n"},
      {"beyond the last", source("tray-4"), "auto", "[Paper Tray]Failed to map media-source: 'tray-4'\n"},
      {"tray-0", source("tray-0"), "auto", "[Paper Tray]Failed to map media-source: 'tray-0'\n"},
      {"not a tray number", source("tray-x"), "auto", "[Paper Tray]Failed to map media-source: 'tray-x'\n"},
      {"the queue's own keyword", source("Manual"), "manual", "[Paper Tray]Mapped 'Manual' to 'manual'\n"},
      {"a keyword the queue lacks", source("envelope"), "auto",
       "[Paper Tray]Failed to map media-source: 'envelope'\n"},
      {"empty", source(""), "auto", "[Paper Tray]Failed to get media-source: ''\n"},
      {"InputSlot", [](ipp_t *s) { ippAddString(s, IPP_TAG_JOB, IPP_TAG_NAME, "InputSlot", nullptr, "tray-3"); },
       "manual", ""},
      {"the last one wins",
       [](ipp_t *s) {
         // The order of these two calls decides the result: InputSlot asks for the third source,
         // then media-col asks for the second and overrides it, giving "tray-1". JobTicketTest
         // covers the opposite order.
         ippAddString(s, IPP_TAG_JOB, IPP_TAG_NAME, "InputSlot", nullptr, "tray-3");
         withMediaCol(0, 0, "tray-2")(s);
       },
       "tray-1", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c.job, colorQueue()).mediaSource, c.source);
    std::string log = log_text();
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
  // A queue without sources gets none, "auto" included.
  EXPECT_EQ(decide(source("tray-1"), monoQueue()).mediaSource, "");
  // The empty source matters later: printTicketAttributes() then sends no media-source, so a queue
  // without trays is not asked for one.
  EXPECT_EQ(decide(nullptr, monoQueue()).mediaSource, "");
}

TEST_F(PrintTicketTest, ColourSidesQualityResolutionCopiesAsTheQueueHasThem) {
  struct Case {
    std::string name;
    Job job;
    QueueDescription queue;
    std::string colorMode, sides;
    int quality, resolution, copies;
  };
  auto keyword = [](const char *name, const char *value) { return [=](ipp_t *s) { text(s, name, value); }; };
  // The tag is a parameter because IPP types these differently: print-quality is an enum, copies
  // an integer.
  auto integer = [](const char *name, int value, ipp_tag_t tag) {
    return [=](ipp_t *s) { ippAddInteger(s, IPP_TAG_JOB, tag, name, value); };
  };
  auto resolution = [](int dots, ipp_res_t unit) {
    return [=](ipp_t *s) { ippAddResolution(s, IPP_TAG_JOB, "printer-resolution", unit, dots, dots); };
  };
  QueueDescription bare;
  // The numbers are quality, resolution and copies. High quality wants 1200 dpi and gets 600, the
  // nearest on offer; 118 dots per centimetre is 118 * 2.54 = 299.7, which goes to 300. A sides
  // value the queue does not list, "two-sided", becomes long edge where the queue prints
  // two-sided, and two-sided requests become one-sided on the monochrome queue. The bare queue
  // yields 0 for quality and resolution, meaning nothing to send.
  const std::vector<Case> cases = {
      {"monochrome asked", keyword("print-color-mode", "monochrome"), colorQueue(), "monochrome", "one-sided", 4, 600, 1},
      {"output-mode", keyword("output-mode", "monochrome"), colorQueue(), "monochrome", "one-sided", 4, 600, 1},
      {"colour on a monochrome queue", keyword("print-color-mode", "color"), monoQueue(), "monochrome", "one-sided", 4,
       300, 1},
      {"a queue that lists no modes nor colour", nullptr, bare, "monochrome", "one-sided", 0, 0, 1},
      {"short edge kept", keyword("sides", "two-sided-short-edge"), colorQueue(), "color", "two-sided-short-edge", 4,
       600, 1},
      {"any other two-sided value", keyword("sides", "two-sided"), colorQueue(), "color", "two-sided-long-edge", 4,
       600, 1},
      {"two-sided on a one-sided queue", keyword("sides", "two-sided-long-edge"), monoQueue(), "monochrome",
       "one-sided", 4, 300, 1},
      {"high quality: 1200 dpi, the nearest is 600", integer("print-quality", 5, IPP_TAG_ENUM), colorQueue(), "color",
       "one-sided", 5, 600, 1},
      {"draft: 300 dpi", integer("print-quality", 3, IPP_TAG_ENUM), colorQueue(), "color", "one-sided", 3, 300, 1},
      {"resolution asked", resolution(300, IPP_RES_PER_INCH), colorQueue(), "color", "one-sided", 4, 300, 1},
      {"dots per centimetre", resolution(118, IPP_RES_PER_CM), colorQueue(), "color", "one-sided", 4, 300, 1},
      {"copies", integer("copies", 3, IPP_TAG_INTEGER), colorQueue(), "color", "one-sided", 4, 600, 3},
      {"more copies than the queue makes", integer("copies", 500, IPP_TAG_INTEGER), colorQueue(), "color",
       "one-sided", 4, 600, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrintTicket t = decide(c.job, c.queue);
    EXPECT_EQ(t.colorMode, c.colorMode);
    EXPECT_EQ(t.sides, c.sides);
    EXPECT_EQ(t.quality, c.quality);
    EXPECT_EQ(t.resolutionX, c.resolution);
    EXPECT_EQ(t.resolutionY, c.resolution);
    EXPECT_EQ(t.copies, c.copies);
  }
  // A queue with qualities 3 and 5 only: normal goes to the lower, draft.
  QueueDescription twoQualities = colorQueue();
  // Normal is 4, equally far from 3 and 5, so this pins how a tie is settled.
  twoQualities.qualities = {3, 5};
  EXPECT_EQ(decide(nullptr, twoQualities).quality, 3);
}

TEST_F(PrintTicketTest, TheTicketBecomesJobAttributesAndASheet) {
  // The ticket is filled by hand and not by decide(), so this test depends only on the conversion
  // and not on the rules for fall-backs.
  PrintTicket t;
  t.copies = 2;
  t.sides = "two-sided-long-edge";
  t.media = media("iso_a5_148x210mm", 14817, 20990, 423);
  t.mediaSource = "manual";
  t.colorMode = "monochrome";
  t.quality = 5;
  t.resolutionX = t.resolutionY = 300;
  // The set returned belongs to the caller, so it is held with ippDelete() as its deleter.
  std::unique_ptr<ipp_t, decltype(&ippDelete)> attrs(printTicketAttributes(t), ippDelete);
  // Gives an attribute as CUPS prints it, or an empty string if it is absent. IPP_TAG_ZERO matches
  // any value type, so a wrong type shows up only through its text. It reads attrs by reference
  // and so follows the later reset().
  auto value = [&](const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(attrs.get(), name, IPP_TAG_ZERO);
    char text[256] = "";
    if (attr != nullptr) ippAttributeString(attr, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ(value("copies"), "2");
  EXPECT_EQ(value("sides"), "two-sided-long-edge");
  EXPECT_EQ(value("media"), "iso_a5_148x210mm");
  EXPECT_EQ(value("media-source"), "manual");
  // Paper and tray are sent twice, as plain attributes and inside media-col. Because the
  // comparison is on text, the order of the members counts too.
  EXPECT_EQ(value("media-col"), "{media-size={x-dimension=14817 y-dimension=20990} media-source=manual}");
  EXPECT_EQ(value("print-color-mode"), "monochrome");
  // An enum prints as its word, so 5 reads as "high".
  EXPECT_EQ(value("print-quality"), "high");
  EXPECT_EQ(value("printer-resolution"), "300dpi");

  // Nothing is sent for what the ticket leaves to the queue.
  PrintTicket bare;
  // Only the paper is set. The attributes looked for below must be missing altogether, since
  // sending an empty or zero value would override the queue's own default.
  bare.media = media("iso_a4_210x297mm", 21000, 29700, 0);
  attrs.reset(printTicketAttributes(bare));
  for (const char *name : {"sides", "media-source", "print-color-mode", "print-quality", "printer-resolution"})
    EXPECT_EQ(ippFindAttribute(attrs.get(), name, IPP_TAG_ZERO), nullptr) << name;

  // sheetOf() turns hundredths of a millimetre into points by 72 / 2540: 14817 gives 420.01, 20990
  // gives 594.99 and the margin 423 gives 11.99. The printable width is what remains between the
  // margins, 420.01 - 2 * 11.99 = 396.03.
  print_layout::Sheet sheet = sheetOf(t);
  EXPECT_NEAR(sheet.width, 420.0, 0.1);
  EXPECT_NEAR(sheet.height, 595.0, 0.1);
  EXPECT_NEAR(sheet.left, 12.0, 0.01);
  EXPECT_NEAR(sheet.areaWidth(), 396.0, 0.1);
}

// ---- the job ticket

// Builds a job's attribute set, or a collection, one attribute at a time.
// Copies share the set.
class Attrs {
 public:
  // The set is freed with ippDelete() when the last copy goes. Sharing is what allows a chain that
  // starts on a temporary to be copied into a Case: the copy keeps the set alive after the
  // temporary is gone.
  Attrs() : ipp_(ippNew(), ippDelete) {}

  Attrs &text(const char *name, const char *value, ipp_tag_t tag = IPP_TAG_KEYWORD) {
    ippAddString(ipp_.get(), IPP_TAG_JOB, tag, name, nullptr, value);
    return *this;
  }
  // Makes one attribute with several values, as in copies {2, 5}. That differs from calling text()
  // twice with one name, which makes two attributes; the tests use both to check which value wins.
  Attrs &integers(const char *name, std::vector<int> values, ipp_tag_t tag = IPP_TAG_INTEGER) {
    ippAddIntegers(ipp_.get(), IPP_TAG_JOB, tag, name, static_cast<int>(values.size()),
                   values.data());
    return *this;
  }
  Attrs &collection(const char *name, const Attrs &members) {
    // The outer set takes a reference to the members' set, so a temporary passed as members may
    // end right after the call.
    ippAddCollection(ipp_.get(), IPP_TAG_JOB, name, members.get());
    return *this;
  }
  // Needs at least one pair, because the first is read without a check.
  Attrs &resolutions(const char *name, std::vector<std::pair<int, int>> values, ipp_res_t unit) {
    ipp_attribute_t *attr = ippAddResolution(ipp_.get(), IPP_TAG_JOB, name, unit,
                                             values[0].first, values[0].second);
    // ippAddResolution() creates a single value, so the others are appended by setting the index
    // just past the end. The attribute's address is passed because growing it may move it, and the
    // next round has to use the new place.
    for (size_t i = 1; i < values.size(); i++)
      ippSetResolution(ipp_.get(), &attr, static_cast<int>(i), unit, values[i].first,
                       values[i].second);
    return *this;
  }
  // Lends the set without giving it away; callers must not delete it.
  ipp_t *get() const { return ipp_.get(); }

 private:
  std::shared_ptr<ipp_t> ipp_;
};

// The content of a media-col with just a size. Unlike mediaCol(), it keeps a dimension of 0, which
// the zero dimension case depends on.
Attrs mediaSize(int x, int y) {
  return Attrs().collection("media-size",
                            Attrs().integers("x-dimension", {x}).integers("y-dimension", {y}));
}

// Whether `log` holds `line` as one entry of the given level ("M_INF",
// "M_ERROR"): "[LEVEL] [yyyy-mm-dd hh:mm:ss]:" and then the line.
bool loggedAt(const std::string &log, const std::string &level, const std::string &line) {
  // The stamp changes from run to run, so the search is for the fixed text after it, then 19
  // characters back for the level before it. For "M_ERROR" the head has 11 characters, so the
  // earliest possible match is at 30.
  const std::string head = "[" + level + "] [";
  const size_t stampLength = 19;
  const std::string tail = "]:" + line;
  // Goes on after a mismatch, because the same line may have been logged earlier at another level.
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    // The positions are unsigned: without this check, a match near the start of the log would wrap
    // round when the lengths are subtracted.
    if (at >= head.size() + stampLength &&
        log.compare(at - stampLength - head.size(), head.size(), head) == 0)
      return true;
  }
  return false;
}

class JobTicketTest : public testutil::LoggedTest {};

TEST(PaperSizeTable, RowsInOrderAndSizesOfNames) {
  const std::vector<PaperSize> &table = paperSizeTable();
  // Stops the test if the table is shorter, as the fixed index below would then read past its end.
  ASSERT_EQ(table.size(), 117u);
  EXPECT_EQ(table.front().name, "Letter");
  // Pins a row in the middle besides the two ends, so a row inserted or dropped before it is
  // noticed even when the total stays the same.
  EXPECT_EQ(table[76].name, "A4 Rotated");
  EXPECT_EQ(table.back().name, "Envelope PRC 9 Rotated");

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
    // Reset for each case, so a size left by the previous name cannot pass for this one.
    int width = 0, length = 0;
    EXPECT_EQ(paperSizeOfName(c.name, &width, &length), c.known);
    // For an unknown name just the return value is tested; what happens to width and length is
    // left open.
    if (!c.known) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(length, c.length);
  }
}

// jobMedia() reports the request without judging it: a turned size stays turned, and size and name
// are both returned when both are given. Zeros mean that no usable size was asked, and one bad
// dimension discards the other as well, so 0 x 29700 gives 0 x 0. A name inside media-col comes
// before the job's own media keyword, even if that keyword was added first.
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

// The bare mapping that the ticket tests see with its fall-back applied: here a failure is an
// empty string, where the ticket shows "auto". Digits are read up to the first other character, so
// "tray-2x" counts as 2, and a number too large for the list, even "tray-99999999999", finds
// nothing. "auto" is returned even for an empty list, though a ticket for such a queue has no
// source.
TEST(MediaSourceOnQueue, TraysAreTheQueuesSourcesInOrder) {
  const std::vector<std::string> sources = {"auto", "tray-1", "manual"};
  struct Case {
    const char *keyword;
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
    EXPECT_EQ(mediaSourceOnQueue(c.keyword, c.sources), c.source);
  }
}

// jobMediaSource() returns the client's own word, not yet mapped to the queue, so "Manual" keeps
// its capital. Among the various attribute and member names the last one present wins, which makes
// the order of the calls in each case significant.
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
  // Both a missing and an empty source return "auto", so the log line is what tells them apart.
  EXPECT_TRUE(loggedAt(log_text(), "M_ERROR", "[Paper Tray]Failed to get media-source: ''\n"));
  EXPECT_EQ(jobMediaSource(nullptr), "auto");
}

// Reads the raw requests, before any queue is involved. An empty colour, 0 copies and a zero
// resolution mean that nothing was asked, while quality and sides already have their defaults, 4
// and "one-sided". Unusable values are skipped and do not reset what came before: "auto" after
// "color" leaves "color", and quality 9 leaves 4.
TEST(JobTicket, ColourCopiesQualityResolutionSides) {
  struct Case {
    const char *what;
    Attrs attrs;
    const char *color;
    int copies, quality;
    // Holds x, y and the IPP unit, 3 for dots per inch and 4 for dots per centimetre. The value is
    // not converted here: 118 per centimetre stays 118, and the ticket brings it to 300 dpi.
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
    EXPECT_EQ(jobColorMode(c.attrs.get()), c.color);
    EXPECT_EQ(jobCopies(c.attrs.get()), c.copies);
    EXPECT_EQ(jobPrintQuality(c.attrs.get()), c.quality);
    const JobResolution resolution = jobResolution(c.attrs.get());
    EXPECT_EQ(resolution.x, c.resolution.x);
    EXPECT_EQ(resolution.y, c.resolution.y);
    EXPECT_EQ(resolution.unit, c.resolution.unit);
    EXPECT_EQ(jobSides(c.attrs.get()), c.sides);
  }
  // A null set reads like an empty one in all five functions.
  EXPECT_EQ(jobColorMode(nullptr), "");
  EXPECT_EQ(jobCopies(nullptr), 0);
  EXPECT_EQ(jobPrintQuality(nullptr), 4);
  EXPECT_EQ(jobResolution(nullptr).x, 0);
  EXPECT_EQ(jobSides(nullptr), "one-sided");
}

}  // namespace
