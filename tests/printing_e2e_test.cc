// Printing end to end: `halcyra --headless` publishes the test cupsd's
// queues, ipptool sends documents to them, and what cupsd received is
// checked: the pages keep their text and are turned, fitted or centred on
// the queue's paper, photos arrive as the same JPEG, images on white and at
// no more pixels than the paper holds, what the client asked arrives in the
// queue's own keywords, and a print that fails keeps the document and
// tells the client why.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::run;

namespace {

// At 36 dpi one pixel covers 2 points, so an A4 sheet renders to about 297 x 421 pixels. The spots
// checked below stay several pixels away from colour edges for that reason.
constexpr int kDpi = 36;
// All in points. The margin is taken as equal on the four sides, which leaves a printable area of
// 594.99 - 23.98 = 571.01 by 842 - 23.98 = 818.02. The expected positions in the tests are worked
// out from these numbers, so they must agree with the paper and margins of the halcyra-color
// queue.
constexpr double kSheetWidth = 594.99, kSheetHeight = 842.0, kMargin = 11.99;
constexpr double kAreaWidth = kSheetWidth - 2 * kMargin, kAreaHeight = kSheetHeight - 2 * kMargin;

// Fixture for the tests below. A test first makes its source files in the home folder, then calls
// publish(), then starts the program and waits for its port, and only then sends documents. uri()
// and jobNamed() depend on the paths that publish() stores.
class PrintEndToEnd : public testutil::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before going on.
    if (HasFatalFailure()) return;
    // The process id keeps job names apart from those of other runs against the same cupsd, since
    // jobs are found again by name: process 4711 names its job "e2e-4711-pages".
    tag_ = "e2e-" + std::to_string(getpid()) + "-";
  }

  // Writes the printer list: the queues, published under their own names.
  void publish(const std::vector<std::string> &queues) {
    HXPrinterHost host;
    host.loadSystemPrinters();
    for (const std::string &queue : queues) {
      ASSERT_FALSE(host.addPCPrinter(queue).name.empty()) << queue;
      // Kept without a leading slash; uri() and jobNamed() put it in themselves.
      paths_[queue] = host.findPrinterItem(queue)->printerResourceURL;
    }
    ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
  }

  std::string uri(const std::string &queue) {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + paths_[queue];
  }
  std::string file(const std::string &name) { return home_.file(name); }
  // Where the received document of a job lies in the work folder.
  std::string workFile(const std::string &name, const std::string &format, const std::string &source) {
    // The extension follows the declared format first and the source's own name last. A job
    // "e2e-7-text" sent from notes.txt as application/octet-stream is expected at
    // work/e2e-7-text.prn, while image/jpeg from photo.jpg keeps .jpg.
    std::string ext = format == "application/pdf"            ? ".pdf"
                      : format == "application/octet-stream" ? ".prn"
                                                             : std::filesystem::path(source).extension().string();
    return home_.file("work/" + name + ext);
  }

  // Sends `source` as a Print-Job with the job attributes given (ipptool
  // lines) and waits for Halcyra's verdict: "job done" or "job failed".
  bool send(testutil::HalcyraProgram &halcyra, const std::string &queue, const std::string &name,
            const std::string &format, const std::string &source, const std::string &jobAttrs, bool *done) {
    // The name is pasted in without quotes, so it must be a single word. jobAttrs lands directly
    // after the job group's line, so each of its lines must end with its own newline or it would
    // run into FILE.
    std::string test = "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                       " ATTR charset attributes-charset utf-8\n"
                       " ATTR naturalLanguage attributes-natural-language en\n"
                       " ATTR uri printer-uri $uri\n ATTR name job-name " + name +
                       "\n ATTR mimeMediaType document-format " + format + "\n GROUP job-attributes-tag\n" +
                       jobAttrs + " FILE $filename\n STATUS successful-ok\n}\n";
    // ipptool fills $uri from the address given and $filename from the -f option.
    testutil::RunResult sent = testutil::run_ipptool(uri(queue), test, {"-f", file(source)});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    std::string document = workFile(name, format, source);
    // Up to 600 looks with 0.1 s between them, so about a minute. The whole output is searched
    // again each time; an earlier job's verdict is not mistaken for this one because the
    // document's path contains the job name.
    for (int i = 0; i < 600; i++) {
      std::string out = halcyra.output();
      // The return value says whether a verdict came, *done says which one. Both lines therefore
      // return true: here the assigned value itself is returned, in the next line the assigned
      // false is negated. When no verdict comes, *done keeps what the caller put in it.
      if (out.find("job done: " + document) != std::string::npos) return *done = true;
      if (out.find("job failed: " + document) != std::string::npos) return !(*done = false);
      usleep(100000);
    }
    ADD_FAILURE() << "no verdict on " << document << "\n" << halcyra.output();
    return false;
  }

  // Prints and gives what the queue kept; the printed document is gone.
  testutil::CupsJob printed(testutil::HalcyraProgram &halcyra, const std::string &queue, const std::string &stem,
                            const std::string &format, const std::string &source, const std::string &jobAttrs = "") {
    std::string name = tag_ + stem;
    bool done = false;
    testutil::CupsJob job;
    // Without a verdict the job goes back empty, and the callers stop at their check that its
    // document is not empty.
    if (!send(halcyra, queue, name, format, source, jobAttrs, &done)) return job;
    EXPECT_TRUE(done) << halcyra.output();
    EXPECT_EQ(jobNamed(queue, name).state, IPP_JSTATE_COMPLETED);
    std::string document = workFile(name, format, source);
    EXPECT_FALSE(std::filesystem::exists(document)) << "a printed document is deleted";
    // The title under which cupsd is expected to hold the job: the work file's name, with "Image_"
    // in front for anything but a PDF. A JPEG sent as "e2e-7-jpeg" is looked up as
    // "Image_e2e-7-jpeg.jpg".
    std::string title = (format == "application/pdf" ? "" : "Image_") + std::filesystem::path(document).filename().string();
    // The verdict is about handing the document over, and cupsd works on it in its own time, so
    // its job is waited for rather than read at once.
    EXPECT_TRUE(testutil::wait_cups_job(queue, title, &job)) << title;
    return job;
  }

  // How the job named `name` reports itself to Get-Jobs (which-jobs all).
  struct JobView {
    // IPP job states start at 3, so 0 means that no such job was found or the server could not be
    // asked.
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;
  };
  JobView jobNamed(const std::string &queue, const std::string &name) {
    JobView view;
    http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return view;
    ipp_t *req = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri(queue).c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char *wanted[] = {"job-name", "job-state", "job-state-reasons", "job-state-message"};
    // The 4 must match the number of names in `wanted`.
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    // cupsDoRequest frees the request, so only the response is deleted below. If the request fails
    // and the response is null, the loop has nothing to walk and the result is an empty view.
    ipp_t *resp = cupsDoRequest(http, req, ("/" + paths_[queue]).c_str());
    bool mine = false;
    // The response is one flat list in which a nameless attribute separates the groups. A view is
    // filled from whatever the current group holds, and at each separator it is either kept, if
    // the job's name was seen, or started afresh. The order of attributes inside a group therefore
    // does not matter, and the operation attributes at the front are dropped in the same way. With
    // several jobs of one name the first in the list wins.
    for (ipp_attribute_t *a = ippFirstAttribute(resp); a != nullptr; a = ippNextAttribute(resp)) {
      if (ippGetName(a) == nullptr) {  // the next job's group
        if (mine) break;
        view = JobView{};
        continue;
      }
      std::string attr = ippGetName(a);
      if (attr == "job-name") mine = ippGetString(a, 0, nullptr) == name;
      if (attr == "job-state") view.state = ippGetInteger(a, 0);
      if (attr == "job-state-message") view.message = ippGetString(a, 0, nullptr);
      if (attr == "job-state-reasons")
        for (int i = 0; i < ippGetCount(a); i++) view.reasons.push_back(ippGetString(a, i, nullptr));
    }
    ippDelete(resp);
    httpClose(http);
    // The last group need not be followed by a separator, so the loop can also end with another
    // job's values in the view; those must not be returned.
    return mine ? view : JobView{};
  }

  // Queue name to resource path, filled by publish(). Looking up a queue that was not published
  // gives an empty path.
  std::map<std::string, std::string> paths_;
  std::string tag_;
};

