// Printing a document with the owner callbacks, in process, on the test
// cupsd's queue halcyra-color (A4, 12 points of margin): what the queue
// receives of PDFs built to show each way a page can be made (turned by
// /Rotate, cropped, content in pieces or shared, annotations and form
// fields, encryption), of images of every kind, and every way a print
// fails without losing the document.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/image-loader.h"
#include "print/print.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/logged_test.h"

using testutil::pdf_of;
using testutil::pdf_stream;
using testutil::run;

namespace {

constexpr char kQueue[] = "halcyra-color";
constexpr int kDpi = 36;
// The A4 sheet of the queue, in points, and its printable area.
constexpr double kSheetWidth = 594.99, kSheetHeight = 842.0, kMargin = 11.99;

const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
const char kFont[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

class PrintDocumentTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
  }

  // A unique document path in the test's folder, so that the CUPS job can
  // be told from other tests' jobs by its title.
  std::string document(const std::string &stem, const std::string &extension) {
    return dir_.file("pd-" + std::to_string(getpid()) + "-" + stem + extension);
  }
  std::string write(const std::string &stem, const std::string &extension, const std::string &content) {
    std::string path = document(stem, extension);
    testutil::write_file(path, content);
    return path;
  }
  std::string makeImage(const std::string &stem, const std::string &device, const std::string &extension,
                        const std::string &size, const std::string &postscript) {
    std::string path = document(stem, extension);
    EXPECT_EQ(run({"gs", "-q", "-sDEVICE=" + device, "-r72", "-g" + size, "-o", path, "-c", postscript}).status, 0);
    return path;
  }

  // Prints `path` (which must then be gone) and gives what the queue kept.
  testutil::CupsJob print(const std::string &path, bool image, ipp_t *attributes = nullptr) {
    std::string title = (image ? "Image_" : "") + std::filesystem::path(path).filename().string();
    ipp_t *attrs = attributes != nullptr ? attributes : ippNew();
    JobOutcome outcome = printDocumentFile(kQueue, path, attrs, image);
    EXPECT_TRUE(outcome.done) << log_text();
    ippDelete(attrs);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a printed document is deleted";
    testutil::CupsJob job;
    EXPECT_TRUE(testutil::wait_cups_job(kQueue, title, &job));
    EXPECT_EQ(job.id, outcome.cupsJobId);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(job.document)), outcome.bytesSent);
    return job;
  }

  std::vector<testutil::RgbImage> sheets(const testutil::CupsJob &job, size_t pages) {
    std::vector<testutil::RgbImage> rendered;
    std::vector<testutil::PdfPageSize> sizes = testutil::pdf_page_sizes(job.document);
    EXPECT_EQ(sizes.size(), pages);
    for (size_t page = 1; page <= sizes.size(); page++) {
      EXPECT_NEAR(sizes[page - 1].width, kSheetWidth, 0.5);
      EXPECT_NEAR(sizes[page - 1].height, kSheetHeight, 0.5);
      testutil::RgbImage sheet;
      EXPECT_TRUE(testutil::render_pdf_page(job.document, static_cast<int>(page), kDpi, &sheet));
      rendered.push_back(sheet);
    }
    return rendered;
  }
};

struct Spot {
  double x, y;  // points from the sheet's top left corner
  int r, g, b;
};

testing::AssertionResult hasSpots(const testutil::RgbImage &sheet, const std::vector<Spot> &spots) {
  for (const Spot &s : spots) {
    const uint8_t *rgb = testutil::pixel_at_points(sheet, kDpi, s.x, s.y);
    if (!testutil::near_colour(rgb, s.r, s.g, s.b))
      return testing::AssertionFailure() << "at " << s.x << "," << s.y << ": " << int(rgb[0]) << " " << int(rgb[1])
                                         << " " << int(rgb[2]) << ", expected " << s.r << " " << s.g << " " << s.b;
  }
  return testing::AssertionSuccess();
}

// The box of content w x h that fits, centred in the printable area.
double left(double w) { return kMargin + (kSheetWidth - 2 * kMargin - w) / 2; }
double top(double h) { return kMargin + (kSheetHeight - 2 * kMargin - h) / 2; }

