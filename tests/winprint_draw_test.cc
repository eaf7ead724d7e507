// Drawing PDF pages and images on a real printing device context of the
// test queue halcyra-color (600 dpi, A4 with 12 point margins): the log
// lines, and where and in which colours the page lands on the sheet the
// queue receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/logged_test.h"
#include "winprint/winprint.h"

namespace {

using testutil::run;

constexpr char kQueue[] = "halcyra-color";

struct Rgb {
  int r, g, b;
};

// A spot on the printed sheet, in points from its top left corner, and the
// colour expected there.
struct Spot {
  double x, y;
  Rgb colour;
};

class DrawTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    dc_ = gdi::create_dc("", kQueue, "", nullptr);
    ASSERT_NE(dc_, nullptr);
    // One logical unit is 1/96 inch, as the print job sets it up.
    int screenX = gdi::get_system_metrics(gdi::SM_CXSCREEN);
    int screenY = gdi::get_system_metrics(gdi::SM_CYSCREEN);
    float fx = gdi::get_device_caps(dc_, gdi::LOGPIXELSX) / 96.0f;
    float fy = gdi::get_device_caps(dc_, gdi::LOGPIXELSY) / 96.0f;
    gdi::set_map_mode(dc_, gdi::MM_ANISOTROPIC);
    gdi::set_window_ext(dc_, screenX, screenY);
    gdi::set_viewport_ext(dc_, static_cast<int>(screenX * fx), static_cast<int>(screenY * fy));

    dpi_ = gdi::get_device_caps(dc_, gdi::LOGPIXELSX);
    horz_ = gdi::get_device_caps(dc_, gdi::HORZRES);
    vert_ = gdi::get_device_caps(dc_, gdi::VERTRES);
    ASSERT_EQ(dpi_, 600);
    ASSERT_EQ(gdi::get_device_caps(dc_, gdi::LOGPIXELSY), 600);
    // A4 (595.3 x 841.9 points) less 12 points all round.
    ASSERT_NEAR(horz_, 571.3 / 72 * 600, 2);
    ASSERT_NEAR(vert_, 817.9 / 72 * 600, 2);
  }
  void TearDown() override {
    if (dc_) gdi::delete_dc(dc_);
    LoggedTest::TearDown();
  }

  std::string title(const std::string &stem) {
    return "draw-" + std::to_string(getpid()) + "-" + stem;
  }
  std::string makePdf(const std::string &stem, const std::string &postscript) {
    std::string path = dir_.file(stem + ".pdf");
    EXPECT_EQ(
        run({"gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path, "-c", postscript}).status, 0);
    return path;
  }
  // A 66 x 32 picture: the left half red, the right half green above blue.
  std::string makeImage(const std::string &name, const std::string &device) {
    std::string path = dir_.file(name);
    EXPECT_EQ(run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-r72",
                   "-g66x32", "-sOutputFile=" + path, "-c",
                   "1 0 0 setrgbcolor 0 0 32 32 rectfill 0 1 0 setrgbcolor 32 16 34 16 rectfill "
                   "0 0 1 setrgbcolor 32 0 34 16 rectfill showpage"})
                  .status,
              0);
    return path;
  }

  int startDocument(const std::string &stem) {
    gdi::DOCINFOW info;
    info.lpszDocName = title(stem);
    return gdi::start_doc(dc_, info);
  }
  // Ends the document and renders the sheets the queue received at 72 dpi.
  std::vector<testutil::RgbImage> endDocument(const std::string &stem, int pages) {
    std::vector<testutil::RgbImage> sheets;
    EXPECT_GT(gdi::end_doc(dc_), 0);
    testutil::CupsJob job;
    EXPECT_TRUE(testutil::wait_cups_job(kQueue, title(stem), &job));
    EXPECT_EQ(job.id, gdi::submitted_job_id(dc_));
    std::vector<testutil::PdfPageSize> sizes = testutil::pdf_page_sizes(job.document);
    EXPECT_EQ(sizes.size(), static_cast<size_t>(pages));
    for (int page = 1; page <= pages; page++) {
      testutil::RgbImage sheet;
      EXPECT_TRUE(testutil::render_pdf_page(job.document, page, 72, &sheet)) << page;
      EXPECT_NEAR(sheet.width, 595, 1);
      EXPECT_NEAR(sheet.height, 842, 1);
      sheets.push_back(sheet);
    }
    return sheets;
  }

  // Logical units (1/96 inch) from device pixels.
  double logical(int px) const { return px * 96.0 / dpi_; }

  gdi::HDC dc_ = nullptr;
  int dpi_ = 0, horz_ = 0, vert_ = 0;
};