// y grows downwards here, while the PostScript sources in the tests measure it upwards from the
// bottom.
struct Spot {
  double x, y;  // points from the sheet's top left corner
  int r, g, b;
};

// Renders one page, counted from 1, and stops at the first spot whose colour is not near the
// expected one. The result carries the position and the colour found, so EXPECT_TRUE can print
// them.
testing::AssertionResult hasSpots(const std::string &pdf, int page, const std::vector<Spot> &spots) {
  testutil::RgbImage sheet;
  if (!testutil::render_pdf_page(pdf, page, kDpi, &sheet)) return testing::AssertionFailure() << "cannot render";
  for (const Spot &s : spots) {
    const uint8_t *rgb = testutil::pixel_at_points(sheet, kDpi, s.x, s.y);
    if (!testutil::near_colour(rgb, s.r, s.g, s.b))
      return testing::AssertionFailure() << "page " << page << " at " << s.x << "," << s.y << ": " << int(rgb[0])
                                         << " " << int(rgb[1]) << " " << int(rgb[2]);
  }
  return testing::AssertionSuccess();
}

// The tolerance of one point lets sources rounded to 595 x 842 and the queue's 594.99 x 842 count
// as the same sheet. The ASSERT leaves only this helper, so the calling test goes on.
void expectA4Pages(const std::string &pdf, size_t pages) {
  std::vector<testutil::PdfPageSize> sizes = testutil::pdf_page_sizes(pdf);
  ASSERT_EQ(sizes.size(), pages);
  for (const auto &size : sizes) {
    EXPECT_NEAR(size.width, kSheetWidth, 1.0);
    EXPECT_NEAR(size.height, kSheetHeight, 1.0);
  }
}