TEST_F(PrintDocumentTest, PdfPagesKeepTheirTextAndContent) {
  std::string text = "BT /F1 24 Tf 20 250 Td (Halcyra keeps text) Tj ET\n";
  std::string pdf = write("text", ".pdf",
                          pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R "
                                 "/Resources << /Font << /F1 5 0 R >> >> >>",
                                 pdf_stream(text), kFont}));
  // The PDF sent is spooled in $TMPDIR, in a file no name leads to.
  std::string spool = dir_.file("spool");
  std::filesystem::create_directory(spool);
  testutil::ScopedEnv tmpdir("TMPDIR", spool);
  testutil::CupsJob job = print(pdf, false);
  EXPECT_TRUE(std::filesystem::is_empty(spool)) << "the spool file leaves no trace";
  EXPECT_NE(testutil::pdf_text(job.document).find("Halcyra keeps text"), std::string::npos);
  EXPECT_EQ(testutil::pdf_info(job.document, "Pages"), "1");
  std::string log = log_text();
  for (const char *line : {"Print PDF file on PC....\n", ">> Get PDF Page Count: 1...\n",
                           "PDF Page Size[Page_1][72dpi]: 300 x 400\n", ">> <EndDoc>\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// /Rotate turns the page as it is seen; the crop box is what is seen.
TEST_F(PrintDocumentTest, RotatedAndCroppedPagesArePlacedAsSeen) {
  // Left half red, right half blue, shown turned clockwise: red on top.
  std::string halves = "1 0 0 rg 0 0 200 300 re f 0 0 1 rg 200 0 200 300 re f\n";
  // Green everywhere, a red corner at the top left of the crop box.
  std::string cropped = "0 1 0 rg 0 0 600 600 re f 1 0 0 rg 100 300 150 200 re f\n";
  std::string pdf = write("rotated", ".pdf",
                          pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Rotate 90 /Contents 4 0 R >>",
                                 pdf_stream(halves),
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /CropBox [100 100 400 500] "
                                 "/Contents 6 0 R >>",
                                 pdf_stream(cropped)}));
  testutil::CupsJob job = print(pdf, false);
  std::vector<testutil::RgbImage> pages = sheets(job, 2);
  ASSERT_EQ(pages.size(), 2u);
  // 300 x 400 as seen, at its own size, centred.
  EXPECT_TRUE(hasSpots(pages[0], {{left(300) + 150, top(400) + 100, 255, 0, 0},
                                  {left(300) + 150, top(400) + 300, 0, 0, 255},
                                  {left(300) - 10, top(400) + 200, 255, 255, 255},
                                  {left(300) + 150, top(400) - 10, 255, 255, 255}}));
  EXPECT_TRUE(hasSpots(pages[1], {{left(300) + 50, top(400) + 50, 255, 0, 0},
                                  {left(300) + 250, top(400) + 300, 0, 255, 0},
                                  {left(300) - 10, top(400) + 200, 255, 255, 255},
                                  {left(300) + 150, top(400) + 410, 255, 255, 255}}));
}

// Content in several streams, and one stream two pages share while they
// are placed differently.
TEST_F(PrintDocumentTest, ContentInPiecesOrSharedPrintsOnEveryPage) {
  std::string pdf = write("pieces", ".pdf",
                          pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents [4 0 R 5 0 R] >>",
                                 pdf_stream("q 1 0 0 rg"), pdf_stream("0 0 300 400 re f Q"),
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 8 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 8 0 R >>",
                                 pdf_stream("0 0 1 rg 0 0 100 100 re f")}));
  testutil::CupsJob job = print(pdf, false);
  std::vector<testutil::RgbImage> pages = sheets(job, 3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(hasSpots(pages[0], {{left(300) + 150, top(400) + 200, 255, 0, 0}}));
  // The blue square sits at the page's bottom left corner...
  EXPECT_TRUE(hasSpots(pages[1], {{left(300) + 50, top(400) + 350, 0, 0, 255},
                                  {left(300) + 150, top(400) + 350, 255, 255, 255}}));
  // ... which, on the landscape page turned counter-clockwise, is the
  // bottom right.
  EXPECT_TRUE(hasSpots(pages[2], {{left(300) + 250, top(400) + 350, 0, 0, 255},
                                  {left(300) + 50, top(400) + 350, 255, 255, 255}}));
}

