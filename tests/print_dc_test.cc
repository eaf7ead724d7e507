// The printing device context against the test cupsd: its measures and
// mapping, what a document's pages look like once the queue has them, the
// job attributes the server recorded, and the failures.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/print-dc.h"
#include "platform/spooler-private.h"
#include "platform/spooler.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

namespace {

using gdi::HDC;

using testutil::env;

// Prints through the gdi calls to queues of a running test cupsd and examines what arrives. A test
// makes a context for a queue, often with a device mode changed from the queue's own, draws small
// made-up bitmaps between start_page and end_page, and reads the job id after end_doc and before
// delete_dc. wait_for_job then holds the test until the backend has kept the job, after which the
// PDF is rendered, its images are listed, or the recorded attributes are compared. The server and
// the CUPS server setting outlast a single test, so a test that points the setting elsewhere puts
// it back at once.
DEVMODEW queue_mode(const std::string &queue) {
  spooler::PrinterInfo2 info;
  // EXPECT, since ASSERT cannot stand in a function that returns a value. After a failure the
  // caller still gets the mode held in info.
  EXPECT_TRUE(spooler::get_printer(queue, &info)) << spooler::last_error_text();
  return info.dev_mode;
}

// ---- bitmaps -------------------------------------------------------------

struct Rgb {
  uint8_t r, g, b;
};

// These lie much further apart than near() tolerates, and red, blue and green have unequal
// channels, so a bitmap holding one of them is not grey.
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{220, 20, 30};
constexpr Rgb kBlue{10, 40, 200};
constexpr Rgb kGreen{20, 180, 40};

// Lets googletest print the colours when near() fails. Without the casts the uint8_t channels
// would come out as characters.
std::ostream &operator<<(std::ostream &out, const Rgb &c) {
  return out << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// Header and pixels travel together. The drawing calls get plain pointers into both, so the bitmap
// must live at least until the call returns.
struct TestBitmap {
  gdi::BITMAPINFO info{};
  std::vector<uint8_t> bits;
};

// An 8 x 8 bitmap whose top four rows (as seen) have colour `top` and the
// others `bottom`, stored as asked.
TestBitmap two_bands(int bpp, bool top_down, Rgb top, Rgb bottom) {
  const int w = 8, h = 8;
  TestBitmap bmp;
  auto &hdr = bmp.info.bmiHeader;
  hdr.biWidth = w;
  // The sign of the height carries the row order: negative means the top row is stored first,
  // positive the bottom row.
  hdr.biHeight = top_down ? -h : h;
  hdr.biBitCount = static_cast<uint16_t>(bpp);
  // Rows are padded to whole groups of 4 bytes. Eight pixels at 24 bits are 192 bits, (192 + 31) /
  // 32 * 4 = 24 bytes; at 8 bits they take 8 bytes.
  int stride = (w * bpp + 31) / 32 * 4;
  bmp.bits.assign(static_cast<size_t>(stride * h), 0);
  if (bpp == 8) {
    // Only two palette entries are in use, index 0 for the upper band and 1 for the lower. A count
    // of 0 would mean a full palette of 256 in this format.
    hdr.biClrUsed = 2;
    bmp.info.bmiColors[0] = gdi::RGBQUAD{top.b, top.g, top.r, 0};
    bmp.info.bmiColors[1] = gdi::RGBQUAD{bottom.b, bottom.g, bottom.r, 0};
  }
  for (int row = 0; row < h; row++) {
    // Turns a row as seen into its place in memory: in a bottom-up bitmap the top row, 0, is
    // stored last, as row 7.
    int stored = top_down ? row : h - 1 - row;
    uint8_t *p = &bmp.bits[static_cast<size_t>(stored * stride)];
    const Rgb &c = row < h / 2 ? top : bottom;
    for (int x = 0; x < w; x++) {
      if (bpp == 8) {
        p[x] = row < h / 2 ? 0 : 1;
      } else {
        uint8_t *px = p + x * (bpp / 8);
        // Pixels are stored blue first, then green, then red.
        px[0] = c.b;
        px[1] = c.g;
        px[2] = c.r;
        if (bpp == 32) px[3] = 0x5A;  // not alpha: ignored
      }
    }
  }
  return bmp;
}

// Both bands get the same colour, so row order cannot influence a test that uses it.
TestBitmap solid(Rgb c) { return two_bands(24, false, c, c); }

// ---- the queue's output ----------------------------------------------------

// Waits (bounded) for the backend to keep job `id` of `queue`; its PDF.
std::string wait_for_job(const std::string &queue, int id) {
  std::string base = env("HALCYRA_CUPS_OUTPUT") + "/" + queue + "/job-" + std::to_string(id);
  // 600 rounds of 100 ms, about a minute. The .options file is the sign that the job has been
  // kept; the .pdf beside it is returned without a check of its own.
  for (int i = 0; i < 600; i++) {
    if (access((base + ".options").c_str(), F_OK) == 0) return base + ".pdf";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The empty string tells callers that there is no PDF. They assert on it before they go on.
  ADD_FAILURE() << "job " << id << " of " << queue << " never reached the backend";
  return "";
}

// A rendered page: pdftoppm at 72 dpi, one pixel per point.
struct Raster {
  testutil::RgbImage image;
  int width() const { return image.width; }
  int height() const { return image.height; }
  Rgb at(int x, int y) const {
    // Outside the page the answer is a colour near none of the expected ones, so a page rendered
    // too small fails its comparison instead of reading past the image.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return Rgb{1, 2, 3};
    const uint8_t *p = image.at(x, y);
    return Rgb{p[0], p[1], p[2]};
  }
};

// Pages count from 1 here, while print() hands its draw function numbers from 0; callers add one.
Raster render(const std::string &pdf, int page) {
  Raster raster;
  EXPECT_TRUE(testutil::render_pdf_page(pdf, page, 72, &raster.image)) << pdf << " page " << page;
  return raster;
}

// Each channel may be off by 3, for rounding on the way through the PDF and the renderer: 220
// accepts 217 to 223. The channels are promoted to int, so the subtraction cannot wrap around.
bool near(const Rgb &a, const Rgb &b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

// A missing attribute becomes the text "(none)", so a table can expect absence like any other
// value.
std::string field(const std::map<std::string, std::string> &values, const std::string &name) {
  auto it = values.find(name);
  return it != values.end() ? it->second : "(none)";
}

// The image list of a PDF: per image, its colour space ("gray", "rgb",
// "index") and whether it is interpolated.
std::vector<std::pair<std::string, std::string>> images_of(const std::string &pdf) {
  testutil::RunResult r = testutil::run({"pdfimages", "-list", pdf});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> images;
  std::istringstream in(r.out);
  std::string line;
  // The first two lines of the listing are the column titles and a rule.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp;
    // Columns are taken by position: colour is the sixth, interpolation the tenth, and what
    // follows is not read. If the tool's columns moved, these names would hold the wrong values.
    cols >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp;
    images.emplace_back(color, interp);
  }
  return images;
}

class PrintDcTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // variables unchecked.
    ASSERT_FALSE(env("CUPS_SERVER").empty() || env("HALCYRA_CUPS_OUTPUT").empty())
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
  }

  // Prints a document of `pages` pages on `dc`; `draw(page)` draws each.
  // The job id, 0 when anything failed.
  template <typename Draw>
  int print(HDC dc, const std::string &name, int pages, Draw draw) {
    gdi::DOCINFOW info;
    info.lpszDocName = name;
    // Failures at the start or end of the document give 0. Those of a single page are only
    // recorded: the loop carries on, so the document is still ended.
    if (gdi::start_doc(dc, info) <= 0) return 0;
    for (int page = 0; page < pages; page++) {
      EXPECT_GT(gdi::start_page(dc), 0);
      draw(page);
      EXPECT_GT(gdi::end_page(dc), 0);
    }
    if (gdi::end_doc(dc) <= 0) return 0;
    // The context holds the id, so it has to be read before the caller deletes the context.
    return gdi::submitted_job_id(dc);
  }

  // One inch is 96 logical units, as the printing code sets it up.
  static void map_96_dpi(HDC dc) {
    // The mode comes first, as Windows GDI ignores extents under MM_TEXT. Then 960 units cover ten
    // inches of device pixels: at 600 dpi 960 units are 6000 pixels, so 96 units are 600.
    gdi::set_map_mode(dc, gdi::MM_ANISOTROPIC);
    gdi::set_window_ext(dc, 960, 960);
    gdi::set_viewport_ext(dc, gdi::get_device_caps(dc, gdi::LOGPIXELSX) * 10,
                          gdi::get_device_caps(dc, gdi::LOGPIXELSY) * 10);
  }
};

// ---- measures and mapping ---------------------------------------------------

struct CapsCase {
  const char *what;
  const char *queue;
  // Written into the device mode unless from_queue is set. Width and length are in tenths of a
  // millimetre and describe the upright sheet, also for landscape.
  int16_t paper, width, length, orientation, quality, y_resolution;
  bool from_queue;  // the queue's own device mode
  // Expected answers. Apart from the two resolutions they are device pixels, so with unequal
  // resolutions the same margin differs across and down.
  int dpi_x, dpi_y, physical_width, physical_height, offset_x, offset_y, horz, vert;
};

TEST_F(PrintDcTest, MeasuresComeFromTheDeviceModeAndTheQueue) {
  // The PPD's margins are 12 pt (100 pixels at 600 dpi) on every paper.
  const CapsCase cases[] = {
      {"A4 at 600 dpi", "halcyra-color", 0, 0, 0, 0, 0, 0, true,  //
       600, 600, 4961, 7016, 100, 100, 4761, 6816},
      {"mono: A4 at 300 dpi", "halcyra-mono", 0, 0, 0, 0, 0, 0, true,  //
       300, 300, 2480, 3508, 50, 50, 2380, 3408},
      {"Letter by number, 300 x 600 dpi", "halcyra-color", 1, 0, 0, DMORIENT_PORTRAIT, 300, 600,
       false, 300, 600, 2550, 6600, 50, 100, 2450, 6400},
      {"A5 landscape, quality high", "halcyra-color", 11, 1480, 2100, DMORIENT_LANDSCAPE,
       DMRES_HIGH, 0, false, 600, 600, 4961, 3496, 100, 100, 4761, 3296},
      {"a size the queue lacks: the default paper's margins", "halcyra-color", DMPAPER_USER, 1000,
       1500, DMORIENT_PORTRAIT, 600, 0, false, 600, 600, 2362, 3543, 100, 100, 2162, 3343},
      {"no paper at all: the queue's default, 595 x 842 pt", "halcyra-color", 0, 0, 0,
       DMORIENT_PORTRAIT, 600, 0, false, 600, 600, 4958, 7017, 100, 100, 4758, 6817},
  };
  for (const CapsCase &c : cases) {
    SCOPED_TRACE(c.what);
    DEVMODEW mode = queue_mode(c.queue);
    // The remaining fields of the queue's mode stay, so each row changes only paper, orientation
    // and resolution.
    if (!c.from_queue) {
      mode.dmPaperSize = c.paper;
      mode.dmPaperWidth = c.width;
      mode.dmPaperLength = c.length;
      mode.dmOrientation = c.orientation;
      mode.dmPrintQuality = c.quality;
      mode.dmYResolution = c.y_resolution;
    }
    HDC dc = gdi::create_dc("", c.queue, "", &mode);
    ASSERT_NE(dc, nullptr) << spooler::last_error_text();
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSX), c.dpi_x);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSY), c.dpi_y);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALWIDTH), c.physical_width);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALHEIGHT), c.physical_height);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALOFFSETX), c.offset_x);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALOFFSETY), c.offset_y);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::HORZRES), c.horz);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::VERTRES), c.vert);
    gdi::delete_dc(dc);
  }
}