// Three bands (red, green, blue) from left to right, as PostScript.
const char kBands[] =
    "1 0 0 setrgbcolor 0 0 100 200 rectfill 0 1 0 setrgbcolor 100 0 100 200 rectfill "
    "0 0 1 setrgbcolor 200 0 100 200 rectfill showpage";

TEST_F(PrintEndToEnd, PdfPagesKeepTheirTextAndAreTurnedFittedOrCentred) {
  // Page 1: A4 with text. Page 2: landscape, its left half red. Page 3: A3,
  // too large, a blue frame round its edge. Page 4: A6, green all over.
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("pages.pdf"), "-c",
                 "/Helvetica findfont 20 scalefont setfont "
                 "<< /PageSize [595 842] >> setpagedevice 72 700 moveto (Halcyra keeps the text) show showpage "
                 "<< /PageSize [842 595] >> setpagedevice 1 0 0 setrgbcolor 0 0 421 595 rectfill "
                 "0 setgray 500 300 moveto (Turned) show showpage "
                 "<< /PageSize [842 1191] >> setpagedevice 0 0 1 setrgbcolor 20 setlinewidth "
                 "10 10 822 1171 rectstroke showpage "
                 "<< /PageSize [298 420] >> setpagedevice 0 1 0 setrgbcolor 0 0 298 420 rectfill showpage"})
                .status, 0);
  std::string original = testutil::read_file(file("pages.pdf"));
  publish({"halcyra-color"});
  testutil::HalcyraProgram halcyra(home_.path());
  // Sending before the port is open would fail for want of a listener, not because of printing.
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  testutil::CupsJob job = printed(halcyra, "halcyra-color", "pages", "application/pdf", "pages.pdf");
  ASSERT_FALSE(job.document.empty());
  expectA4Pages(job.document, 4);
  std::string text = testutil::pdf_text(job.document);
  EXPECT_NE(text.find("Halcyra keeps the text"), std::string::npos) << text;
  EXPECT_NE(text.find("Turned"), std::string::npos) << text;
  // The bound of one and a half times the source leaves room for what placing the pages adds, but
  // not for pages turned into pictures.
  EXPECT_LE(std::filesystem::file_size(job.document), original.size() * 3 / 2) << "pages stay vectors";
  EXPECT_TRUE(testutil::pdf_images(job.document).empty()) << "no page became a picture";

  // Turned a quarter counter-clockwise: the red left half lies below.
  double scale = std::min(kAreaWidth / 595, kAreaHeight / 842);
  // The scale is min(571.01 / 595, 818.02 / 842) = 0.96, as the turned page is 595 wide. The first
  // spot is 200 source points into the red half, about y = 613 on the sheet. The second is 250
  // points into the other half, well past the word "Turned", which starts 79 points from the
  // middle. A turn the other way would swap the two colours.
  EXPECT_TRUE(hasSpots(job.document, 2, {{kSheetWidth / 2, kSheetHeight / 2 + 200 * scale, 255, 0, 0},
                                         {kSheetWidth / 2, kSheetHeight / 2 - 250 * scale, 255, 255, 255}}));
  // A3 fitted to the printable area: its frame along the area's sides.
  double a3 = std::min(kAreaWidth / 842, kAreaHeight / 1191);
  // The width decides the scale: 571.01 / 842 = 0.678 against 818.02 / 1191 = 0.687. The page
  // becomes 807.7 points high, and half of the 10.3 left over goes above it, which puts the
  // frame's top at about 17.2.
  double frameTop = kMargin + (kAreaHeight - 1191 * a3) / 2;
  // The stroke is 20 wide and centred 10 points from the edge, so it covers the outer 0 to 20
  // points. Looking 15 points in hits it, about 10 points on the sheet after scaling.
  EXPECT_TRUE(hasSpots(job.document, 3, {{kMargin + 15 * a3, kSheetHeight / 2, 0, 0, 255},
                                         {kSheetWidth - kMargin - 15 * a3, kSheetHeight / 2, 0, 0, 255},
                                         {kSheetWidth / 2, frameTop + 15 * a3, 0, 0, 255},
                                         {kSheetWidth / 2, kSheetHeight / 2, 255, 255, 255}}));
  // A6 at its own size in the middle: green inside, white just outside.
  double x = (kSheetWidth - 298) / 2, y = (kSheetHeight - 420) / 2;
  // The page's corner is expected at 148.5, 211. Spots 10 points inside and 10 points outside its
  // edges catch both errors: an enlarged page would colour the outer ones green, a shrunken one
  // would leave the inner ones white.
  EXPECT_TRUE(hasSpots(job.document, 4, {{x + 10, y + 10, 0, 255, 0},
                                         {x + 288, y + 410, 0, 255, 0},
                                         {x - 10, y + 200, 255, 255, 255},
                                         {x + 308, y + 200, 255, 255, 255},
                                         {kSheetWidth / 2, y - 10, 255, 255, 255},
                                         {kSheetWidth / 2, y + 430, 255, 255, 255}}));
}