// Annotations marked for printing are drawn, hidden or unprinted ones are
// not; a form field keeps its value, and the form is not drawn twice.
TEST_F(PrintDocumentTest, PrintableAnnotationsAndFieldsAreDrawnOnce) {
  auto square = [](const char *rect, int flags, int ap) {
    return "<< /Type /Annot /Subtype /Square /Rect [" + std::string(rect) + "] /F " + std::to_string(flags) +
           " /AP << /N " + std::to_string(ap) + " 0 R >> >>";
  };
  auto appearance = [](const char *colour) {
    return pdf_stream(std::string(colour) + " rg 0 0 50 50 re f", " /Type /XObject /Subtype /Form /BBox [0 0 50 50]");
  };
  std::string field = pdf_stream("BT /F1 12 Tf 2 4 Td (Filled value) Tj ET",
                             " /Type /XObject /Subtype /Form /BBox [0 0 120 20] /Resources << /Font << /F1 13 0 R >> >>");
  std::string pdf = write(
      "annots", ".pdf",
      pdf_of({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [11 0 R] >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Annots [5 0 R 7 0 R 9 0 R 11 0 R] >>",
             pdf_stream(""), square("20 320 70 370", 4, 6), appearance("0 1 0"), square("120 320 170 370", 6, 8),
             appearance("1 0 0"), square("220 320 270 370", 0, 10), appearance("1 0 1"),
             "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled value) /Rect [20 100 140 120] /F 4 "
             "/AP << /N 12 0 R >> >>",
             field, kFont}));
  testutil::CupsJob job = print(pdf, false);
  std::vector<testutil::RgbImage> pages = sheets(job, 1);
  ASSERT_EQ(pages.size(), 1u);
  double x = left(300), y = top(400);
  EXPECT_TRUE(hasSpots(pages[0], {{x + 45, y + 55, 0, 255, 0},
                                  {x + 145, y + 55, 255, 255, 255},
                                  {x + 245, y + 55, 255, 255, 255}}));
  EXPECT_NE(testutil::pdf_text(job.document).find("Filled value"), std::string::npos);
  EXPECT_EQ(testutil::pdf_info(job.document, "Form"), "none");
}

// A document with an owner password alone opens and prints (unencrypted);
// one that needs a password to open does not.
TEST_F(PrintDocumentTest, EncryptedDocuments) {
  std::string plain = document("plain", ".pdf");
  testutil::write_file(plain, pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R "
                                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                                     pdf_stream("BT /F1 20 Tf 20 200 Td (Locked text) Tj ET"), kFont}));
  std::string ownerOnly = document("owner", ".pdf");
  std::string locked = document("locked", ".pdf");
  ASSERT_EQ(run({"qpdf", "--encrypt", "", "owner", "256", "--", plain, ownerOnly}).status, 0);
  ASSERT_EQ(run({"qpdf", "--encrypt", "user", "owner", "256", "--", plain, locked}).status, 0);

  testutil::CupsJob job = print(ownerOnly, false);
  EXPECT_NE(testutil::pdf_text(job.document).find("Locked text"), std::string::npos);
  EXPECT_EQ(testutil::pdf_info(job.document, "Encrypted"), "no");

  ipp_t *attrs = ippNew();
  EXPECT_FALSE(printDocumentFile(kQueue, locked, attrs, false).done);
  ippDelete(attrs);
  EXPECT_TRUE(std::filesystem::exists(locked));
  std::string log = log_text();
  EXPECT_NE(log.find(">> Can not open pdf file.\n"), std::string::npos);
  EXPECT_NE(log.find("the document needs a password"), std::string::npos) << log;
}

// Three bands, red, green, blue from left to right, 300 x 200.
const char kBands[] =
    "1 0 0 setrgbcolor 0 0 100 200 rectfill 0 1 0 setrgbcolor 100 0 100 200 rectfill "
    "0 0 1 setrgbcolor 200 0 100 200 rectfill showpage";

