// Printing end to end: `halcyra --headless` publishes the test cupsd's two
// queues, ipptool sends documents to them, and what cupsd received is
// checked page by page: one CUPS job per document, turned, fitted, grey on
// the monochrome queue, and the tray, paper and sides the client asked for
// in the queue's own keywords.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using testutil::run;

namespace {

class PrintEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    port_ = testutil::free_port();
    testutil::write_settings(home_.path(), port_);
    HXPrinterHost host;
    host.loadSystemPrinters();
    for (const char *queue : {"halcyra-color", "halcyra-mono"}) {
      ASSERT_FALSE(host.addPCPrinter(queue).name.empty()) << queue;
      paths_[queue] = host.findPrinterItem(queue)->printerResourceURL;
    }
    ASSERT_TRUE(writePrinterListFile(home_.file("Configuration/PrinterList.xml"), host.printerItems(),
                                     host.printerInfos()));
    tag_ = "e2e-" + std::to_string(getpid()) + "-";
  }

  std::string uri(const std::string &queue) {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + paths_[queue];
  }
  std::string file(const std::string &name) { return home_.file(name); }

  testutil::TempDir home_;
  int port_ = 0;
  std::map<std::string, std::string> paths_;
  std::string tag_;
};

std::string print_job(const std::string &format, const std::string &name, const std::string &job_attrs) {
  return "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
         " ATTR charset attributes-charset utf-8\n"
         " ATTR naturalLanguage attributes-natural-language en\n"
         " ATTR uri printer-uri $uri\n ATTR name job-name " + name +
         "\n ATTR mimeMediaType document-format " + format + "\n GROUP job-attributes-tag\n" +
         job_attrs + " FILE $filename\n STATUS successful-ok\n}\n";
}

bool near(const uint8_t *rgb, int r, int g, int b, int tolerance = 40) {
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
         std::abs(rgb[2] - b) <= tolerance;
}

// Three bands (red, green, blue) from left to right, as PostScript.
const char *kBands =
    "1 0 0 setrgbcolor 0 0 100 200 rectfill 0 1 0 setrgbcolor 100 0 100 200 rectfill "
    "0 0 1 setrgbcolor 200 0 100 200 rectfill showpage";