TEST_F(PrintEndToEnd, PhotosArriveAsTheyAreTurnedOnWhite) {
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=jpeg", "-r72", "-g300x200", "-o", file("photo.jpg"), "-c", kBands}).status, 0);
  // Made from the same JPEG, so the same spots hold for both photos.
  ASSERT_EQ(run({"heif-enc", "-q", "90", "-o", file("photo.heic"), file("photo.jpg")}).status, 0);
  // Only the red square is painted; the rest of the PNG is transparent.
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pngalpha", "-r72", "-g200x300", "-o", file("alpha.png"), "-c",
                 "1 0 0 setrgbcolor 50 100 100 100 rectfill showpage"}).status, 0);
  publish({"halcyra-color"});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  // A landscape photo turned clockwise: its left (red) goes to the top.
  const std::vector<Spot> turned = {{kSheetWidth / 2, 200, 255, 0, 0},
                                    {kSheetWidth / 2, kSheetHeight / 2, 0, 255, 0},
                                    {kSheetWidth / 2, 640, 0, 0, 255}};
  testutil::CupsJob jpeg = printed(halcyra, "halcyra-color", "jpeg", "image/jpeg", "photo.jpg");
  ASSERT_FALSE(jpeg.document.empty());
  expectA4Pages(jpeg.document, 1);
  std::vector<testutil::PdfImage> images = testutil::pdf_images(jpeg.document);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].encoding, "jpeg");
  testutil::TempDir extracted;
  std::vector<std::string> files = testutil::extract_pdf_images(jpeg.document, extracted.path());
  ASSERT_EQ(files.size(), 1u);
  // Equal bytes show that the turn comes from how the picture is placed on the page. Decoding,
  // turning and encoding it again would change the data.
  EXPECT_EQ(testutil::read_file(files[0]), testutil::read_file(file("photo.jpg"))) << "the same JPEG data";
  EXPECT_TRUE(hasSpots(jpeg.document, 1, turned));

  // PDF has no filter for HEIC data, so this photo has to be converted. Only the page size and the
  // colours are checked, not the bytes.
  testutil::CupsJob heic = printed(halcyra, "halcyra-color", "heic", "image/heic", "photo.heic");
  ASSERT_FALSE(heic.document.empty());
  expectA4Pages(heic.document, 1);
  EXPECT_TRUE(hasSpots(heic.document, 1, turned));

  // Fitted to the width: the square sits in the middle, on white.
  testutil::CupsJob png = printed(halcyra, "halcyra-color", "png", "image/png", "alpha.png");
  ASSERT_FALSE(png.document.empty());
  expectA4Pages(png.document, 1);
  // The square covers the middle 100 x 100 points of a 200 x 300 picture, so at a scale of about
  // 2.8 it reaches some 140 points from the sheet's centre. The white spots are 168 points above
  // and 238 points left of the centre, where the PNG is transparent.
  EXPECT_TRUE(hasSpots(png.document, 1, {{kSheetWidth / 2, kSheetHeight / 2, 255, 0, 0},
                                         {kSheetWidth / 2, kSheetHeight * 0.3, 255, 255, 255},
                                         {kSheetWidth * 0.1, kSheetHeight / 2, 255, 255, 255}}));
}

