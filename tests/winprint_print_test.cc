// Printing a document on a PC printer with the owner callbacks, in process,
// against the test cupsd: what reaches the queue, the device mode the job
// asked for, and every way a job fails without losing the document.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "host/printer-host.h"
#include "tests/support/avahi_browse.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/logged_test.h"
#include "winprint/winprint.h"

using testutil::read_file;
using testutil::run;

namespace {

// Each test hands a document path and a set of IPP attributes to printPdfFile or printImageFile
// and judges the outcome from up to four sides: the return value (1 printed, 0 failed), whether
// the document still exists, the captured log, and what the CUPS queue holds. The file name links
// these, because the CUPS job is looked up by it. The fixture registers the colour and mono queues
// with the host before a test body runs, so a job can find its printer by name.
class PrintTest : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    std::string why;
    // A fatal failure in SetUp keeps the test body from running, so a service that is down is
    // reported as such and not as a string of failed jobs.
    ASSERT_TRUE(testutil::test_services_running(&why)) << why;
    host_.loadSystemPrinters();
    for (const char *queue : {"halcyra-color", "halcyra-mono"})
      ASSERT_FALSE(host_.addPCPrinter(queue).name.empty()) << queue;
  }

  // A unique document name in the test's folder, so that the CUPS job can
  // be told from other tests' jobs by its title.
  std::string document(const std::string &stem, const std::string &extension) {
    // The process id separates runs, but within one run the stem has to differ for each job, or a
    // lookup could find an earlier one. Process 4321 with "high" and ".pdf" gives
    // wp-4321-high.pdf.
    return dir_.file("wp-" + std::to_string(getpid()) + "-" + stem + extension);
  }
  std::string makePdf(const std::string &stem, const std::string &postscript) {
    std::string path = document(stem, ".pdf");
    // EXPECT, because the ASSERT macros only work in functions returning void. If Ghostscript
    // fails, the path is still returned and the test goes on to fail at printing.
    EXPECT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", path, "-c", postscript}).status, 0);
    return path;
  }

  HXPrinterHost host_;
};

std::string name_of(const std::string &path) { return std::filesystem::path(path).filename(); }