TEST_F(PrintDcTest, ResetAppliesANewDeviceMode) {
  // Without a device mode the context takes the queue's own, here 600 dpi.
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSX), 600);
  DEVMODEW mode = queue_mode("halcyra-color");
  mode.dmPrintQuality = 300;
  // Both resolutions are set, as the vertical one counts separately when it is not 0.
  mode.dmYResolution = 300;
  mode.dmPaperSize = 1;
  mode.dmPaperWidth = 2159;
  mode.dmPaperLength = 2794;
  ASSERT_TRUE(gdi::reset_dc(dc, mode));
  EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSX), 300);
  // The measures are worked out anew: Letter at 300 dpi is 8.5 * 300 = 2550 wide, and two margins
  // of 50 leave 2450.
  EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALWIDTH), 2550);
  EXPECT_EQ(gdi::get_device_caps(dc, gdi::HORZRES), 2450);

  // Not within a page: the context stays as it was.
  gdi::DOCINFOW info;
  info.lpszDocName = "reset within a page";
  ASSERT_GT(gdi::start_doc(dc, info), 0);
  ASSERT_GT(gdi::start_page(dc), 0);
  // The mode now differs from the context's 300 dpi, so the check after the refusal can tell that
  // nothing was taken over.
  mode.dmPrintQuality = 600;
  EXPECT_FALSE(gdi::reset_dc(dc, mode));
  EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSX), 300);
  EXPECT_GT(gdi::abort_doc(dc), 0);
  // An aborted document submits nothing, so there is no job id.
  EXPECT_EQ(gdi::submitted_job_id(dc), 0);
  gdi::delete_dc(dc);
}