// What the client asks arrives in the queue's own keywords: as cupsd keeps
// the job's attributes, and as the options its backend got from the PPD.
TEST_F(PrintEndToEnd, TheTicketArrivesInTheQueuesOwnKeywords) {
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("two.pdf"), "-c", "showpage showpage"}).status, 0);
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=jpeg", "-r72", "-g300x200", "-o", file("photo.jpg"), "-c", kBands}).status, 0);
  publish({"halcyra-color", "halcyra-mono"});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  // One print with the ticket the client sends and the three places where its effect is checked:
  // the job attributes cupsd holds, the options its backend received, and the size of the pages.
  struct Case {
    std::string name, queue, format, source, jobAttrs;
    std::map<std::string, std::string> recorded;  // Get-Job-Attributes
    std::vector<std::string> options;            // the backend's options
    std::string copies;
    double width, height;                        // of the pages sent
  };
  // The sizes follow from the media: 14800 x 21000 hundredths of a millimetre is A5, 148 / 25.4 *
  // 72 = 419.5 by 595.3 points, and Letter is 8.5 x 72 = 612 by 792. The second case sends no job
  // attributes and so pins down the defaults. The third does not ask for a colour mode or a
  // resolution and still expects the mono queue's own.
  const std::vector<Case> cases = {
      // Tray 3 is the queue's third paper source, "manual".
      {"asked", "halcyra-color", "application/pdf", "two.pdf",
       " ATTR integer copies 2\n ATTR keyword sides two-sided-short-edge\n"
       " ATTR collection media-col {\n  MEMBER keyword media-source tray-3\n"
       "  MEMBER collection media-size { MEMBER integer x-dimension 14800 MEMBER integer y-dimension 21000 }\n }\n"
       " ATTR keyword print-color-mode monochrome\n ATTR enum print-quality 5\n"
       " ATTR resolution printer-resolution 300dpi\n",
       {{"copies", "2"}, {"sides", "two-sided-short-edge"}, {"media", "iso_a5_148x210mm"}, {"media-source", "manual"},
        {"print-color-mode", "monochrome"}, {"print-quality", "high"}, {"printer-resolution", "300dpi"}},
       {"PageSize=A5", "InputSlot=Manual", "Duplex=DuplexTumble", "ColorModel=Gray", "cupsPrintQuality=High"},
       "2", 420.0, 595.3},
      {"nothing asked", "halcyra-color", "application/pdf", "two.pdf", "",
       {{"copies", "1"}, {"sides", "one-sided"}, {"media", "iso_a4_210x297mm"}, {"media-source", "auto"},
        {"print-color-mode", "color"}, {"print-quality", "normal"}, {"printer-resolution", "600dpi"}},
       {"PageSize=A4", "InputSlot=Auto", "Duplex=None", "cupsPrintQuality=Normal"}, "1", kSheetWidth, kSheetHeight},
      // The monochrome queue gets monochrome and its one resolution; the
      // photo itself is not made grey here, the queue does that.
      {"mono", "halcyra-mono", "image/jpeg", "photo.jpg", " ATTR keyword media na_letter_8.5x11in\n",
       {{"print-color-mode", "monochrome"}, {"printer-resolution", "300dpi"}, {"media", "na_letter_8.5x11in"},
        {"sides", "one-sided"}},
       {"PageSize=Letter"}, "1", 612.0, 792.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A job name must be one word in the ipptool test, so "nothing asked" is sent as "plain".
    testutil::CupsJob job = printed(halcyra, c.queue, c.name == "nothing asked" ? "plain" : c.name, c.format,
                                    c.source, c.jobAttrs);
    ASSERT_FALSE(job.document.empty());
    std::map<std::string, std::string> recorded = testutil::cups_job_attributes(job.id);
    // An attribute cupsd does not report reads as an empty string and shows up as a mismatch under
    // its name.
    for (const auto &[name, value] : c.recorded) EXPECT_EQ(recorded[name], value) << name;
    // With a space on both sides, and line ends turned into spaces, an option is matched as a
    // whole: "PageSize=A4" is not found inside a longer value that merely starts that way.
    std::string options = " " + job.options + " ";
    std::replace(options.begin(), options.end(), '\n', ' ');
    for (const std::string &option : c.options)
      EXPECT_NE(options.find(" " + option + " "), std::string::npos) << option << ": " << job.options;
    // The line end keeps "copies=1" from matching "copies=10".
    EXPECT_NE(job.info.find("copies=" + c.copies + "\n"), std::string::npos) << job.info;
    for (const auto &size : testutil::pdf_page_sizes(job.document)) {
      EXPECT_NEAR(size.width, c.width, 1.0);
      EXPECT_NEAR(size.height, c.height, 1.0);
    }
  }
}