TEST_F(PrintTest, PdfPrintsAsOneJobNamedAfterTheFileAndIsDeleted) {
  std::string pdf = makePdf("three", "<< /PageSize [612 792] >> setpagedevice showpage showpage showpage");
  // The set stays empty, so the copies, duplex and quality values in the log below are what a job
  // gets when it asks for nothing.
  ipp_t *attrs = ippNew();
  EXPECT_EQ(printPdfFile(host_, "halcyra-color", pdf, attrs), 1);
  ippDelete(attrs);
  EXPECT_FALSE(std::filesystem::exists(pdf)) << "a printed document is deleted";

  testutil::CupsJob job;
  ASSERT_TRUE(testutil::wait_cups_job("halcyra-color", name_of(pdf), &job));
  EXPECT_EQ(testutil::pdf_page_sizes(job.document).size(), 3u);
  std::string log = log_text();
  for (const char *line : {"Print PDF file on PC....\n", "Copies: 1\n", "Duplex: 1\n",
                           "Print Quality: 600\n", ">> Get PDF Page Count: 3...\n",
                           ">> StartPage, PDF Page 3 of 3...\n", ">> <EndDoc>\n",
                           "=== Printer Information ===\n", "Printer Name: halcyra-color\n",
                           "Supported Paper Sources (3):\n", "Set Paper Source(input tray): ID=7\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("[M_ERROR]"), std::string::npos);
  EXPECT_NE(log.find("Job use default quality -> resolution: 600 x 600 dpi\n"), std::string::npos);
}

// What the job asks for, as the device mode and the printed job show it.
TEST_F(PrintTest, JobSettingsReachTheDeviceModeAndTheQueue) {
  struct Case {
    const char *stem;
    const char *queue;
    // Fills the attribute set that the loop creates and deletes; the logged and recorded fields
    // list only what must be present, and anything else the job leaves is ignored.
    std::function<void(ipp_t *)> ask;
    std::vector<std::string> logged;
    std::map<std::string, std::string> recorded;
  };
  const std::vector<Case> cases = {
      {"high", "halcyra-color",
       [](ipp_t *a) { ippAddInteger(a, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_HIGH); },
       {"Print Quality: 1200\n", "Job use default quality -> resolution: 1200 x 1200 dpi\n"},
       {{"print-quality", "high"}, {"printer-resolution", "1200dpi"}}},
      {"res300", "halcyra-color",
       [](ipp_t *a) {
         // Quality and resolution are asked for together to show that the explicit resolution
         // wins: high quality alone gives 1200 dpi in the case above, here the job prints at 300.
         ippAddInteger(a, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_HIGH);
         ippAddResolution(a, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 300, 300);
       },
       {"Print Quality: 300\n"},
       {{"printer-resolution", "300dpi"}}},
      {"mono", "halcyra-mono",
       [](ipp_t *a) {
         ippAddString(a, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
         // Two copies are expected as an attribute of a single CUPS job, not as two jobs.
         ippAddInteger(a, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
       },
       {"Color: 1\n", "Copies: 2\n", "No paper source information available (return value: 0)\n",
        "The current printer does not support setting the input tray via DEVMODE."},
       {{"print-color-mode", "monochrome"}, {"copies", "2"}}},
      {"duplex", "halcyra-color",
       [](ipp_t *a) {
         ippAddString(a, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-short-edge");
       },
       {"Duplex: 2\n"},
       {{"sides", "two-sided-long-edge"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stem);
    std::string pdf = makePdf(c.stem, "showpage");
    ipp_t *attrs = ippNew();
    c.ask(attrs);
    EXPECT_EQ(printPdfFile(host_, c.queue, pdf, attrs), 1);
    ippDelete(attrs);
    std::string log = log_text();
    for (const std::string &line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line;
    testutil::CupsJob job;
    // Fatal, since without a job there is no id to read attributes for; the remaining cases are
    // then not run.
    ASSERT_TRUE(testutil::wait_cups_job(c.queue, name_of(pdf), &job));
    std::map<std::string, std::string> recorded = testutil::cups_job_attributes(job.id);
    // Indexing the map yields an empty string for an attribute CUPS did not record, so a missing
    // one fails as a plain mismatch.
    for (const auto &[name, value] : c.recorded) EXPECT_EQ(recorded[name], value) << name;
  }
}

// Every failure returns 0, says why, sends nothing and keeps the document.
TEST_F(PrintTest, FailuresSubmitNothingAndKeepTheDocument) {
  std::string dead = dir_.file("no-cups.sock");
  std::string reject = "halcyra-reject-" + std::to_string(getpid());
  testutil::TemporaryQueue rejecting(reject, testutil::test_ppd("halcyra-color"));
  ASSERT_TRUE(rejecting.ok()) << rejecting.error();
  ASSERT_TRUE(rejecting.reject()) << rejecting.error();
  // SetUp registered only the two standing queues. Without this step the job would already fail at
  // the printer lookup, as "noitem" does, and never get as far as being rejected by CUPS.
  ASSERT_FALSE(host_.addPCPrinter(reject).name.empty());

  struct Case {
    const char *stem;
    const char *extension;
    std::string content;  // empty: a good one-page PDF
    std::string printer;
    bool image;
    bool noCups;
    std::vector<std::string> logged;
  };
  // The cases stop a job at different stages: finding the printer, opening it, handing over the
  // finished document, opening the PDF and loading the image. Binary contents are given with
  // explicit lengths because they contain zero bytes, which would cut a plain literal short.
  const std::vector<Case> cases = {
      {"noitem", ".pdf", "", "No such printer", false, false, {"Failed to find PC Printer\n"}},
      {"nocups", ".pdf", "", "halcyra-color", false, true,
       {"GetPrinterDevice: Failed to open printer\n", "Failed to locate PC Printer\n"}},
      {"rejected", ".pdf", "", reject, false, false, {">> <EndDoc>\n"}},
      {"unreadable", ".pdf", "%PDF-1.4 this is not a document", "halcyra-color", false, false,
       {">> Can not open pdf file.\n"}},
      {"damaged", ".jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "halcyra-color", true, false,
       {"Failed to load image!\n"}},
      // 58 bytes asking for 20000 x 20000 pixels: refused before decoding.
      {"bomb", ".bmp",
       std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x20\x4e\0\0\xe0\xb1\xff\xff\x01\0\x18\0", 32) +
           std::string(26, '\0'),
       "halcyra-color", true, false, {"Failed to load image!\n", "the image is too large: 20000 x 20000 pixels"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stem);
    std::string path = document(c.stem, c.extension);
    if (c.content.empty())
      ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", path, "-c", "showpage"}).status, 0);
    else
      testutil::write_file(path, c.content);
    // libcups keeps the server setting per thread, so this reaches the print call because it runs
    // on the same thread.
    if (c.noCups) cupsSetServer(dead.c_str());
    ipp_t *attrs = ippNew();
    int result = c.image ? printImageFile(host_, c.printer, path, attrs)
                         : printPdfFile(host_, c.printer, path, attrs);
    ippDelete(attrs);
    // Null brings back the default server. This has to happen before the jobs are counted below
    // and before the next case, both of which need the running cupsd.
    if (c.noCups) cupsSetServer(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the document is kept";
    std::string log = log_text();
    for (const std::string &line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line;
    // A job sent by mistake may take a moment to appear in the queue; counting at once could give
    // 0 merely for being too early.
    usleep(500000);
    // Both queues are checked in each case, so a job for the unknown printer that fell back to the
    // colour queue would be noticed too.
    for (const std::string &queue : {std::string("halcyra-color"), reject})
      EXPECT_EQ(testutil::count_cups_jobs(queue, name_of(path)), 0) << queue;
  }
}

}  // namespace

namespace {

// Jobs print at once, also on one printer, each on its own thread as the
// job threads do; each becomes its own CUPS job.
TEST_F(PrintTest, JobsPrintAtTheSameTime) {
  const std::vector<std::pair<std::string, std::string>> jobs = {
      {"together-a", "halcyra-color"}, {"together-b", "halcyra-color"}, {"together-c", "halcyra-mono"}};
  std::vector<std::string> files;
  for (const auto &[stem, queue] : jobs) files.push_back(makePdf(stem, "showpage showpage"));
  // Sized in advance so that each thread writes its own element and nothing is reallocated; -1 is
  // neither success nor failure and marks a slot that was not written.
  std::vector<int> results(jobs.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); i++) {
    // The index is copied because the loop goes on changing it, while the vectors can be captured
    // by reference as they outlive the joined threads.
    threads.emplace_back([&, i] {
      ipp_t *attrs = ippNew();
      results[i] = printPdfFile(host_, jobs[i].second, files[i], attrs);
      ippDelete(attrs);
    });
  }
  // All threads must be joined before the results are read and before the vector is destroyed,
  // since destroying a joinable std::thread ends the program.
  for (std::thread &thread : threads) thread.join();
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(jobs[i].first);
    EXPECT_EQ(results[i], 1);
    testutil::CupsJob job;
    ASSERT_TRUE(testutil::wait_cups_job(jobs[i].second, name_of(files[i]), &job));
    // Pages lost to, or mixed in from, a job running alongside would change this count.
    EXPECT_EQ(testutil::pdf_page_sizes(job.document).size(), 2u);
  }
}

}  // namespace