TEST_F(PrintDcTest, AnisotropicMappingScalesLogicalUnits) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  gdi::POINT text[] = {{4761, 6816}};
  // Before any mapping is set, device and logical units are the same. This is the baseline for the
  // scaled conversions below.
  ASSERT_TRUE(gdi::dp_to_lp(dc, text, 1));
  EXPECT_EQ(text[0].x, 4761);  // MM_TEXT: one to one
  EXPECT_EQ(text[0].y, 6816);

  // As the printing code does it: the screen's size against that size at
  // the printer's resolution, so one logical unit is 1/96 inch.
  int cx = gdi::get_system_metrics(gdi::SM_CXSCREEN);
  int cy = gdi::get_system_metrics(gdi::SM_CYSCREEN);
  EXPECT_EQ(gdi::set_map_mode(dc, gdi::MM_ANISOTROPIC), gdi::MM_TEXT);
  gdi::SIZE previous;
  ASSERT_TRUE(gdi::set_window_ext(dc, cx, cy, &previous));
  // The setter hands back the extent it replaces, which is 1 in a new context.
  EXPECT_EQ(previous.cx, 1);
  // Multiply before dividing: 600 / 96 alone would be cut to 6 and give 11520 instead of 12000.
  ASSERT_TRUE(gdi::set_viewport_ext(dc, cx * 600 / 96, cy * 600 / 96));
  gdi::SIZE viewport;
  ASSERT_TRUE(gdi::get_viewport_ext(dc, &viewport));
  EXPECT_EQ(viewport.cx, 12000);
  EXPECT_EQ(viewport.cy, 6750);
  // An extent of 0 would leave no scale to divide by. It is refused, and the conversions that
  // follow show that the earlier extent still holds.
  EXPECT_FALSE(gdi::set_window_ext(dc, 0, cy));

  gdi::POINT points[] = {{0, 0}, {4761, 6816}, {600, -300}};
  // One device pixel is 1920 / 12000 = 0.16 units. Results are rounded to the nearest unit, not
  // cut off, and negative coordinates scale alike: -300 gives -48.
  ASSERT_TRUE(gdi::dp_to_lp(dc, points, 3));
  EXPECT_EQ(points[0].x, 0);
  EXPECT_EQ(points[1].x, 762);   // 761.76
  EXPECT_EQ(points[1].y, 1091);  // 1090.56
  EXPECT_EQ(points[2].x, 96);
  EXPECT_EQ(points[2].y, -48);

  gdi::RECT clip;
  // The clip box is the printable area in logical units, so it matches the converted corner 4761,
  // 6816 above.
  EXPECT_NE(gdi::get_clip_box(dc, &clip), 0);
  EXPECT_EQ(clip.left, 0);
  EXPECT_EQ(clip.top, 0);
  EXPECT_EQ(clip.right, 762);
  EXPECT_EQ(clip.bottom, 1091);

  // The setters return the mode that was in force, so each call also checks what the previous one
  // left behind; 1 is the initial stretch mode.
  EXPECT_EQ(gdi::set_stretch_blt_mode(dc, gdi::COLORONCOLOR), 1);
  EXPECT_EQ(gdi::set_stretch_blt_mode(dc, gdi::HALFTONE), gdi::COLORONCOLOR);
  EXPECT_EQ(gdi::set_map_mode(dc, gdi::MM_TEXT), gdi::MM_ANISOTROPIC);
  gdi::delete_dc(dc);
}

// ---- documents -------------------------------------------------------------