// A print that fails leaves the document in the work folder: the queue is
// gone, the queue refuses jobs, the document is damaged.
TEST_F(PrintEndToEnd, AFailedPrintKeepsTheDocument) {
  // These two queues are spoiled during the test, so they are made for it under names of their own
  // and the shared halcyra-color queue stays usable.
  std::string gone = "halcyra-gone-" + std::to_string(getpid());
  std::string refusing = "halcyra-refusing-" + std::to_string(getpid());
  testutil::TemporaryQueue goneQueue(gone, testutil::test_ppd("halcyra-color"));
  testutil::TemporaryQueue refusingQueue(refusing, testutil::test_ppd("halcyra-color"));
  ASSERT_TRUE(goneQueue.ok()) << goneQueue.error();
  ASSERT_TRUE(refusingQueue.ok()) << refusingQueue.error();
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("one.pdf"), "-c", "showpage"}).status, 0);
  // The catalog points to object 9, which the file does not contain, and there is no
  // cross-reference table.
  testutil::write_file(file("damaged.pdf"), "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n%%EOF\n");
  publish({"halcyra-color", gone, refusing});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();
  // Done only after the program has started with both queues in its list. The client can then
  // still address them, and the failure happens while printing.
  ASSERT_TRUE(goneQueue.remove()) << goneQueue.error();
  ASSERT_TRUE(refusingQueue.reject()) << refusingQueue.error();

  struct Case {
    std::string name, queue, source;
    // Compared as a prefix. For the first two cases the text after the colon is left open, as it
    // gives the particular cause.
    std::string message;  // what the client is told
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"gone", gone, "one.pdf", "The printer \"" + gone + "\" cannot be used: ", {"aborted-by-system"}},
      {"refused", refusing, "one.pdf", "The printer \"" + refusing + "\" did not take the job: ",
       {"aborted-by-system"}},
      {"damaged", "halcyra-color", "damaged.pdf", "The PDF document cannot be read; it may be damaged or protected.",
       {"aborted-by-system", "document-format-error"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = tag_ + c.name;
    // Starts as true so that the check below proves send() saw a "job failed" line; false would
    // also pass if nothing had been set.
    bool done = true;
    ASSERT_TRUE(send(halcyra, c.queue, name, "application/pdf", c.source, "", &done));
    EXPECT_FALSE(done) << halcyra.output();
    JobView job = jobNamed(c.queue, name);
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
    EXPECT_EQ(job.message.substr(0, c.message.size()), c.message) << job.message;
    // Compared whole and in order. Only the damaged file adds document-format-error, which tells
    // the client that the document is at fault and not the printer.
    EXPECT_EQ(job.reasons, c.reasons);
    std::string document = workFile(name, "application/pdf", c.source);
    EXPECT_TRUE(std::filesystem::exists(document)) << "the document stays in the work folder";
    // No job under the document's title may have reached cupsd, not even a cancelled or empty one.
    EXPECT_EQ(testutil::count_cups_jobs(c.queue, std::filesystem::path(document).filename()), 0);
  }
}