TEST_F(PrintEndToEnd, DocumentsPrintOnThePublishedQueues) {
  // The documents, made by Ghostscript (and libheif's encoder).
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("three.pdf"), "-c",
                 "<< /PageSize [612 792] >> setpagedevice showpage showpage showpage"}).status, 0);
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", file("land.pdf"), "-c",
                 "<< /PageSize [842 595] >> setpagedevice 1 0 0 setrgbcolor 0 0 421 595 rectfill showpage"})
                .status, 0);
  for (const auto &[device, name] : {std::pair{"jpeg", "photo.jpg"}, {"bmp16m", "photo.bmp"}})
    ASSERT_EQ(run({"gs", "-q", "-sDEVICE=" + std::string(device), "-r72", "-g300x200", "-o", file(name),
                   "-c", kBands}).status, 0);
  ASSERT_EQ(run({"heif-enc", "-q", "90", "-o", file("photo.heic"), file("photo.jpg")}).status, 0);
  // Only the red square is painted; the rest of the PNG is transparent.
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pngalpha", "-r72", "-g200x300", "-o", file("alpha.png"), "-c",
                 "1 0 0 setrgbcolor 50 100 100 100 rectfill showpage"}).status, 0);

  testutil::HalcyraProgram halcyra(home_.path());
  ASSERT_TRUE(halcyra.wait_for("server running on port " + std::to_string(port_))) << halcyra.output();

  struct Case {
    std::string name, source, format, queue, job_attrs;
    size_t pages;
    double width, height;  // of each page, points
    // Colour expected at fractions of the page (x, y from the top left).
    std::vector<std::tuple<double, double, int, int, int>> colours;
  };
  const double a4w = 595.28, a4h = 841.89;
  const std::vector<Case> cases = {
      {"three", "three.pdf", "application/pdf", "halcyra-color", "", 3, a4w, a4h, {}},
      // Turned a quarter counter-clockwise: the left half becomes the bottom.
      {"land", "land.pdf", "application/pdf", "halcyra-color", "", 1, a4w, a4h,
       {{0.5, 0.75, 255, 0, 0}, {0.5, 0.25, 255, 255, 255}}},
      // Tray 3 is the queue's third paper source, "manual"; A5; two-sided.
      {"tray", "three.pdf", "application/pdf", "halcyra-color",
       " ATTR keyword sides two-sided-long-edge\n"
       " ATTR collection media-col {\n  MEMBER keyword media-source tray-3\n"
       "  MEMBER collection media-size { MEMBER integer x-dimension 14800"
       " MEMBER integer y-dimension 21000 }\n }\n",
       3, 419.53, 595.28, {}},
      // A landscape photo turned clockwise: its left (red) goes to the top.
      {"jpeg", "photo.jpg", "image/jpeg", "halcyra-color", "", 1, a4w, a4h,
       {{0.5, 0.2, 255, 0, 0}, {0.5, 0.5, 0, 255, 0}, {0.5, 0.8, 0, 0, 255}}},
      {"bmp", "photo.bmp", "image/bmp", "halcyra-color", "", 1, a4w, a4h,
       {{0.5, 0.2, 255, 0, 0}, {0.5, 0.8, 0, 0, 255}}},
      {"heic", "photo.heic", "image/heic", "halcyra-color", "", 1, a4w, a4h,
       {{0.5, 0.2, 255, 0, 0}, {0.5, 0.8, 0, 0, 255}}},
      // Fitted to the width: the square sits in the middle, on white.
      {"png", "alpha.png", "image/png", "halcyra-color", "", 1, a4w, a4h,
       {{0.5, 0.5, 255, 0, 0}, {0.5, 0.3, 255, 255, 255}, {0.1, 0.5, 255, 255, 255}}},
      // The monochrome queue gets grey: 0.3 red is 76, 0.11 blue is 28.
      {"mono", "photo.jpg", "image/jpeg", "halcyra-mono",
       " ATTR keyword print-color-mode monochrome\n", 1, a4w, a4h,
       {{0.5, 0.2, 76, 76, 76}, {0.5, 0.8, 28, 28, 28}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = tag_ + c.name;
    std::string ext = std::filesystem::path(c.source).extension();
    testutil::RunResult sent = testutil::run_ipptool(uri(c.queue), print_job(c.format, name, c.job_attrs),
                                                     {"-f", file(c.source)});
    ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    // Images other than JPEG keep their own extension in the work folder.
    std::string document = home_.file("work/" + name + (c.format == "application/pdf" ? ".pdf" : ext));
    ASSERT_TRUE(halcyra.wait_for("job done: " + document, 60)) << halcyra.output();
    EXPECT_FALSE(std::filesystem::exists(document)) << "a printed document is deleted";

    testutil::CupsJob job;
    // Images go to the spooler as "Image_" and the file's name.
    std::string title = std::string(c.format == "application/pdf" ? "" : "Image_") +
                        std::string(std::filesystem::path(document).filename());
    ASSERT_TRUE(testutil::wait_cups_job(c.queue, title, &job));
    std::vector<testutil::PdfPageSize> sizes = testutil::pdf_page_sizes(job.document);
    ASSERT_EQ(sizes.size(), c.pages);
    for (const auto &size : sizes) {
      EXPECT_NEAR(size.width, c.width, 1.0);
      EXPECT_NEAR(size.height, c.height, 1.0);
    }
    testutil::RgbImage page;
    if (!c.colours.empty()) {
      ASSERT_TRUE(testutil::render_pdf_page(job.document, 1, 20, &page));
    }
    for (const auto &[fx, fy, r, g, b] : c.colours) {
      const uint8_t *rgb = page.at(static_cast<int>(fx * page.width), static_cast<int>(fy * page.height));
      EXPECT_TRUE(near(rgb, r, g, b, c.queue == "halcyra-mono" ? 3 : 40))
          << fx << "," << fy << ": " << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]);
    }
    if (c.name == "tray") {
      std::map<std::string, std::string> recorded = testutil::cups_job_attributes(job.id);
      EXPECT_EQ(recorded["media-source"], "manual");
      EXPECT_EQ(recorded["sides"], "two-sided-long-edge");
      EXPECT_NE(recorded["media"].find("iso_a5_148x210mm"), std::string::npos) << recorded["media"];
    }
  }
}

}  // namespace
