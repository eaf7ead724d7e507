// Counting, measuring and rendering PDF pages with MuPDF: page boxes under
// zoom and rotation, the rendered pixels, and the documents that give
// nothing (missing pages, unreadable files, password protection) with the
// messages they leave on the standard error stream.
#include <gtest/gtest.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/test_util.h"
#include "winprint/winprint.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testutil::run;
using testutil::TempDir;

// Page 1: 200 x 100 points, red in the top left quarter, blue in the bottom
// right one, white elsewhere. Page 2: US Letter, empty. Page 3: 300 x 300,
// green.
const char kThreePages[] =
    "<< /PageSize [200 100] >> setpagedevice "
    "1 0 0 setrgbcolor 0 50 100 50 rectfill 0 0 1 setrgbcolor 100 0 100 50 rectfill showpage "
    "<< /PageSize [612 792] >> setpagedevice showpage "
    "<< /PageSize [300 300] >> setpagedevice 0 1 0 setrgbcolor 0 0 300 300 rectfill showpage";

// The tests call the page count, page box and rendering functions on one three-page PDF, which
// Ghostscript writes once for the whole suite, and compare sizes, pixels and error output with
// values worked out from that PDF. Page numbers start at 1 and zoom is a percentage, 100 giving
// one pixel per point. The sample is shared through static members, so tests must leave it
// unchanged; those needing another document create it under its own name in the same folder.
class RenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    pdf_ = dir_->file("three.pdf");
    ASSERT_EQ(
        run({"gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf_, "-c", kThreePages}).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Static because the suite-level set-up has no fixture object, and gtest builds a new object for
  // each test.
  static TempDir *dir_;
  static std::string pdf_;
};

TempDir *RenderTest::dir_ = nullptr;
std::string RenderTest::pdf_;

struct Rgb {
  int r, g, b;
};

Rgb pixel(fz_pixmap *pixmap, int x, int y) {
  // Rows are stride bytes apart and pixels n bytes apart: with n = 3 and a stride of 600, pixel
  // (25, 25) starts at byte 25 * 600 + 25 * 3 = 15075. There is no range check, so callers must
  // stay inside the pixmap.
  const unsigned char *p = pixmap->samples + y * pixmap->stride + x * pixmap->n;
  return {p[0], p[1], p[2]};
}

testing::AssertionResult isColour(fz_pixmap *pixmap, int x, int y, Rgb want) {
  Rgb got = pixel(pixmap, x, y);
  // The match is exact, so sample points should lie well inside a coloured area, away from edges
  // where antialiasing blends colours.
  if (got.r == want.r && got.g == want.g && got.b == want.b) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << "," << got.b
         << ", want " << want.r << "," << want.g << "," << want.b;
}

const Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kBlue{0, 0, 255};

TEST_F(RenderTest, CountsPages) {
  EXPECT_EQ(countPdfDocPages(pdf_, ""), 3);
  // Backslashes are taken as separators.
  std::string windowsStyle = pdf_;
  std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
  EXPECT_EQ(countPdfDocPages(windowsStyle, ""), 3);
}

TEST_F(RenderTest, PageBoxFollowsZoomAndRotation) {
  struct Case {
    int page;
    float zoom, rotation;
    float width, height;
  };
  // The expected size is points times zoom / 100, with the sides swapped at 90 degrees. Page 2 at
  // 600 gives 612 * 6 = 3672 by 792 * 6 = 4752; page 1 at 50, turned, gives 50 by 100.
  const Case cases[] = {
      {1, 100, 0, 200, 100},   {1, 250, 0, 500, 250},   {1, 100, 90, 100, 200},
      {1, 50, 90, 50, 100},    {2, 100, 0, 612, 792},   {2, 100, 90, 792, 612},
      {3, 100, 180, 300, 300}, {2, 600, 0, 3672, 4752},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "page " << c.page << " zoom " << c.zoom << " rotation " << c.rotation);
    PdfPageBox box;
    ASSERT_TRUE(getPdfDocPageBox(pdf_, c.page, c.zoom, c.rotation, "", &box));
    // Only the size counts here, whichever order the corners come in.
    EXPECT_NEAR(std::fabs(box.x1 - box.x0), c.width, 0.01);
    EXPECT_NEAR(std::fabs(box.y1 - box.y0), c.height, 0.01);
  }
  PdfPageBox plain;
  ASSERT_TRUE(getPdfDocPageBox(pdf_, 1, 100, 0, "", &plain));
  EXPECT_EQ(plain.x0, 0);
  EXPECT_EQ(plain.y0, 0);
}

// The page in colour on white, upright and turned a quarter turn counter-
// clockwise (its top edge on the left).
TEST_F(RenderTest, RendersPageOnWhite) {
  fz_pixmap *upright = renderPdfDocPage(pdf_, 1, 100, 0, "");
  ASSERT_NE(upright, nullptr);
  EXPECT_EQ(upright->w, 200);
  EXPECT_EQ(upright->h, 100);
  EXPECT_EQ(upright->n, 3) << "RGB without alpha";
  // PostScript measures y from the bottom, the pixmap from the top: the red rectangle from y = 50
  // to 100 fills rows 0 to 49.
  EXPECT_TRUE(isColour(upright, 25, 25, kRed));
  EXPECT_TRUE(isColour(upright, 175, 75, kBlue));
  EXPECT_TRUE(isColour(upright, 175, 25, kWhite));
  EXPECT_TRUE(isColour(upright, 25, 75, kWhite));
  // The caller owns each rendered pixmap and has to drop it.
  dropPixmap(upright);

  fz_pixmap *turned = renderPdfDocPage(pdf_, 1, 50, 90, "");
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(turned->w, 50);
  EXPECT_EQ(turned->h, 100);
  // At half size, upright (x, y) goes to (y / 2, 100 - x / 2), so this pixel shows the area around
  // (50, 25), inside the red quarter.
  EXPECT_TRUE(isColour(turned, 12, 75, kRed)) << "top left corner goes to the bottom left";
  EXPECT_TRUE(isColour(turned, 37, 25, kBlue)) << "bottom right corner goes to the top right";
  EXPECT_TRUE(isColour(turned, 12, 25, kWhite));
  EXPECT_TRUE(isColour(turned, 37, 75, kWhite));
  dropPixmap(turned);

  fz_pixmap *blank = renderPdfDocPage(pdf_, 2, 10, 0, "");
  ASSERT_NE(blank, nullptr);
  // Letter at 10 percent is 61.2 by 79.2 pixels, and partly covered pixels count, giving 62 by 80.
  // The loop below also checks that last column and row for pure white.
  EXPECT_EQ(blank->w, 62);
  EXPECT_EQ(blank->h, 80);
  for (int y = 0; y < blank->h; y++)
    for (int x = 0; x < blank->w; x++) ASSERT_TRUE(isColour(blank, x, y, kWhite));
  dropPixmap(blank);
}

TEST_F(RenderTest, MissingPageGivesNothing) {
  // The numbers just outside the valid range 1 to 3; page 0 must not be taken as the first page.
  for (int page : {0, 4}) {
    SCOPED_TRACE(page);
    std::string expected = "Error, pdf page (" + std::to_string(page) + ") is null\n";
    // Reading the captured text ends the capture, so each call needs a new one. Comparing the
    // whole text also shows that the message appears exactly once.
    CaptureStderr();
    EXPECT_EQ(renderPdfDocPage(pdf_, page, 100, 0, ""), nullptr);
    EXPECT_EQ(GetCapturedStderr(), expected);
    PdfPageBox box;
    CaptureStderr();
    EXPECT_FALSE(getPdfDocPageBox(pdf_, page, 100, 0, "", &box));
    EXPECT_EQ(GetCapturedStderr(), expected);
  }
}

TEST_F(RenderTest, UnreadableDocumentsGiveNothing) {
  struct Case {
    const char *name;
    const char *content;  // null: no file at all
  };
  const Case cases[] = {
      {"missing.pdf", nullptr},
      {"text.pdf", "%PDF-1.4 this is not a document"},
      {"empty.pdf", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_->file(c.name);
    if (c.content) testutil::write_file(path, c.content);
    CaptureStderr();
    EXPECT_EQ(countPdfDocPages(path, ""), 0);
    std::string err = GetCapturedStderr();
    // Searched for rather than compared whole, so further messages around it do not matter.
    EXPECT_NE(err.find("cannot open document\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Error, pdf doc is null, " + path + "\n"), std::string::npos) << err;
    CaptureStderr();
    EXPECT_EQ(renderPdfDocPage(path, 1, 100, 0, ""), nullptr);
    EXPECT_NE(GetCapturedStderr().find("cannot open document\n"), std::string::npos);
  }
}

// A document that needs a password is never shown, and says nothing.
TEST_F(RenderTest, PasswordDocumentGivesNothingSilently) {
  std::string locked = dir_->file("locked.pdf");
  ASSERT_EQ(run({"qpdf", "--encrypt", "user", "owner", "256", "--", pdf_, locked}).status, 0);
  // One capture spans all three calls, so the empty text below proves each of them silent, unlike
  // the unreadable documents above.
  CaptureStderr();
  EXPECT_EQ(countPdfDocPages(locked, ""), 0);
  EXPECT_EQ(renderPdfDocPage(locked, 1, 100, 0, ""), nullptr);
  PdfPageBox box;
  EXPECT_FALSE(getPdfDocPageBox(locked, 1, 100, 0, "", &box));
  EXPECT_EQ(GetCapturedStderr(), "");
  // With its password it opens.
  EXPECT_EQ(countPdfDocPages(locked, "user"), 3);
}

}  // namespace
