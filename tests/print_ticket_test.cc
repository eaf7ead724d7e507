// The print ticket: what a job asks, decided in a queue's own terms and
// checked against what the queue supports, with the fall-backs, the lines
// it logs and the job attributes it becomes.
#include "print/print-ticket.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/logged_test.h"

namespace {

using spooler::QueueDescription;
using spooler::QueueMedia;

QueueMedia media(const char *name, int width, int length, int margin = 423) {
  return QueueMedia{name, width, length, margin, margin, margin, margin};
}

// Like the test queue halcyra-color: A4 (default), Letter, A5; three
// sources; colour; two-sided; three qualities; 300 and 600 dpi.
QueueDescription colorQueue() {
  QueueDescription q;
  q.name = "color";
  q.color = true;
  q.color_modes = {"monochrome", "color"};
  q.sides = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  q.media_sources = {"auto", "tray-1", "manual"};
  q.media = {media("iso_a4_210x297mm", 20990, 29704), media("na_letter_8.5x11in", 21590, 27940),
             media("iso_a5_148x210mm", 14817, 20990)};
  q.media_default = q.media[0];
  q.copies_max = 99;
  q.resolutions = {{300, 300}, {600, 600}};
  q.qualities = {3, 4, 5};
  return q;
}

// Like halcyra-mono: monochrome, one-sided, no sources, 300 dpi.
QueueDescription monoQueue() {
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

void text(ipp_t *set, const char *name, const char *value) {
  ippAddString(set, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value);
}

ipp_t *mediaCol(int x, int y, const char *source = nullptr) {
  ipp_t *col = ippNew();
  if (x > 0) {
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
  }
  if (source != nullptr) ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, source);
  return col;
}

Job withMediaCol(int x, int y, const char *source = nullptr) {
  return [=](ipp_t *set) {
    ipp_t *col = mediaCol(x, y, source);
    ippAddCollection(set, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
  };
}

class PrintTicketTest : public testutil::LoggedTest {
 protected:
  PrintTicket decide(const Job &job, const QueueDescription &queue, bool image = false) {
    std::unique_ptr<ipp_t, decltype(&ippDelete)> set(ippNew(), ippDelete);
    if (job) job(set.get());
    return decidePrintTicket(set.get(), queue, image);
  }
};

TEST_F(PrintTicketTest, AJobWithoutAttributesGetsTheDefaults) {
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
  EXPECT_NE(log.find("Job use paper: 2099x2970, iso_a4_210x297mm\n"), std::string::npos) << log;
}

TEST_F(PrintTicketTest, PaperBySizeThenByNameElseTheDefault) {
  struct Case {
    std::string name;
    Job job;
    std::string paper;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"size of A5", withMediaCol(14800, 21000), "iso_a5_148x210mm", ""},
      {"size of Letter, turned", withMediaCol(27940, 21590), "na_letter_8.5x11in", ""},
      {"size within a millimetre", withMediaCol(21050, 29650), "iso_a4_210x297mm", ""},
      {"PWG name", [](ipp_t *s) { text(s, "media", "iso_a5_148x210mm"); }, "iso_a5_148x210mm", ""},
      {"PPD name in media-col",
       [](ipp_t *s) {
         ipp_t *col = ippNew();
         ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "Letter");
         ippAddCollection(s, IPP_TAG_JOB, "media-col", col);
         ippDelete(col);
       },
       "na_letter_8.5x11in", ""},
      {"name of the paper table",
       [](ipp_t *s) {
         ipp_t *col = ippNew();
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
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// A queue that names no paper takes the size asked; without one, A4.
TEST_F(PrintTicketTest, AQueueWithoutPaperTakesWhatIsAsked) {
  QueueDescription bare;
  PrintTicket t = decide(withMediaCol(10160, 15240), bare);
  EXPECT_EQ(t.media.name, "na_index-4x6_4x6in");
  EXPECT_EQ(t.media.width, 10160);
  EXPECT_EQ(t.media.left, 0);
  t = decide(nullptr, bare);
  EXPECT_EQ(t.media.name, "iso_a4_210x297mm");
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
  auto source = [](const char *keyword) { return withMediaCol(0, 0, keyword); };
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
  auto integer = [](const char *name, int value, ipp_tag_t tag) {
    return [=](ipp_t *s) { ippAddInteger(s, IPP_TAG_JOB, tag, name, value); };
  };
  auto resolution = [](int dots, ipp_res_t unit) {
    return [=](ipp_t *s) { ippAddResolution(s, IPP_TAG_JOB, "printer-resolution", unit, dots, dots); };
  };
  QueueDescription bare;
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
  twoQualities.qualities = {3, 5};
  EXPECT_EQ(decide(nullptr, twoQualities).quality, 3);
}

TEST_F(PrintTicketTest, TheTicketBecomesJobAttributesAndASheet) {
  PrintTicket t;
  t.copies = 2;
  t.sides = "two-sided-long-edge";
  t.media = media("iso_a5_148x210mm", 14817, 20990, 423);
  t.mediaSource = "manual";
  t.colorMode = "monochrome";
  t.quality = 5;
  t.resolutionX = t.resolutionY = 300;
  std::unique_ptr<ipp_t, decltype(&ippDelete)> attrs(printTicketAttributes(t), ippDelete);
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
  EXPECT_EQ(value("media-col"), "{media-size={x-dimension=14817 y-dimension=20990} media-source=manual}");
  EXPECT_EQ(value("print-color-mode"), "monochrome");
  EXPECT_EQ(value("print-quality"), "high");
  EXPECT_EQ(value("printer-resolution"), "300dpi");

  // Nothing is sent for what the ticket leaves to the queue.
  PrintTicket bare;
  bare.media = media("iso_a4_210x297mm", 21000, 29700, 0);
  attrs.reset(printTicketAttributes(bare));
  for (const char *name : {"sides", "media-source", "print-color-mode", "print-quality", "printer-resolution"})
    EXPECT_EQ(ippFindAttribute(attrs.get(), name, IPP_TAG_ZERO), nullptr) << name;

  print_layout::Sheet sheet = sheetOf(t);
  EXPECT_NEAR(sheet.width, 420.0, 0.1);
  EXPECT_NEAR(sheet.height, 595.0, 0.1);
  EXPECT_NEAR(sheet.left, 12.0, 0.01);
  EXPECT_NEAR(sheet.areaWidth(), 396.0, 0.1);
}

}  // namespace