// The JPEG segment that says how the picture is to be shown: Exif
// orientation 8, turn it a quarter counter-clockwise.
std::string withOrientation8(const std::string &jpeg) {
  static const char kExif[] = {
      '\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0,                // APP1, length 34
      'M', 'M', 0, 42, 0, 0, 0, 8,                                   // TIFF header
      0, 1,                                                          // one entry
      1, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0,                         // Orientation = 8
      0, 0, 0, 0};                                                   // no next directory
  return jpeg.substr(0, 2) + std::string(kExif, sizeof kExif) + jpeg.substr(2);
}

TEST_F(PrintDocumentTest, AJpegGoesInAsItIsShownTheWayItSays) {
  // A landscape photo turns clockwise on the portrait sheet: red on top.
  std::string photo = makeImage("photo", "jpeg", ".jpg", "300x200", kBands);
  std::string original = testutil::read_file(photo);
  testutil::CupsJob job = print(photo, true);
  std::vector<testutil::PdfImage> images = testutil::pdf_images(job.document);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].encoding, "jpeg");
  testutil::TempDir extracted;
  std::vector<std::string> files = testutil::extract_pdf_images(job.document, extracted.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testutil::read_file(files[0]), original) << "the same JPEG data";
  std::vector<testutil::RgbImage> pages = sheets(job, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(hasSpots(pages[0], {{kSheetWidth / 2, 200, 255, 0, 0}, {kSheetWidth / 2, 420, 0, 255, 0},
                                  {kSheetWidth / 2, 640, 0, 0, 255}}));

  // Stored landscape, shown portrait (turned counter-clockwise): red at the
  // bottom, and no turn on the sheet.
  std::string turned = document("exif", ".jpg");
  testutil::write_file(turned, withOrientation8(testutil::read_file(makeImage("exif-source", "jpeg", ".jpg", "300x200", kBands))));
  job = print(turned, true);
  pages = sheets(job, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(hasSpots(pages[0], {{kSheetWidth / 2, 200, 0, 0, 255}, {kSheetWidth / 2, 640, 255, 0, 0}}));
}

// Other images are decoded once and written without loss: the pixels the
// queue gets are the pixels of the file.
TEST_F(PrintDocumentTest, OtherImagesAreWrittenWithoutLoss) {
  struct Case {
    std::string name, device, extension, colour;
  };
  const std::vector<Case> cases = {
      {"png", "png16m", ".png", "rgb"},
      {"grey png", "pnggray", ".png", "gray"},
      {"bmp", "bmp16m", ".bmp", "rgb"},
      {"tiff", "tiff24nc", ".tif", "rgb"},
  };
  // Fine detail that a lossy encoding would blur.
  const std::string picture =
      "0 2 298 { /x exch def x 300 div 0.3 1 x 300 div sub setrgbcolor x 0 1 200 rectfill } for "
      "0 0 0 setrgbcolor 40 40 moveto 260 160 lineto stroke showpage";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = makeImage("lossless-" + c.device, c.device, c.extension, "300x200", picture);
    image_loader::Bitmap expected;
    std::string error;
    ASSERT_TRUE(image_loader::load(path, &expected, &error)) << error;
    testutil::CupsJob job = print(path, true);
    std::vector<testutil::PdfImage> images = testutil::pdf_images(job.document);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "image");
    EXPECT_EQ(images[0].color, c.colour);
    testutil::TempDir extracted;
    std::vector<std::string> files = testutil::extract_pdf_images(job.document, extracted.path());
    ASSERT_EQ(files.size(), 1u);
    image_loader::Bitmap received;
    ASSERT_TRUE(image_loader::load(files[0], &received, &error)) << error;
    EXPECT_EQ(received.width, 300);
    EXPECT_EQ(received.height, 200);
    EXPECT_TRUE(received.pixels == expected.pixels) << "the pixels differ";
  }
}