// A picture of 10,000 x 10,000 pixels is printed at the page's resolution:
// on A4 at 600 dpi it fills the printable area's width, 571 points, with
// about 4,760 pixels.
TEST_F(PrintEndToEnd, ALargePictureIsPrintedAtThePagesResolution) {
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=png16m", "-r72", "-g10000x10000", "-o", file("big.png"), "-c",
                 "1 0 0 setrgbcolor 0 0 5000 10000 rectfill 0 0 1 setrgbcolor 5000 0 5000 5000 rectfill "
                 "/Helvetica findfont 833 scalefont setfont 0 setgray 1000 6000 moveto (Halcyra) show showpage"})
                .status, 0);
  publish({"halcyra-color"});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  // 100,000,000 pixels are below the limit of 134,217,728 quoted in the refusal messages further
  // down, so this picture must be scaled and not refused.
  testutil::CupsJob job = printed(halcyra, "halcyra-color", "big", "image/png", "big.png");
  ASSERT_FALSE(job.document.empty());
  expectA4Pages(job.document, 1);
  std::vector<testutil::PdfImage> images = testutil::pdf_images(job.document);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, images[0].height);
  // 571.01 / 72 * 600 = 4758.4 pixels; the 2 allows for rounding.
  EXPECT_NEAR(images[0].width, kAreaWidth / 72 * 600, 2);
  // The picture becomes a square of 571 points between y = 135.5 and 706.5, so one point is about
  // 17.5 source pixels. The spots fall at about 2900, 4100 in the red half, 7600, 2400 in the blue
  // quarter and 7600, 7100 in the white one, counted from the bottom left and clear of the text.
  EXPECT_TRUE(hasSpots(job.document, 1, {{178, 471, 255, 0, 0}, {446, 571, 0, 0, 255}, {446, 300, 255, 255, 255}}));
}