testing::AssertionResult hasSpots(const testutil::RgbImage &sheet, const std::vector<Spot> &spots,
                                  int tolerance = 2) {
  for (const Spot &s : spots) {
    const uint8_t *p = sheet.at(static_cast<int>(s.x), static_cast<int>(s.y));
    if (std::abs(p[0] - s.colour.r) > tolerance || std::abs(p[1] - s.colour.g) > tolerance ||
        std::abs(p[2] - s.colour.b) > tolerance)
      return testing::AssertionFailure()
             << "at (" << s.x << ", " << s.y << ") " << int{p[0]} << "," << int{p[1]} << ","
             << int{p[2]} << ", want " << s.colour.r << "," << s.colour.g << "," << s.colour.b;
  }
  return testing::AssertionSuccess();
}

void expectLines(const std::string &log, const std::vector<std::string> &lines) {
  for (const std::string &line : lines)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

const Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// A landscape page bigger than the printable area is turned a quarter turn
// counter-clockwise and scaled to fit; a small page keeps its size and sits
// in the middle; with greyscale, red, green and blue become 54, 182, 18.
TEST_F(DrawTest, PdfPagesTurnedFittedAndCentred) {
  // Page 1: A4 landscape, red top left quarter, blue bottom right quarter.
  // Page 2: 200 x 100 points, red left half, green right half.
  // Page 3: 300 x 400 points in three stripes: red, green, blue.
  std::string pdf = makePdf(
      "pages",
      "<< /PageSize [842 595] >> setpagedevice 1 0 0 setrgbcolor 0 297.5 421 297.5 rectfill "
      "0 0 1 setrgbcolor 421 0 421 297.5 rectfill showpage "
      "<< /PageSize [200 100] >> setpagedevice 1 0 0 setrgbcolor 0 0 100 100 rectfill "
      "0 1 0 setrgbcolor 100 0 100 100 rectfill showpage "
      "<< /PageSize [300 400] >> setpagedevice 1 0 0 setrgbcolor 0 0 100 400 rectfill "
      "0 1 0 setrgbcolor 100 0 100 400 rectfill 0 0 1 setrgbcolor 200 0 100 400 rectfill "
      "showpage");
  ASSERT_GT(startDocument("pdf"), 0);
  const double paperW72 = horz_ * 72.0 / dpi_, paperH72 = vert_ * 72.0 / dpi_;
  const double paperW96 = logical(horz_), paperH96 = logical(vert_);

  ASSERT_GT(gdi::start_page(dc_), 0);
  HXDrawPDF2CDC(dc_, pdf, 1, false);
  gdi::end_page(dc_);
  std::string log = log_text();
  // Turned to 595 x 842 points, the page is scaled to the printable width.
  double zoom = std::min(horz_ / 595.0, vert_ / 842.0);
  expectLines(
      log,
      {
          "PDF Page Size[Page_1][72dpi]: 842 x 595\n",
          format("The job use dpi: %0.2f x %0.2f, paper size: %0.2f x %0.2fpx to print\n", 600.0,
                 600.0, double(horz_), double(vert_)),
          format("Use Paper size(600dpi): %d x %dpx\n", horz_, vert_),
          "Let's Try to Auto Rotation\n",
          format("Need +90 Rotation, Because real Paper size(%0.2f x %0.2f) != PDF Page Size(842 x "
                 "595) rotation\n",
                 paperW72, paperH72),
          format("Need Zoom PDF small(PDF page is bigger), paper(%0.2f x %0.2f) < cPDFSize(595, "
                 "842)\n",
                 paperW72, paperH72),
          format("dpiZoom: %f\n", zoom),
          format("PDF to BMP[600dpi](%d x ", horz_),
      });
  EXPECT_EQ(log.find("[M_ERROR]"), std::string::npos) << log;

  ASSERT_GT(gdi::start_page(dc_), 0);
  HXDrawPDF2CDC(dc_, pdf, 2, false);
  gdi::end_page(dc_);
  log = log_text();
  // Turned to 100 x 200 points, it fits: rendered at 6 pixels per point and
  // drawn at its own size, 133.33 x 266.67 logical units, in the middle.
  double x = (paperW96 - 600 / 6.0 / 72 * 96) * 0.5, y = (paperH96 - 1200 / 6.0 / 72 * 96) * 0.5;
  expectLines(
      log,
      {
          "PDF Page Size[Page_2][72dpi]: 200 x 100\n",
          "Need Zoom PDF larger(PDF page is smaller), use printer DPI (600dpi) to zoom",
          "dpiZoom: 6.000000\n",
          "PDF to BMP[600dpi](600 x 1200)\n",
          format("Dest[96dpi](%f, %f, %f, %f)\n", x, y, 600 / 6.0 / 72 * 96, 1200 / 6.0 / 72 * 96),
          format("Write to Printer, StretchDIBits: Dst[96dpi](%ld, %ld, 133, 267), Src(600, 1200), "
                 "Bmp(600, 1200)\n",
                 std::lround(x), std::lround(y)),
      });

  ASSERT_GT(gdi::start_page(dc_), 0);
  HXDrawPDF2CDC(dc_, pdf, 3, true);
  gdi::end_page(dc_);
  log_text();

  std::vector<testutil::RgbImage> sheets = endDocument("pdf", 3);
  ASSERT_EQ(sheets.size(), 3u);
  // Page 1 fills the printable width (12 to 583 points) and is centred
  // vertically; its top left quarter is now at the bottom left.
  double top = 12 + (818 - 842 * 571.0 / 595) / 2;
  EXPECT_TRUE(hasSpots(sheets[0], {{150, 600, kRed},
                                   {440, 200, kBlue},
                                   {150, 200, kWhite},
                                   {440, 600, kWhite},
                                   {14, 500, kRed},
                                   {5, 500, kWhite},
                                   {581, 200, kBlue},
                                   {589, 200, kWhite},
                                   {440, top + 2, kBlue},
                                   {440, top - 2, kWhite}}));
  // Page 2: 100 x 200 points around the sheet's middle (297.5, 421); its
  // left half (red) is now the bottom half.
  EXPECT_TRUE(hasSpots(sheets[1], {{297, 470, kRed},
                                   {297, 370, kGreen},
                                   {251, 323, kGreen},
                                   {344, 519, kRed},
                                   {243, 421, kWhite},
                                   {352, 421, kWhite},
                                   {297, 316, kWhite},
                                   {297, 526, kWhite}}));
  // Page 3 in grey (Poppler may lose one level rendering a grey image).
  EXPECT_TRUE(hasSpots(
      sheets[2], {{150, 421, {54, 54, 54}}, {297, 421, {182, 182, 182}}, {444, 421, {18, 18, 18}}},
      1));
}

// A landscape image on portrait paper is turned a quarter turn clockwise
// and fitted: its top row becomes the right-hand column.
TEST_F(DrawTest, ImagesTurnedFittedAndCentred) {
  std::string png = makeImage("landscape.png", "png16m");
  std::string bmp = makeImage("landscape.bmp", "bmp16m");
  ASSERT_GT(startDocument("image"), 0);
  const double paperW72 = horz_ * 72.0 / dpi_, paperH72 = vert_ * 72.0 / dpi_;

  ASSERT_GT(gdi::start_page(dc_), 0);
  EXPECT_TRUE(HXDrawImage2CDC(dc_, png, false));
  gdi::end_page(dc_);
  std::string log = log_text();
  expectLines(log, {
                       "bmp(72dpi): 66, 32\n",
                       "cPDFSize(66, 32)\n",
                       format("Printer dpi: %0.2f x %0.2f, paper: %0.2f x %0.2f\n", 600.0, 600.0,
                              double(horz_), double(vert_)),
                       format("mediaRect1(600.00dpi): %d x %d\n", horz_, vert_),
                       format("Media 0dpi(left, top, right, bottom): 100, 100, %d, %d, ",
                              gdi::get_device_caps(dc_, gdi::PHYSICALWIDTH) - horz_ - 100,
                              gdi::get_device_caps(dc_, gdi::PHYSICALHEIGHT) - vert_ - 100),
                       "GetClipBox 96dpi(left, top, right, bottom): 0, 0, ",
                       format("Need Auto Rotate, paper(%0.2f x %0.2f) != cPDFSize(32, 66)\n",
                              paperW72, paperH72),
                       "drawMode: 6\n",
                   });
  EXPECT_EQ(log.find("[M_ERROR]"), std::string::npos) << log;

  ASSERT_GT(gdi::start_page(dc_), 0);
  EXPECT_TRUE(HXDrawImage2CDC(dc_, bmp, true));
  gdi::end_page(dc_);

  std::vector<testutil::RgbImage> sheets = endDocument("image", 2);
  ASSERT_EQ(sheets.size(), 2u);
  // 32 x 66 pixels fitted to the printable height: 818 points high, 396.6
  // wide, from x = 99.2 to 495.8.
  EXPECT_TRUE(hasSpots(sheets[0], {{297, 200, kRed},
                                   {400, 600, kGreen},
                                   {200, 600, kBlue},
                                   {102, 14, kRed},
                                   {97, 421, kWhite},
                                   {492, 828, kGreen},
                                   {498, 421, kWhite},
                                   {297, 5, kWhite}}));
  // int(0.11 blue + 0.59 green + 0.3 red).
  EXPECT_TRUE(hasSpots(
      sheets[1], {{297, 200, {76, 76, 76}}, {400, 600, {150, 150, 150}}, {200, 600, {28, 28, 28}}},
      1));
}

TEST_F(DrawTest, NothingToDrawLeavesTheSheetAlone) {
  std::string pdf = makePdf("one", "<< /PageSize [200 100] >> setpagedevice showpage");
  std::string damaged = dir_.file("damaged.png");
  testutil::write_file(damaged, "\x89PNG\r\n\x1a\n" + std::string(64, 'x'));
  ASSERT_GT(startDocument("nothing"), 0);
  ASSERT_GT(gdi::start_page(dc_), 0);

  HXDrawPDF2CDC(nullptr, pdf, 1, false);
  EXPECT_FALSE(HXDrawImage2CDC(nullptr, damaged, false));
  std::string log = log_text();
  EXPECT_NE(log.find("HXDrawPDF2CDC, pCDCA == NULL\n"), std::string::npos) << log;

  EXPECT_FALSE(HXDrawImage2CDC(dc_, damaged, false));
  log = log_text();
  EXPECT_NE(log.find("[M_ERROR]"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to load image!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("drawMode"), std::string::npos) << log;

  testing::internal::CaptureStderr();
  HXDrawPDF2CDC(dc_, pdf, 2, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error, pdf page (2) is null\n");
  log = log_text();
  EXPECT_EQ(log.find("StretchDIBits"), std::string::npos) << log;
  gdi::end_page(dc_);

  std::vector<testutil::RgbImage> sheets = endDocument("nothing", 1);
  ASSERT_EQ(sheets.size(), 1u);
  for (int y = 0; y < sheets[0].height; y += 7)
    for (int x = 0; x < sheets[0].width; x += 7)
      ASSERT_TRUE(hasSpots(sheets[0], {{double(x), double(y), kWhite}}, 0));
}

}  // namespace