// Every failure says why, sends nothing and keeps the document; a document
// that cannot be read is told apart from a queue that cannot take it.
TEST_F(PrintDocumentTest, FailuresSendNothingAndKeepTheDocument) {
  std::string dead = dir_.file("no-cups.sock");
  std::string reject = "halcyra-reject-" + std::to_string(getpid());
  testutil::TemporaryQueue rejecting(reject, testutil::test_ppd("halcyra-color"));
  ASSERT_TRUE(rejecting.ok()) << rejecting.error();
  ASSERT_TRUE(rejecting.reject()) << rejecting.error();
  std::string good = pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
                            pdf_stream("0 0 1 rg 0 0 10 10 re f")});
  struct Case {
    const char *stem;
    const char *extension;
    std::string content;
    std::string queue;
    bool image;
    bool noCups;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"noqueue", ".pdf", good, "no-such-queue", false, false, {"Failed to locate PC Printer\n"}},
      {"nocups", ".pdf", good, kQueue, false, true, {"Failed to locate PC Printer\n"}},
      {"rejected", ".pdf", good, reject, false, false, {"creating the job for printer " + reject + " failed"}},
      {"unreadable", ".pdf", "%PDF-1.4 this is not a document", kQueue, false, false, {">> Can not open pdf file.\n"}},
      {"nopages", ".pdf", pdf_of({kCatalog, "<< /Type /Pages /Kids [] /Count 0 >>"}), kQueue, false, false,
       {">> Can not open pdf file.\n"}},
      {"damaged", ".jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), kQueue, true, false,
       {"Failed to load image!\n"}},
      {"notimage", ".png", "hello", kQueue, true, false, {"Failed to load image!\n"}},
      // 58 bytes asking for 20000 x 20000 pixels: refused before decoding.
      {"bomb", ".bmp",
       std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x20\x4e\0\0\xe0\xb1\xff\xff\x01\0\x18\0", 30) +
           std::string(28, '\0'),
       kQueue, true, false, {"Failed to load image!\n", "the image is too large: 20000 x 20000 pixels"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stem);
    std::string path = write(c.stem, c.extension, c.content);
    if (c.noCups) cupsSetServer(dead.c_str());
    ipp_t *attrs = ippNew();
    JobOutcome result = printDocumentFile(c.queue, path, attrs, c.image);
    ippDelete(attrs);
    if (c.noCups) cupsSetServer(nullptr);
    EXPECT_FALSE(result.done);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(result.documentError(), !c.noCups && c.queue == kQueue) << result.message;
    EXPECT_EQ(result.cupsJobId, 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the document is kept";
    std::string log = log_text();
    for (const std::string &line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    usleep(300000);
    std::string title = (c.image ? "Image_" : "") + std::filesystem::path(path).filename().string();
    for (const std::string &queue : {std::string(kQueue), reject})
      EXPECT_EQ(testutil::count_cups_jobs(queue, title), 0) << queue;
  }
}

// Jobs print at once, also on one queue, each on its own thread as the job
// threads do; each becomes its own CUPS job.
TEST_F(PrintDocumentTest, JobsPrintAtTheSameTime) {
  const std::vector<std::pair<std::string, std::string>> jobs = {
      {"together-a", kQueue}, {"together-b", kQueue}, {"together-c", "halcyra-mono"}};
  std::string twoPages = pdf_of({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
                                pdf_stream("0 0 1 rg 0 0 10 10 re f")});
  std::vector<std::string> files;
  for (const auto &[stem, queue] : jobs) files.push_back(write(stem, ".pdf", twoPages));
  std::vector<int> results(jobs.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); i++) {
    threads.emplace_back([&, i] {
      ipp_t *attrs = ippNew();
      results[i] = printDocumentFile(jobs[i].second, files[i], attrs, false).done ? 1 : 0;
      ippDelete(attrs);
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(jobs[i].first);
    EXPECT_EQ(results[i], 1);
    testutil::CupsJob job;
    ASSERT_TRUE(testutil::wait_cups_job(jobs[i].second, std::filesystem::path(files[i]).filename(), &job));
    EXPECT_EQ(testutil::pdf_page_sizes(job.document).size(), 2u);
  }
}

}  // namespace