// Documents the printing path refuses, each with its reason for the client
// and document-format-error: a picture beyond the size Halcyra prints, a
// JPEG cut short, content of no format Halcyra knows.
TEST_F(PrintEndToEnd, ARefusedDocumentTellsTheClientWhy) {
  // 301 bytes whose frame header claims 60,000 x 60,000 pixels.
  std::string bomb = std::string("\xff\xd8\xff\xc0\x00\x11\x08\xea\x60\xea\x60\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
  // The lengths are given explicitly because the pieces contain zero bytes, at which a plain
  // literal would end. They add up to 21 + 4 + 250 + 14 + 10 + 2 = 301.
  bomb += std::string("\xff\xfe\x00\xfc", 4) + std::string(250, 'x');
  bomb += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14) + std::string(10, '\0');
  bomb += "\xff\xd9";
  ASSERT_EQ(bomb.size(), 301u);
  testutil::write_file(file("bomb.jpg"), bomb);
  std::string ihdr = std::string("\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 13);  // 20,000 x 20,000 RGB
  // The file has a header and an end but no picture data between them, so the size in the expected
  // message can come only from the header.
  testutil::write_file(file("huge.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + ihdr + "crc!" +
                                             std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=jpeg", "-r72", "-g300x200", "-o", file("photo.jpg"), "-c", kBands}).status, 0);
  std::string photo = testutil::read_file(file("photo.jpg"));
  // The first half keeps the start of the file and loses the rest of the picture data, so this
  // case is about reading the picture and not about its size.
  testutil::write_file(file("cut.jpg"), photo.substr(0, photo.size() / 2));
  testutil::write_file(file("notes.txt"), "Shopping list\n- bread\n- milk\n");
  publish({"halcyra-color"});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  // Both oversized pictures stay under 65535 a side and are refused for their total: 20000 x 20000
  // = 400,000,000 and 60000 x 60000 = 3,600,000,000. The second product does not fit a signed
  // 32-bit integer, so its message also checks that the count is made in a wider type.
  const std::string kLimit = " pixels (at most 65535 a side and 134217728 in all).";
  struct Case {
    std::string name, format, source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bomb", "image/jpeg", "bomb.jpg",
       "The image is larger than Halcyra prints: 60000 x 60000 pixels = 3600000000" + kLimit},
      {"huge", "image/png", "huge.png",
       "The image is larger than Halcyra prints: 20000 x 20000 pixels = 400000000" + kLimit},
      {"cut", "image/jpeg", "cut.jpg", "The image cannot be read; it may be damaged."},
      {"text", "application/octet-stream", "notes.txt", "The document's format is not supported."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = tag_ + c.name;
    bool done = true;
    ASSERT_TRUE(send(halcyra, "halcyra-color", name, c.format, c.source, "", &done));
    EXPECT_FALSE(done) << halcyra.output();
    JobView job = jobNamed("halcyra-color", name);
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
    // The whole text is compared, unlike in the test of failing queues, because these messages
    // contain nothing that varies from run to run.
    EXPECT_EQ(job.message, c.message);
    EXPECT_EQ(job.reasons, (std::vector<std::string>{"aborted-by-system", "document-format-error"}));
    std::string document = workFile(name, c.format, c.source);
    EXPECT_TRUE(std::filesystem::exists(document)) << "the document stays in the work folder";
    EXPECT_EQ(testutil::count_cups_jobs("halcyra-color", "Image_" + std::filesystem::path(document).filename().string()), 0);
  }
}

// A job is processing until its document is with the queue, and the
// printer answers busy meanwhile; then it is completed.
TEST_F(PrintEndToEnd, AJobIsProcessingUntilTheQueueHasIt) {
  // Enough pages that placing them takes a while.
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("many.pdf"), "-c",
                 "/Helvetica findfont 12 scalefont setfont 1500 { 72 700 moveto (page) show showpage } repeat"})
                .status, 0);
  publish({"halcyra-mono"});
  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();
  std::string name = tag_ + "many";
  const std::string head = " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                           " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n";
  // send() would wait for the verdict, and the job must be observed before that. So one ipptool
  // run makes three requests back to back: print, ask for the state of the job just created
  // through $job-id, and print again. All three have to be answered while the 1500 pages are still
  // being placed. State 5 is processing.
  testutil::RunResult sent = testutil::run_ipptool(
      uri("halcyra-mono"),
      "{\n OPERATION Print-Job\n" + head + " ATTR name job-name " + name +
          "\n ATTR mimeMediaType document-format application/pdf\n FILE $filename\n"
          " STATUS successful-ok\n EXPECT job-state WITH-VALUE 5\n}\n"
          "{\n OPERATION Get-Job-Attributes\n" + head + " ATTR integer job-id $job-id\n STATUS successful-ok\n"
          " EXPECT job-state WITH-VALUE 5\n EXPECT job-state-reasons WITH-VALUE job-printing\n}\n"
          "{\n OPERATION Print-Job\n" + head + " ATTR name job-name next\n"
          " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n STATUS server-error-busy\n}\n",
      {"-f", file("many.pdf")});
  // ipptool's status covers the expectations of all three requests, including the busy answer to
  // the last one.
  EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
  ASSERT_TRUE(halcyra.wait_for("job done: " + workFile(name, "application/pdf", "many.pdf"), 120)) << halcyra.output();
  JobView job = jobNamed("halcyra-mono", name);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.reasons, std::vector<std::string>{"job-completed-successfully"});
  EXPECT_EQ(job.message, "");
  testutil::CupsJob kept;
  // The job is looked up under the title a PDF gets, its work file's name without the "Image_"
  // prefix.
  EXPECT_TRUE(testutil::wait_cups_job("halcyra-mono", name + ".pdf", &kept, 120));
}

}  // namespace