TEST_F(PrintDcTest, ADocumentBecomesOneJobWithItsPages) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  TestBitmap red = solid(kRed);
  auto draw = [&] {
    // No mapping is set, so these are device units: 600 pixels, one inch on paper.
    EXPECT_GT(gdi::stretch_dibits(dc, 0, 0, 600, 600, 0, 0, 8, 8, red.bits.data(), &red.info,
                                  gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
              0);
  };
  gdi::DOCINFOW info;
  // The accented letter shows whether the title survives as UTF-8 all the way into the job.
  info.lpszDocName = "Three pages \u00e9.pdf";
  ASSERT_GT(gdi::start_doc(dc, info), 0);
  ASSERT_GT(gdi::start_page(dc), 0);
  draw();
  ASSERT_GT(gdi::end_page(dc), 0);
  // The next pages lie across the paper.
  DEVMODEW landscape = queue_mode("halcyra-color");
  landscape.dmOrientation = DMORIENT_LANDSCAPE;
  // Between pages of an open document a reset is allowed, and it holds for the following pages
  // until the next one.
  ASSERT_TRUE(gdi::reset_dc(dc, landscape));
  ASSERT_GT(gdi::start_page(dc), 0);
  draw();
  ASSERT_GT(gdi::end_page(dc), 0);
  // A page without drawing still counts, and keeps the landscape shape set before the page ahead
  // of it.
  ASSERT_GT(gdi::start_page(dc), 0);  // nothing drawn on it
  ASSERT_GT(gdi::end_page(dc), 0);
  // Result and id are stored and the context is deleted before the assertions, so a failure there
  // does not leave the context behind.
  int ended = gdi::end_doc(dc);
  int id = gdi::submitted_job_id(dc);
  gdi::delete_dc(dc);
  ASSERT_GT(ended, 0) << spooler::last_error_text();
  ASSERT_GT(id, 0);

  std::string pdf = wait_for_job("halcyra-color", id);
  ASSERT_FALSE(pdf.empty());
  testutil::RunResult check = testutil::run({"qpdf", "--check", pdf});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::vector<testutil::PdfPageSize> sizes = testutil::pdf_page_sizes(pdf);
  ASSERT_EQ(sizes.size(), 3u);
  // In points: 4961 pixels at 600 dpi are 4961 * 72 / 600 = 595.32, and 7016 are 841.92. The page
  // size thus comes from the rounded pixels, not from the nominal paper.
  const double expected[][2] = {{595.32, 841.92}, {841.92, 595.32}, {841.92, 595.32}};
  for (size_t i = 0; i < sizes.size(); i++) {
    EXPECT_NEAR(sizes[i].width, expected[i][0], 0.01) << "page " << i + 1;
    EXPECT_NEAR(sizes[i].height, expected[i][1], 0.01) << "page " << i + 1;
  }
  // Two images for three pages: the blank one adds none.
  EXPECT_EQ(images_of(pdf).size(), 2u);

  std::string base = env("HALCYRA_CUPS_OUTPUT") + "/halcyra-color/job-" + std::to_string(id);
  // The line end is part of the search, so a title with something appended would not pass.
  EXPECT_NE(testutil::read_file(base + ".info").find("title=" + info.lpszDocName + "\n"),
            std::string::npos);
  EXPECT_EQ(field(testutil::cups_job_attributes(id), "job-name"), info.lpszDocName);
}

struct PlacementCase {
  const char *what;
  int bpp;
  bool top_down;
  bool through_blt;
  // The part of the 8 x 8 bitmap to draw. Which end y counts from depends on the call and the row
  // order.
  int src_x, src_y, src_width, src_height;
  // The colours expected in the upper and lower half of the drawn area.
  Rgb top, bottom;  // of the destination, as expected
};

TEST_F(PrintDcTest, BitmapsLandWhereTheyAreDrawn) {
  // Each case on a page of its own, drawn at 1 x 2 inches from the
  // printable area's corner, 2 inches wide and 1 high; at 72 dpi with the
  // 12 pt margin that is x 84..228, y 156..228.
  const PlacementCase cases[] = {
      {"24 bits, bottom-up", 24, false, false, 0, 0, 8, 8, kRed, kBlue},
      {"24 bits, top-down", 24, true, false, 0, 0, 8, 8, kRed, kBlue},
      {"32 bits, bottom-up", 32, false, false, 0, 0, 8, 8, kRed, kBlue},
      {"8 bits with a palette", 8, true, false, 0, 0, 8, 8, kRed, kBlue},
      {"bottom-up: source rows count from the bottom", 24, false, false, 0, 0, 8, 4, kBlue, kBlue},
      {"top-down: source rows count from the top", 24, true, false, 0, 0, 8, 4, kRed, kRed},
      {"a part of the source beyond the bitmap is cut", 24, true, false, 0, 4, 8, 8, kBlue, kWhite},
      {"negative source height: upside down", 24, true, false, 0, 8, 8, -8, kBlue, kRed},
      {"StretchBlt from a bottom-up section", 24, false, true, 0, 0, 8, 4, kRed, kRed},
      {"StretchBlt from a palette section", 8, false, true, 0, 4, 8, 4, kBlue, kBlue},
  };
  const int n = sizeof cases / sizeof cases[0];
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  map_96_dpi(dc);
  int id = print(dc, "placement", n, [&](int page) {
    // stretch_dibits counts a bottom-up source from its lowest row, so 0, 0, 8, 4 picks the blue
    // half; stretch_blt counts from the top as seen, and the same numbers give red. A source of
    // rows 4 to 11 has only 4 to 7 to offer: they fill the upper half of the target, and the rest
    // stays white.
    const PlacementCase &c = cases[page];
    TestBitmap bmp = two_bands(c.bpp, c.top_down, kRed, kBlue);
    if (c.through_blt) {
      HDC memory = gdi::create_compatible_dc(dc);
      void *bits = gdi::create_dib_section(memory, &bmp.info);
      // Inside the lambda this leaves only the current page's drawing; print() goes on and ends
      // the page.
      ASSERT_NE(bits, nullptr);
      // The section was made from the same header, so its stride and row order match the source
      // and the bytes can be copied as they are.
      std::copy(bmp.bits.begin(), bmp.bits.end(), static_cast<uint8_t *>(bits));
      EXPECT_TRUE(gdi::stretch_blt(dc, 96, 192, 192, 96, memory, c.src_x, c.src_y, c.src_width,
                                   c.src_height, gdi::SRCCOPY));
      gdi::delete_dc(memory);
    } else {
      EXPECT_GT(
          gdi::stretch_dibits(dc, 96, 192, 192, 96, c.src_x, c.src_y, c.src_width, c.src_height,
                              bmp.bits.data(), &bmp.info, gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
          0);
    }
  });
  ASSERT_GT(id, 0) << spooler::last_error_text();
  gdi::delete_dc(dc);

  std::string pdf = wait_for_job("halcyra-color", id);
  ASSERT_FALSE(pdf.empty());
  for (int page = 0; page < n; page++) {
    const PlacementCase &c = cases[page];
    SCOPED_TRACE(c.what);
    Raster r = render(pdf, page + 1);
    ASSERT_GE(r.width(), 595);
    // The drawn area is split at y 192, so 165 lies in the upper half and 220 in the lower. The
    // columns 90 and 222 are 6 pixels inside the left and right edges, and the points expected
    // white are 5 pixels outside an edge, which leaves room for softened borders.
    EXPECT_PRED2(near, r.at(156, 165), c.top);
    EXPECT_PRED2(near, r.at(90, 165), c.top);
    EXPECT_PRED2(near, r.at(222, 165), c.top);
    EXPECT_PRED2(near, r.at(156, 220), c.bottom);
    // Around it, the paper stays white.
    EXPECT_PRED2(near, r.at(156, 151), kWhite);
    EXPECT_PRED2(near, r.at(156, 233), kWhite);
    EXPECT_PRED2(near, r.at(79, 190), kWhite);
    EXPECT_PRED2(near, r.at(233, 190), kWhite);
  }
}

TEST_F(PrintDcTest, NothingShowsOutsideThePrintableArea) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  // The printable size in pixels is also the position of its right and bottom edges, as the origin
  // is the printable corner and not the paper's.
  int horz = gdi::get_device_caps(dc, gdi::HORZRES);
  int vert = gdi::get_device_caps(dc, gdi::VERTRES);
  TestBitmap green = solid(kGreen);
  int id = print(dc, "clipping", 1, [&](int) {
    // Across the top left and the bottom right corners (device units).
    gdi::stretch_dibits(dc, -300, -300, 900, 900, 0, 0, 8, 8, green.bits.data(), &green.info,
                        gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    // Starts 300 pixels before the far corner and reaches 600 past it, so only a square of 300 may
    // show.
    gdi::stretch_dibits(dc, horz - 300, vert - 300, 900, 900, 0, 0, 8, 8, green.bits.data(),
                        &green.info, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    // Wholly in the margin.
    gdi::stretch_dibits(dc, -90, 1000, 80, 80, 0, 0, 8, 8, green.bits.data(), &green.info,
                        gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
  });
  ASSERT_GT(id, 0) << spooler::last_error_text();
  gdi::delete_dc(dc);

  std::string pdf = wait_for_job("halcyra-color", id);
  ASSERT_FALSE(pdf.empty());
  Raster r = render(pdf, 1);
  ASSERT_GE(r.height(), 842);
  // The printable area runs from 12 to 583.3 pt across and 12 to 829.9 down.
  EXPECT_PRED2(near, r.at(6, 6), kWhite);
  EXPECT_PRED2(near, r.at(6, 40), kWhite);
  EXPECT_PRED2(near, r.at(40, 6), kWhite);
  // The first bitmap runs from -300 to 600 pixels. Its visible part ends at 600 * 72 / 600 + 12 =
  // 84 pt, so 80 is green and 90 is white again.
  EXPECT_PRED2(near, r.at(14, 14), kGreen);
  EXPECT_PRED2(near, r.at(80, 80), kGreen);
  EXPECT_PRED2(near, r.at(90, 90), kWhite);
  // Inside the edges at 583.3 and 829.9; the next two points each step over one of them.
  EXPECT_PRED2(near, r.at(580, 826), kGreen);
  EXPECT_PRED2(near, r.at(588, 826), kWhite);
  EXPECT_PRED2(near, r.at(580, 835), kWhite);
  // Where the third bitmap would lie if it were not clipped: x 1.2 to 10.8 and y 132 to 141.6 pt.
  EXPECT_PRED2(near, r.at(6, 140), kWhite);
  // Only what shows went into the document.
  EXPECT_EQ(images_of(pdf).size(), 2u);
}

TEST_F(PrintDcTest, GreyStaysGreyAndSmoothingFollowsTheStretchMode) {
  struct Case {
    const char *what;
    TestBitmap bitmap;
    int stretch_mode;
    // As pdfimages prints them in its colour and interpolation columns.
    const char *color, *interpolate;
  };
  const Rgb grey{128, 128, 128};
  const Rgb dark{40, 40, 40};
  // One coloured band is enough to make the whole bitmap coloured: grey over red becomes rgb. A
  // palette with a colour stays indexed, while a grey palette turns into plain grey.
  Case cases[] = {
      {"grey in 24 bits", two_bands(24, false, grey, dark), gdi::COLORONCOLOR, "gray", "no"},
      {"grey in 32 bits", two_bands(32, true, grey, dark), gdi::HALFTONE, "gray", "yes"},
      {"a grey palette", two_bands(8, false, grey, dark), gdi::COLORONCOLOR, "gray", "no"},
      {"colour in 24 bits", two_bands(24, false, grey, kRed), gdi::COLORONCOLOR, "rgb", "no"},
      {"a colour palette", two_bands(8, false, grey, kBlue), gdi::HALFTONE, "index", "yes"},
  };
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  map_96_dpi(dc);
  int id = print(dc, "grey", 1, [&](int) {
    int x = 0;
    for (Case &c : cases) {
      // The mode belongs to the context and holds until changed, so it is set before each bitmap.
      // HALFTONE asks for interpolation, COLORONCOLOR does not.
      gdi::set_stretch_blt_mode(dc, c.stretch_mode);
      gdi::stretch_dibits(dc, x, 0, 96, 96, 0, 0, 8, 8, c.bitmap.bits.data(), &c.bitmap.info,
                          gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
      // 96 units of bitmap and 24 of gap: the next one starts 90 pt further right.
      x += 120;
    }
  });
  ASSERT_GT(id, 0) << spooler::last_error_text();
  gdi::delete_dc(dc);

  std::string pdf = wait_for_job("halcyra-color", id);
  ASSERT_FALSE(pdf.empty());
  auto images = images_of(pdf);
  // Equal numbers are needed before the loop uses one index for both lists. It pairs them by
  // order, so images must be listed as they were drawn.
  ASSERT_EQ(images.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < images.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(images[i].first, cases[i].color);
    EXPECT_EQ(images[i].second, cases[i].interpolate);
  }
  // The grey levels themselves survive: 1 inch is 72 pixels here.
  Raster r = render(pdf, 1);
  // 12 is the margin and 36 the middle of the 72 pixel square; 18 falls in the upper band and 54
  // in the lower. The last check adds 90 to reach the second bitmap.
  EXPECT_PRED2(near, r.at(12 + 36, 12 + 18), grey);
  EXPECT_PRED2(near, r.at(12 + 36, 12 + 54), dark);
  EXPECT_PRED2(near, r.at(12 + 90 + 36, 12 + 54), dark);
}

// ---- job attributes ----------------------------------------------------------

struct JobCase {
  const char *what;
  const char *queue;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Each one edits
  // the queue's own mode.
  void (*change)(DEVMODEW *);
  // Expected values as text, compared with what field() returns; "(none)" means the job must not
  // have the attribute.
  const char *copies, *sides, *media, *media_source, *color_mode, *quality, *resolution;
  const char *option;  // in the options the queue's backend got
};

TEST_F(PrintDcTest, TheDeviceModeBecomesJobAttributes) {
  const JobCase cases[] = {
      {"the colour queue's own mode", "halcyra-color", [](DEVMODEW *) {}, "1", "one-sided",
       "iso_a4_210x297mm", "auto", "color", "normal", "600dpi", "PageSize=A4"},
      {"copies, long edge, Letter, manual feed, monochrome, high quality", "halcyra-color",
       [](DEVMODEW *m) {
         m->dmCopies = 2;
         m->dmDuplex = DMDUP_VERTICAL;
         // The paper's number and its size are set together, in tenths of a millimetre: 2159 x
         // 2794 is Letter.
         m->dmPaperSize = 1;
         m->dmPaperWidth = 2159;
         m->dmPaperLength = 2794;
         m->dmDefaultSource = DMBIN_MANUAL;
         m->dmColor = DMCOLOR_MONOCHROME;
         // A named quality, not a number of dots: the job gets the quality "high" and no
         // resolution.
         m->dmPrintQuality = DMRES_HIGH;
       },
       "2", "two-sided-long-edge", "na_letter_8.5x11in", "manual", "monochrome", "high", "(none)",
       "InputSlot=Manual"},
      {"short edge, a custom size, the second tray, 300 dpi", "halcyra-color",
       [](DEVMODEW *m) {
         m->dmDuplex = DMDUP_HORIZONTAL;
         m->dmPaperSize = DMPAPER_USER;
         // 1000 and 1234 tenths of a millimetre turn up in the media name as 100x123.4mm.
         m->dmPaperWidth = 1000;
         m->dmPaperLength = 1234;
         // Bins from DMBIN_USER on count the queue's own trays from 0, so + 1 is the second,
         // tray-1.
         m->dmDefaultSource = DMBIN_USER + 1;
         // A numeric resolution is passed on and also picks the quality: 300 gives "draft", 600
         // "normal" and 1200 "high".
         m->dmPrintQuality = 300;
         m->dmYResolution = 300;
       },
       "1", "two-sided-short-edge", "custom_100x123.4mm_100x123.4mm", "tray-1", "color", "draft",
       "300dpi", "InputSlot=Tray1"},
      {"fields not named are left out; 1200 x 600 dpi", "halcyra-color",
       [](DEVMODEW *m) {
         // A value counts only while its bit in dmFields is set. dmDuplex is given a value on the
         // next line, yet the job must have no "sides".
         m->dmFields &= ~(DM_COPIES | DM_DUPLEX | DM_DEFAULTSOURCE | DM_COLOR);
         m->dmDuplex = DMDUP_VERTICAL;
         m->dmPrintQuality = 1200;
         m->dmYResolution = 600;
       },
       "(none)", "(none)", "iso_a4_210x297mm", "(none)", "(none)", "high", "1200x600dpi",
       "PageSize=A4"},
      {"a bin the queue lacks", "halcyra-color",
       [](DEVMODEW *m) { m->dmDefaultSource = DMBIN_ENVELOPE; }, "1", "one-sided",
       "iso_a4_210x297mm", "(none)", "color", "normal", "600dpi", "PageSize=A4"},
      {"the mono queue's own mode", "halcyra-mono", [](DEVMODEW *) {}, "1", "(none)",
       "iso_a4_210x297mm", "(none)", "(none)", "draft", "300dpi", "PageSize=A4"},
  };
  for (const JobCase &c : cases) {
    SCOPED_TRACE(c.what);
    DEVMODEW mode = queue_mode(c.queue);
    c.change(&mode);
    HDC dc = gdi::create_dc("", c.queue, "", &mode);
    ASSERT_NE(dc, nullptr);
    // A blank page is enough, as only the attributes matter here. The row's description also
    // serves as the job's title.
    int id = print(dc, c.what, 1, [](int) {});
    gdi::delete_dc(dc);
    ASSERT_GT(id, 0) << spooler::last_error_text();
    // Besides checking that the job arrives, the wait guarantees that the .options file read below
    // is there.
    ASSERT_FALSE(wait_for_job(c.queue, id).empty());
    std::map<std::string, std::string> job = testutil::cups_job_attributes(id);
    EXPECT_EQ(field(job, "copies"), c.copies);
    EXPECT_EQ(field(job, "sides"), c.sides);
    EXPECT_EQ(field(job, "media"), c.media);
    EXPECT_EQ(field(job, "media-source"), c.media_source);
    EXPECT_EQ(field(job, "print-color-mode"), c.color_mode);
    EXPECT_EQ(field(job, "print-quality"), c.quality);
    EXPECT_EQ(field(job, "printer-resolution"), c.resolution);
    // The attributes above are what the server recorded. This file shows what the queue's backend
    // was given, such as PageSize=A4.
    std::string options = testutil::read_file(env("HALCYRA_CUPS_OUTPUT") + "/" + c.queue + "/job-" +
                                              std::to_string(id) + ".options");
    EXPECT_NE(options.find(c.option), std::string::npos) << options;
  }
}

// ---- failures ------------------------------------------------------------------

TEST_F(PrintDcTest, UnknownQueueOrNoServerGivesNoContext) {
  EXPECT_EQ(gdi::create_dc("", "no-such-queue", "", nullptr), nullptr);
  EXPECT_EQ(spooler::last_error(), spooler::kInvalidPrinterName);
  // The log must name the queue, so that a wrong name can be found from the log alone.
  EXPECT_NE(log_text().find("no-such-queue"), std::string::npos);

  // A socket name in the test's own folder on which nobody listens, so the connection fails.
  cupsSetServer(dir_.file("nobody.sock").c_str());
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  // The error is taken before the server setting changes again, so that it stems from create_dc.
  // The null pointer then brings back the default server for the tests to come.
  uint32_t error = spooler::last_error();
  cupsSetServer(nullptr);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(error, spooler::kNotRunning);
}

TEST_F(PrintDcTest, NoServerAtTheEndFailsTheDocument) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  TestBitmap red = solid(kRed);
  gdi::DOCINFOW info;
  info.lpszDocName = "server gone";
  ASSERT_GT(gdi::start_doc(dc, info), 0);
  ASSERT_GT(gdi::start_page(dc), 0);
  // Drawing and ending pages succeed while the document is only being collected; the server goes
  // away after the last of them, so the failure can come from end_doc alone.
  EXPECT_GT(gdi::stretch_dibits(dc, 0, 0, 100, 100, 0, 0, 8, 8, red.bits.data(), &red.info,
                                gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
            0);
  ASSERT_GT(gdi::end_page(dc), 0);
  cupsSetServer(dir_.file("nobody.sock").c_str());
  int ended = gdi::end_doc(dc);
  // Saved before the setting is put back, for the same reason as in the test above.
  uint32_t error = spooler::last_error();
  cupsSetServer(nullptr);
  EXPECT_LT(ended, 0);
  EXPECT_EQ(error, spooler::kNotRunning);
  // A failed document has no id, so 0 cannot be mistaken for a job.
  EXPECT_EQ(gdi::submitted_job_id(dc), 0);
  EXPECT_NE(log_text().find("nobody.sock"), std::string::npos);
  // The document is over: nothing more to end.
  EXPECT_LT(gdi::end_doc(dc), 0);
  gdi::delete_dc(dc);
}

// Jobs of `queue` not yet finished.
int active_jobs(const std::string &queue) {
  cups_job_t *jobs = nullptr;
  // The 0 asks for the jobs of all users. On an error the count is -1, so a query that failed does
  // not pass for an empty queue.
  int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(count, jobs);
  return count;
}

TEST_F(PrintDcTest, AQueueThatRejectsJobsFailsTheDocument) {
  // A queue of its own, since one that rejects jobs would break the tests that print to
  // halcyra-color.
  const std::string queue = "halcyra-dc-reject";
  testutil::TemporaryQueue made(queue, testutil::test_ppd("halcyra-color"));
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string output = made.output();
  // From here on the queue exists but takes no jobs. Opening a context and drawing must still
  // work, and only end_doc meets the refusal.
  EXPECT_TRUE(made.reject()) << made.error();

  HDC dc = gdi::create_dc("", queue, "", nullptr);
  EXPECT_NE(dc, nullptr);
  if (dc != nullptr) {
    TestBitmap red = solid(kRed);
    gdi::DOCINFOW info;
    info.lpszDocName = "refused";
    EXPECT_GT(gdi::start_doc(dc, info), 0);
    EXPECT_GT(gdi::start_page(dc), 0);
    gdi::stretch_dibits(dc, 0, 0, 100, 100, 0, 0, 8, 8, red.bits.data(), &red.info,
                        gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    EXPECT_GT(gdi::end_page(dc), 0);
    EXPECT_LT(gdi::end_doc(dc), 0);
    // Here the error is the IPP status of the server's answer, not one of the spooler's own codes.
    EXPECT_EQ(spooler::last_error(), static_cast<uint32_t>(IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS));
    EXPECT_EQ(gdi::submitted_job_id(dc), 0);
    gdi::delete_dc(dc);
    std::string log = log_text();
    EXPECT_NE(log.find(queue), std::string::npos) << log;
    EXPECT_EQ(active_jobs(queue), 0);
    // The folder may be missing if no job ever arrived; the count then stays 0, which passes as
    // well.
    DIR *folder = opendir(output.c_str());
    int files = 0;
    while (folder != nullptr && readdir(folder) != nullptr) files++;
    if (folder != nullptr) closedir(folder);
    EXPECT_LE(files, 2) << "a job reached " << output;  // "." and ".." at most
  }
}

TEST_F(PrintDcTest, AJobWhoseDocumentCannotBeSentIsCancelled) {
  // The job is made, then its document cannot be read (no file).
  spooler::detail::JobSubmission job;
  job.queue = "halcyra-color";
  // The process id tells this job from those of earlier runs, which the search below also sees.
  job.title = "half made " + std::to_string(getpid());
  job.mode = queue_mode(job.queue);
  // Hundredths of a millimetre, unlike the device mode's tenths: 21000 x 29700 is A4.
  job.paper_width = 21000;
  job.paper_length = 29700;
  int id = 0;
  // No file has the descriptor -1, so reading the document fails once the job has been created.
  EXPECT_FALSE(spooler::detail::submit_pdf(job, -1, &id));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(spooler::last_error(), spooler::kWriteFault);
  EXPECT_NE(log_text().find("is cancelled"), std::string::npos);

  cups_job_t *jobs = nullptr;
  // Finished jobs must be included, as a cancelled one is no longer active.
  int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, job.queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int found = 0;
  for (int i = 0; i < count; i++) {
    if (job.title != jobs[i].title) continue;
    found++;
    EXPECT_EQ(jobs[i].state, IPP_JSTATE_CANCELED);
  }
  cupsFreeJobs(count, jobs);
  // Exactly one: none would mean that the job was never made, and the cancelling would then not
  // have been tested.
  EXPECT_EQ(found, 1);
}

TEST_F(PrintDcTest, CallsOutOfOrderFail) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  TestBitmap red = solid(kRed);
  auto draw = [&](const TestBitmap &bmp, unsigned usage = gdi::DIB_RGB_COLORS,
                  uint32_t rop = gdi::SRCCOPY) {
    // Returns the number of source rows used, 8 for a full draw, and 0 when the call is refused.
    return gdi::stretch_dibits(dc, 0, 0, 100, 100, 0, 0, 8, 8, bmp.bits.data(), &bmp.info, usage,
                               rop);
  };
  // Each call here needs a document that start_doc has not opened yet.
  EXPECT_LT(gdi::start_page(dc), 0);  // no document
  EXPECT_LT(gdi::end_doc(dc), 0);
  EXPECT_LT(gdi::abort_doc(dc), 0);
  gdi::DOCINFOW info;
  info.lpszDocName = "out of order";
  ASSERT_GT(gdi::start_doc(dc, info), 0);
  EXPECT_LT(gdi::start_doc(dc, info), 0);  // one at a time
  EXPECT_EQ(draw(red), 0);                 // no page
  // A document is open but no page is; starting one makes the draw below possible.
  EXPECT_LT(gdi::end_page(dc), 0);
  ASSERT_GT(gdi::start_page(dc), 0);
  EXPECT_LT(gdi::start_page(dc), 0);
  // Copies that differ in one header field each, so a refusal can only be due to that field.
  TestBitmap sixteen = red;
  sixteen.info.bmiHeader.biBitCount = 16;
  EXPECT_EQ(draw(sixteen), 0);
  TestBitmap compressed = red;
  compressed.info.bmiHeader.biCompression = 1;
  EXPECT_EQ(draw(compressed), 0);
  EXPECT_EQ(draw(red, 1), 0);                                // DIB_PAL_COLORS
  EXPECT_EQ(draw(red, gdi::DIB_RGB_COLORS, 0x00EE0086), 0);  // SRCPAINT
  EXPECT_EQ(gdi::stretch_dibits(dc, 0, 0, 100, 100, 20, 20, 8, 8, red.bits.data(), &red.info,
                                gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
            0);  // the source lies beyond the bitmap
  // None of the refusals has harmed the open page: a proper call still draws all 8 rows.
  EXPECT_EQ(draw(red), 8);
  HDC memory = gdi::create_compatible_dc(dc);
  EXPECT_FALSE(gdi::stretch_blt(dc, 0, 0, 10, 10, memory, 0, 0, 8, 8, gdi::SRCCOPY));  // no bitmap
  EXPECT_EQ(gdi::create_dib_section(dc, &red.info), nullptr);  // not a memory context
  // A memory context can hold a bitmap but cannot print a document.
  EXPECT_EQ(gdi::start_doc(memory, info), -1);
  gdi::delete_dc(memory);
  // Also closes the page that is still open, so no end_page is needed first.
  EXPECT_GT(gdi::abort_doc(dc), 0);
  EXPECT_EQ(gdi::submitted_job_id(dc), 0);
  gdi::delete_dc(dc);
}

TEST_F(PrintDcTest, TheSpoolFileLeavesNoTrace) {
  HDC dc = gdi::create_dc("", "halcyra-color", "", nullptr);
  ASSERT_NE(dc, nullptr);
  testutil::TempDir spool;
  gdi::DOCINFOW info;
  info.lpszDocName = "spool";
  {
    // TMPDIR is changed only while start_doc runs, as that is when the spool file is opened. Later
    // writes go to the file already open.
    testutil::ScopedEnv tmpdir("TMPDIR", spool.path());
    ASSERT_GT(gdi::start_doc(dc, info), 0);
  }
  TestBitmap red = solid(kRed);
  ASSERT_GT(gdi::start_page(dc), 0);
  EXPECT_GT(gdi::stretch_dibits(dc, 0, 0, 100, 100, 0, 0, 8, 8, red.bits.data(), &red.info,
                                gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
            0);
  // Listed after something has been drawn and before the document ends, when a spool file with a
  // name would be visible.
  DIR *folder = opendir(spool.path().c_str());
  ASSERT_NE(folder, nullptr);
  int files = 0;
  while (readdir(folder) != nullptr) files++;
  closedir(folder);
  EXPECT_EQ(files, 2);  // "." and ".." alone, while the document is open
  EXPECT_GT(gdi::abort_doc(dc), 0);

  // The spool goes where TMPDIR says: a folder that is not there fails.
  testutil::ScopedEnv missing("TMPDIR", spool.file("missing"));
  // The aborted document has left the context usable, so this failure comes from the missing
  // folder and shows at the start, before any page is drawn.
  EXPECT_LT(gdi::start_doc(dc, info), 0);
  EXPECT_EQ(spooler::last_error(), spooler::kWriteFault);
  gdi::delete_dc(dc);
}

}  // namespace
