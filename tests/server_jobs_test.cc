// Jobs over real sockets: submission with ipptool, document files in the
// work folder, queries and control, and clients that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run;
using testutil::run_ipptool;
using testutil::TempDir;
using testutil::TestServer;
using testutil::write_file;

namespace {

// What the server told the host: "will|receive|abort <format> <filename>".
std::string jobEvent(const char *what, job_record *job) {
  // Yields text such as "receive application/pdf <folder>/ab_c.pdf". The tests compare or cut this
  // text, so the order of the three parts and the single spaces between them matter.
  return std::string(what) + " " + job->format + " " + job->filename;
}

// Documents made by Ghostscript, once per run.
struct Documents {
  TempDir dir;
  std::string pdf, jpeg, urf;
  Documents() {
    pdf = dir.file("doc.pdf");
    jpeg = dir.file("photo.jpg");
    urf = dir.file("pages.urf");
    std::string ps = dir.file("pages.ps");
    // Three pages filled with one shade each, white, gray and black in that order, so that a test
    // can tell a page's place in the document from a single pixel.
    write_file(ps, "%!PS\n1 setgray clippath fill showpage\n0.5 setgray clippath fill showpage\n"
                   "0 setgray clippath fill showpage\n");
    run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"});
    // Ten dots per inch, like the 30 of the raster below, keeps the file small. The tests look at
    // names, bytes and page order, not at picture quality.
    run({"gs", "-q", "-sDEVICE=jpeg", "-r10", "-o", jpeg, "-c", "showpage"});
    run({"gs", "-q", "-sDEVICE=appleraster", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8", "-r30",
         "-o", urf, ps});
  }
};

// Gives each test its own server with an empty work folder and two printers, while the documents
// are made once and shared by the suite. Tests submit through uri(), then look at the files under
// work() and at what the host was told in events_.
class ServerJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { docs_ = new Documents(); }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  // A new server per test means that job ids start at 1 and that no stored file takes a name
  // beforehand. Many tests rely on both, with expectations such as "job-id WITH-VALUE 1" or a file
  // name without a number. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    ASSERT_NE(server_->server(), nullptr);
    // Hooked up before a printer exists, so that no job can reach the host unrecorded.
    testutil::report_to_stand_in_host(*server_, &events_);
    // The second argument is the last part of the printer's path, so it has to match what uri() is
    // given, "save-in-folder" by default.
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    ASSERT_TRUE(server_->add_printer("Open on PC", "open-on-pc"));
  }
  // The folder holds the server's own server.log as well as the documents, so tests that list it
  // have to leave that file out.
  std::string work(const std::string &name) const { return server_->dir().file(name); }
  std::string uri(const char *printer = "save-in-folder") const {
    return server_->uri(std::string("ipp/print/") + printer);
  }
  // Made before the first test of the suite and deleted after the last. The case tables point into
  // it, so a test must not change its strings or files.
  static Documents *docs_;
  testutil::HostEventLog events_{jobEvent};  // outlives the server, whose threads report into it
  std::unique_ptr<TestServer> server_;
};

Documents *ServerJobs::docs_ = nullptr;

// Opens the operation group of a request. Charset and language stand first because IPP demands
// that order. ipptool puts the URI from its command line in place of $uri. Cancel-My-Jobs is
// tested with another user name and so builds its own head.
const char kHead[] =
    " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
    " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
    " ATTR name requesting-user-name tester\n";

// Print-Job of `file` with the given extra operation attributes.
std::string print_job(const std::string &attrs, const std::string &expect) {
  // Both arguments are pasted in as whole lines, so each must be empty or end in a newline;
  // otherwise its last line would run into FILE or the closing brace. ipptool replaces $filename
  // with the file given by -f.
  return std::string("{\n OPERATION Print-Job\n") + kHead + attrs + " FILE $filename\n" + expect + "}\n";
}

// Create-Job, then Send-Document of `file` to the job created.
std::string create_and_send(const std::string &attrs, const std::string &expect) {
  // `attrs` goes into both requests, so the job name and format are there whichever operation the
  // server takes them from. ipptool fills $job-id from the last reply, which is why the two
  // operations must run in one test file. State 4 is pending-held: the job waits for its document.
  return std::string("{\n OPERATION Create-Job\n") + kHead + attrs +
         " STATUS successful-ok\n EXPECT job-id\n EXPECT job-state WITH-VALUE 4\n"
         " EXPECT job-state-reasons WITH-VALUE job-data-insufficient\n}\n"
         "{\n OPERATION Send-Document\n" + kHead + " ATTR integer job-id $job-id\n"
         " ATTR boolean last-document true\n" + attrs + " FILE $filename\n" + expect + "}\n";
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// The name "a:b/c" becomes "ab_c": the colon is dropped and the slash turns into an underscore. A
// name already taken gets a number before the extension, counted per extension.
TEST_F(ServerJobs, DocumentsAreStoredUnderTheCleanedJobName) {
  // The rows depend on their order, since their files pile up in one folder. The third PDF is
  // stored as "ab_c 3.pdf", while the first JPEG in between is still "ab_c.jpg" because no .jpg
  // had that name yet.
  struct Case {
    const char *label;
    bool two_step;
    const std::string *file;
    const char *format;
    const char *stored;
  } cases[] = {
      {"pdf print-job", false, &docs_->pdf, "application/pdf", "ab_c.pdf"},
      {"pdf again", false, &docs_->pdf, "application/pdf", "ab_c 2.pdf"},
      {"jpeg print-job", false, &docs_->jpeg, "image/jpeg", "ab_c.jpg"},
      {"pdf send-document", true, &docs_->pdf, "application/pdf", "ab_c 3.pdf"},
      {"jpeg send-document", true, &docs_->jpeg, "image/jpeg", "ab_c 2.jpg"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string attrs = " ATTR name job-name \"a:b/c\"\n ATTR mimeMediaType document-format " +
                        std::string(c.format) + "\n";
    std::string expect = " STATUS successful-ok\n EXPECT job-id\n";
    // Both ways of submitting must give the same result, so one expectation serves the single
    // Print-Job and the Create-Job with Send-Document. A status other than 0 means that some
    // STATUS or EXPECT line did not hold.
    auto r = run_ipptool(uri(), c.two_step ? create_and_send(attrs, expect) : print_job(attrs, expect),
                         {"-f", *c.file});
    ASSERT_EQ(r.status, 0) << r.out;
    // Send-Document processes on a thread of its own; wait for the hand-over.
    for (int i = 0; i < 50 && events_.size() < 2; i++) usleep(50000);
    // Taking the events empties the log, so the next row counts from zero again. If the wait above
    // ran out after 50 rounds of 50 ms, the size check below fails instead of the test hanging.
    auto ev = events_.take();
    // A stored document gives two events, "will" before it is received and "receive" when it is
    // handed over; ev[1] is the second.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], std::string("receive ") + c.format + " " + work(c.stored));
    // Byte for byte the file that was sent: a PDF or JPEG is stored as it came, without
    // conversion.
    EXPECT_EQ(read_file(work(c.stored)), read_file(*c.file));
  }
}

// A job named after its file keeps that name: the format's extension is
// not added a second time, whatever its case.
TEST_F(ServerJobs, NameThatEndsWithTheExtensionGetsNoSecondOne) {
  // The extension that counts is that of the stored document. "notes.pdf" sent as a JPEG becomes
  // "notes.pdf.jpg", but "scan.pdf" sent as raster is stored as a PDF and keeps its name. A name
  // that is nothing but the extension, ".pdf", still gets one added. A number goes before an
  // extension that was part of the name, as in "Document 2.pdf".
  struct Case {
    const char *job_name;
    bool two_step;
    const std::string *file;
    const char *format;
    const char *stored;  // the document handed to the host
  } cases[] = {
      {"Document.pdf", false, &docs_->pdf, "application/pdf", "Document.pdf"},
      {"Document.pdf", true, &docs_->pdf, "application/pdf", "Document 2.pdf"},
      {"IMG_0001.JPG", false, &docs_->jpeg, "image/jpeg", "IMG_0001.JPG"},
      {"IMG_0002.Jpg", true, &docs_->jpeg, "image/jpeg", "IMG_0002.Jpg"},
      {"notes.pdf", false, &docs_->jpeg, "image/jpeg", "notes.pdf.jpg"},
      {"scan.pdf", false, &docs_->urf, "image/urf", "scan.pdf"},  // converted
      {".pdf", false, &docs_->pdf, "application/pdf", ".pdf.pdf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.job_name) + (c.two_step ? " send-document" : " print-job"));
    std::string attrs = std::string(" ATTR name job-name \"") + c.job_name +
                        "\"\n ATTR mimeMediaType document-format " + c.format + "\n";
    std::string expect = " STATUS successful-ok\n";
    auto r = run_ipptool(uri(), c.two_step ? create_and_send(attrs, expect) : print_job(attrs, expect),
                         {"-f", *c.file});
    ASSERT_EQ(r.status, 0) << r.out;
    // Waits up to 5 seconds, 100 rounds of 50 ms, because Send-Document hands the job over after
    // its reply.
    for (int i = 0; i < 100 && events_.size() < 2; i++) usleep(50000);
    auto ev = events_.take();
    ASSERT_EQ(ev.size(), 2u);
    // Cuts the path out of "receive <format> <path>" by searching for the space after the format.
    // For "receive application/pdf ..." the search starts at 8, finds the space at 23 and the path
    // begins at 24. Later spaces belong to the file name, as in "Document 2.pdf". The format is
    // skipped because the converted raster row is handed over with a different one.
    EXPECT_EQ(ev[1].substr(ev[1].find(' ', strlen("receive ")) + 1), work(c.stored));
    EXPECT_TRUE(exists(work(c.stored)));
  }
}

// The raster is turned into a PDF with its pages in reverse order. The host is told the format and
// path of the PDF, not of the raster it came from.
TEST_F(ServerJobs, RasterJobEndsAsReversedPdf) {
  for (bool two_step : {false, true}) {
    SCOPED_TRACE(two_step);
    std::string attrs = " ATTR name job-name pages\n ATTR mimeMediaType document-format image/urf\n";
    auto r = run_ipptool(uri(), two_step ? create_and_send(attrs, " STATUS successful-ok\n")
                                         : print_job(attrs, " STATUS successful-ok\n"),
                         {"-f", docs_->urf});
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 100 && events_.size() < 2; i++) usleep(50000);
    // Both rounds use the job name "pages" in the same folder, so the second PDF gets the number.
    // The Print-Job round has to come first for these names to fit.
    std::string pdf = work(two_step ? "pages 2.pdf" : "pages.pdf");
    auto ev = events_.take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], "receive application/pdf " + pdf);
    // The received raster must not stay behind next to its PDF.
    EXPECT_FALSE(exists(work("pages.urf")));
    auto info = run({"pdfinfo", pdf});
    // The spaces are pdfinfo's own column padding and are part of the text searched for.
    EXPECT_NE(info.out.find("Pages:           3"), std::string::npos) << info.out;
    // The first page is the last raster page: black.
    auto gray = run({"pdftoppm", "-f", "1", "-l", "1", "-r", "5", "-gray", pdf});
    // Without an output name pdftoppm writes the image to its standard output: a short header,
    // then one byte per pixel. More than 20 bytes means that there is pixel data behind the
    // header, so the last byte checked below is a pixel. Each page has one shade, so that pixel
    // speaks for the page, and 0 is black.
    ASSERT_GT(gray.out.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(gray.out.back()), 0) << "first page is not the black one";
  }
}

// A PWG raster document becomes a PDF at receipt, declared or recognised
// by its first bytes; a damaged one aborts its job and says why.
TEST_F(ServerJobs, PwgRasterJobEndsAsPdf) {
  TempDir dir;
  std::string pwg = testutil::pwg_sample(dir.file("pages.pwg"), "srgb_8", 150, "iso_a4_210x297mm", 2);
  std::string cut = dir.file("cut.pwg");
  std::string whole = read_file(pwg);
  // Dropping the last 50 bytes leaves page 1 whole and cuts page 2 short, which is why the
  // expected message names page 2.
  write_file(cut, whole.substr(0, whole.size() - 50));
  // Two rows declare application/octet-stream, so the server has to recognise the raster by its
  // content. One of them goes through Send-Document to cover that path too.
  struct Case {
    const char *job_name;
    const char *format;
    bool two_step;
    const std::string *file;
    const char *pdf;  // empty: aborted
  } cases[] = {
      {"declared", "image/pwg-raster", false, &pwg, "declared.pdf"},
      {"typed", "application/octet-stream", false, &pwg, "typed.pdf"},
      {"typed later", "application/octet-stream", true, &pwg, "typed later.pdf"},
      {"damaged", "image/pwg-raster", false, &cut, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.job_name);
    std::string attrs = std::string(" ATTR name job-name \"") + c.job_name +
                        "\"\n ATTR mimeMediaType document-format " + c.format + "\n";
    if (!*c.pdf) {
      // Refused with the reason, which the job keeps.
      std::string test =
          print_job(attrs, " STATUS client-error-document-format-error\n"
                           " EXPECT status-message WITH-VALUE \"/^The PWG raster document is damaged: page 2 ends/\"\n") +
          "{\n OPERATION Get-Job-Attributes\n" + kHead + " ATTR integer job-id $job-id\n STATUS successful-ok\n"
          " EXPECT job-state WITH-VALUE 8\n EXPECT job-state-reasons WITH-VALUE document-format-error\n"
          " EXPECT job-state-message WITH-VALUE \"/^The PWG raster document is damaged: page 2 ends after/\"\n}\n";
      // Both operations run in one ipptool call because the second takes $job-id from the reply to
      // the first. The refused Print-Job thus still has to return its job id, and the job has to
      // stay on record as aborted, state 8.
      auto r = run_ipptool(uri(), test, {"-f", *c.file});
      EXPECT_EQ(r.status, 0) << r.out;
      // Neither the raster as received nor a half-written PDF may be left over.
      EXPECT_FALSE(exists(work("damaged.prn")));
      EXPECT_FALSE(exists(work("damaged.pdf")));
      events_.take();
      continue;
    }
    std::string expect = " STATUS successful-ok\n";
    auto r = run_ipptool(uri(), c.two_step ? create_and_send(attrs, expect) : print_job(attrs, expect),
                         {"-f", *c.file});
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 100 && events_.size() < 2; i++) usleep(50000);
    auto ev = events_.take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], "receive application/pdf " + work(c.pdf));
    auto info = run({"pdfinfo", work(c.pdf)});
    EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
    // A4 is 210 x 297 mm, or 595.28 x 841.89 points; the PDF page has the size in whole points
    // with the fractions dropped. This shows that the page size comes from the raster and not from
    // a default.
    EXPECT_NE(info.out.find("595 x 841 pts"), std::string::npos) << info.out;
  }
}

// With application/octet-stream declared, the content alone decides the format told to the host
// and the extension. Content that matches nothing is still accepted, keeps
// application/octet-stream and is stored as .prn.
TEST_F(ServerJobs, OctetStreamIsTypedByItsFirstBytes) {
  struct Case {
    const char *label;
    // The heic rows give std::string a length because their data begins with NUL bytes, at which a
    // plain literal would end. The length has to match the bytes: 4 of size, 8 of "ftypisom", 4
    // NULs and "rest" make 20.
    std::string data;
    const char *format;
    const char *stored;
  } cases[] = {
      {"pdf", "%PDF-1.4\n%%EOF\n", "application/pdf", "typed.pdf"},
      {"postscript", "%!PS-Adobe-3.0\nshowpage\n", "application/postscript", "typed.ps"},
      {"bmp", "BM\x3a\0\0\0\0\0\0\0", "image/bmp", "typed.bmp"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg", "typed.jpg"},
      {"heic", std::string("\0\0\0\x12" "ftypisom\0\0\0\0rest", 20), "image/heic", "typed.heic"},
      // What phones and libheif write: an ftyp box with a HEIF brand.
      {"heic photo", std::string("\0\0\0\x1c" "ftypheic\0\0\0\0mif1heic", 24), "image/heic",
       "typed.heic"},
      {"png", "\x89PNG\r\n\x1a\n", "image/png", "typed.png"},
      {"unknown", "plain words", "application/octet-stream", "typed.prn"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = dir.file(c.label);
    write_file(file, c.data);
    auto r = run_ipptool(uri(),
                         print_job(" ATTR name job-name typed\n"
                                   " ATTR mimeMediaType document-format application/octet-stream\n",
                                   " STATUS successful-ok\n"),
                         {"-f", file});
    ASSERT_EQ(r.status, 0) << r.out;
    // There is no wait here: the test counts on both events being in the log by the time a
    // Print-Job is answered.
    auto ev = events_.take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], std::string("receive ") + c.format + " " + work(c.stored));
    // Frees the name for later rows. Both heic rows expect "typed.heic", and with the first one
    // still there the second would be stored as "typed 2.heic".
    std::filesystem::remove(work(c.stored));
  }
}

// A declared format is checked against the first bytes. A JPEG has to start with FF D8 FF and a
// marker that can follow the start of an image: E0, E1 and DB pass, D9, the end of image, does
// not. A HEIC file is judged by the brand in its ftyp box, so mif1 passes and mp42 does not.
TEST_F(ServerJobs, DocumentsThatAreNotWhatTheySay) {
  TempDir dir;
  struct Case {
    const char *label;
    std::string data;
    const char *declared;
    bool valid;
  } cases[] = {
      {"pdf declared jpeg", "%PDF-1.4\n", "image/jpeg", false},
      {"jfif", "\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg", true},
      {"exif", "\xFF\xD8\xFF\xE1\0\x10" "Exif", "image/jpeg", true},
      {"jpeg starting with its tables", "\xFF\xD8\xFF\xDB\0\x43\0", "image/jpeg", true},
      {"start of image then end of image", "\xFF\xD8\xFF\xD9", "image/jpeg", false},
      {"start of image then no marker", "\xFF\xD8\x00\xE0junk", "image/jpeg", false},
      {"jfif declared png", "\xFF\xD8\xFF\xE0", "image/png", false},
      {"text declared pdf", "hello", "application/pdf", false},
      {"heif declared heic", std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1", 20), "image/heic", true},
      {"mp4 declared heic", std::string("\0\0\0\x18" "ftypmp42\0\0\0\0isom", 20), "image/heic", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = dir.file("doc");
    write_file(file, c.data);
    // The refusal still describes a job: the reply has to show it in state 8, aborted.
    std::string status = c.valid ? " STATUS successful-ok\n"
                                 : " STATUS client-error-document-format-error\n"
                                   " EXPECT status-message WITH-VALUE \"The document format is invalid.\"\n"
                                   " EXPECT job-state WITH-VALUE 8\n";
    auto r = run_ipptool(uri(), print_job(std::string(" ATTR name job-name odd\n"
                                                      " ATTR mimeMediaType document-format ") +
                                              c.declared + "\n", status),
                         {"-f", file});
    EXPECT_EQ(r.status, 0) << r.out;
    // An invalid document is not kept.
    bool stored = false;
    for (const auto &e : std::filesystem::directory_iterator(server_->dir().path()))
      stored = stored || e.path().filename().string().rfind("odd.", 0) == 0;
    // Checks both directions: an accepted document must be there and a refused one must not.
    EXPECT_EQ(stored, c.valid);
    // Clears the folder after each row. The search above looks for names that start with "odd.",
    // and an "odd.jpg" left from one row would make the next JPEG "odd 2.jpg", which it would
    // miss. The running server's log is spared.
    for (const auto &e : std::filesystem::directory_iterator(server_->dir().path()))
      if (e.path().filename() != "server.log") std::filesystem::remove(e.path());
    events_.take();
  }
}

// Declared ahead because the tests of empty documents use it; it is defined further down, next to
// the upload that is cut short.
std::string encoded_request(ipp_op_t op, int port, int job_id);

// Posts an IPP message and a document in chunked encoding; returns the reply.
std::string post_chunked(int port, const std::string &ipp, const std::string &document) {
  // Frames data as one chunk: size in hex, CRLF, data, CRLF. "%PDF-1.4\n" becomes
  // "9\r\n%PDF-1.4\n\r\n". Empty data gives no chunk at all, since a chunk of size 0 would end the
  // body. An empty document is therefore just the IPP message followed by the closing "0\r\n\r\n".
  auto chunk = [](const std::string &data) {
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return data.empty() ? std::string() : size + data + "\r\n";
  };
  return testutil::raw_exchange(port,
                                "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\n"
                                "Content-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    chunk(ipp) + chunk(document) + "0\r\n\r\n",
                                1000);
}

// Chunked encoding announces no length, so the server finds out that there is no document only by
// reading to the end of the body.
TEST_F(ServerJobs, EmptyDocumentIsInvalid) {
  // Print-Job: answered 0x0411, the empty file deleted.
  std::string reply = post_chunked(server_->port(), encoded_request(IPP_OP_PRINT_JOB, server_->port(), 0), "");
  // HTTP reports success even for a refused job; the IPP status and its message are inside the
  // body, which is searched for the text below.
  ASSERT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("The document format is invalid."), std::string::npos);
  // "cut" is the job name that encoded_request puts into its messages.
  EXPECT_FALSE(exists(work("cut.pdf")));
  // The same with data is a document like any other.
  reply = post_chunked(server_->port(), encoded_request(IPP_OP_PRINT_JOB, server_->port(), 0), "%PDF-1.4\n");
  EXPECT_NE(reply.find("Return Successful OK"), std::string::npos);
  EXPECT_EQ(read_file(work("cut.pdf")), "%PDF-1.4\n");

  // Send-Document: answered 0x0411 and the host hears the job was aborted.
  TempDir dir;
  write_file(dir.file("empty"), "");
  // Drops the events of the two jobs above, so that the count below covers the Send-Document
  // alone.
  events_.take();
  auto r = run_ipptool(uri(), create_and_send(" ATTR mimeMediaType document-format application/pdf\n",
                                              " STATUS client-error-document-format-error\n"),
                       {"-f", dir.file("empty")});
  EXPECT_EQ(r.status, 0) << r.out;
  // No wait is needed on this path: the test counts on the abort being reported before the refused
  // Send-Document is answered.
  auto ev = events_.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].substr(0, 6), "abort ");
}

// A disk that fills up mid-document: the process may write no more than
// 1 MB per file here, which fails writes the way a full disk does.
TEST_F(ServerJobs, DocumentLargerThanTheRoomLeftIsRefusedWhole) {
  TempDir dir;
  std::string big = dir.file("big.pdf");
  // Three MiB against a limit of one, so writing fails after part of the document is on disk. The
  // file has to be written before the limit is lowered, because the limit holds for this process
  // as well.
  write_file(big, "%PDF-1.4\n" + std::string(3 << 20, 'x'));
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, write() fails with an error instead, which the server then has to handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowers the soft limit and leaves the hard one alone, so that the process may raise it again
  // afterwards without special rights. The server runs inside this process and so comes under the
  // limit.
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = run_ipptool(uri(), print_job(" ATTR name job-name huge\n"
                                        " ATTR mimeMediaType document-format application/pdf\n",
                                        " STATUS server-error-internal-error\n"
                                        " EXPECT status-message WITH-VALUE \"/^Unable to write print file: /\"\n"),
                       {"-f", big});
  // Put back before the checks, so that the limit does not reach the job that follows or later
  // tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r.status, 0) << r.out;
  // The part written before the failure must be gone too.
  EXPECT_FALSE(exists(work("huge.pdf")));
  // The printer is free for the next job.
  auto next = run_ipptool(uri(), print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                           " STATUS successful-ok\n"),
                          {"-f", docs_->pdf});
  EXPECT_EQ(next.status, 0) << next.out;
}

// The names of the documents in a folder.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The pattern has to cover the whole name, not just a part of it, so an unexpected prefix or
// number makes the match fail.
bool has_name_like(const std::string &folder, const std::string &pattern) {
  const std::regex like(pattern);
  for (const std::string &name : names_in(folder))
    if (std::regex_match(name, like)) return true;
  return false;
}

// An unnamed job's name: "Job No.<id> <local date and time>".
const char kUnnamedFirstJob[] = R"(Job No\.1 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\.pdf)";

// Slashes, backslashes and control characters in a job name become underscores, so "../x" is
// stored as ".._x.pdf" within the folder. Spaces, commas and letters beyond ASCII stay as they
// are.
TEST_F(ServerJobs, NamesStayInsideTheWorkFolder) {
  struct Case {
    // Escaped twice, once for C++ and once for ipptool. Four backslashes here are two in the test
    // file and one in the job name; "a\\ttab" arrives as a, a tab character and "tab". The unnamed
    // row must stay first because its pattern asks for job number 1.
    const char *job_name;  // "" sends none
    const char *stored;    // a pattern
  } cases[] = {
      {"", kUnnamedFirstJob},
      {"../x", R"(\.\._x\.pdf)"},
      {"/etc/passwd", R"(_etc_passwd\.pdf)"},
      {"back\\\\slash", R"(back_slash\.pdf)"},
      {"Grüße, 写真", R"(Grüße, 写真\.pdf)"},
      {"a\\ttab", R"(a_tab\.pdf)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.job_name);
    std::string attrs = *c.job_name ? std::string(" ATTR name job-name \"") + c.job_name + "\"\n" : "";
    auto r = run_ipptool(uri(), print_job(attrs + " ATTR mimeMediaType document-format application/pdf\n",
                                          " STATUS successful-ok\n"),
                         {"-f", docs_->pdf});
    ASSERT_EQ(r.status, 0) << r.out;
    // Earlier files remain in the folder, so each row needs a pattern that no other row's file
    // matches.
    EXPECT_TRUE(has_name_like(server_->dir().path(), c.stored)) << r.out;
  }
}

// Job ids start at 1 with each run of the server: an unnamed job of one run
// and one of the next have different names all the same, so that the job
// history tells them apart.  (A run starts seconds after the one before;
// the test waits for the clock's next second to stand for that.)
TEST_F(ServerJobs, UnnamedJobsOfTwoRunsHaveDifferentNames) {
  // Expecting job id 1 in both runs makes sure that the ids really do repeat, which leaves the
  // time to tell the names apart.
  const std::string unnamed = print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                        " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n");
  std::vector<std::string> names;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    if (run > 0) {
      // Names carry the time to the second. Without waiting for the next one, both runs could
      // store a "Job No.1" with the same time and the last check would fail by chance.
      const time_t first = time(nullptr);
      while (time(nullptr) == first) usleep(20000);
      // Ends the old server before the new one is made; assigning directly would have both running
      // for a moment.
      server_.reset();
      server_ = std::make_unique<TestServer>();
      testutil::report_to_stand_in_host(*server_, &events_);
      ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    }
    auto r = run_ipptool(uri(), unnamed, {"-f", docs_->pdf});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> stored = names_in(server_->dir().path());
    // With the log left out, exactly one file must remain, the document of this run.
    std::erase(stored, "server.log");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(std::regex_match(stored[0], std::regex(kUnnamedFirstJob))) << stored[0];
    names.push_back(stored[0]);
  }
  EXPECT_NE(names[0], names[1]);
}

// The limit is per printer: a job that is merely waiting for its document blocks its own printer
// but not the other one. Refused jobs are answered with busy and not queued.
TEST_F(ServerJobs, OneJobAtATimePerPrinter) {
  // A held job (Create-Job without its document) keeps its printer busy.
  auto held = run_ipptool(uri(), std::string("{\n OPERATION Create-Job\n") + kHead +
                                     " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n}\n");
  ASSERT_EQ(held.status, 0) << held.out;
  std::string pdf_job = print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                  " STATUS server-error-busy\n"
                                  " EXPECT status-message WITH-VALUE \"Currently printing another job.\"\n");
  EXPECT_EQ(run_ipptool(uri(), pdf_job, {"-f", docs_->pdf}).status, 0);
  // Another printer takes jobs meanwhile.
  auto other = run_ipptool(uri("open-on-pc"),
                           print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                     " STATUS successful-ok\n"),
                           {"-f", docs_->pdf});
  EXPECT_EQ(other.status, 0) << other.out;

  // Cancelling the held job frees the printer.
  auto cancel = run_ipptool(uri(), std::string("{\n OPERATION Cancel-Job\n") + kHead +
                                       " ATTR integer job-id 1\n STATUS successful-ok\n}\n"
                                       "{\n OPERATION Cancel-Job\n" + kHead +
                                       " ATTR integer job-id 1\n STATUS client-error-not-possible\n"
                                       " EXPECT status-message WITH-VALUE \"Job #1 is already canceled - can't cancel.\"\n}\n"
                                       "{\n OPERATION Cancel-Job\n" + kHead +
                                       " ATTR integer job-id 99\n STATUS client-error-not-found\n}\n");
  // All three cancellations run in one ipptool call: the first succeeds, the repeat is refused
  // because the job has ended, and an unknown id is not found.
  EXPECT_EQ(cancel.status, 0) << cancel.out;
  // The id is 2: the job refused as busy used up no number, and the job on the other printer was
  // counted there.
  auto after = run_ipptool(uri(), print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                            " STATUS successful-ok\n EXPECT job-id WITH-VALUE 2\n"
                                            " EXPECT job-state WITH-VALUE 9\n"),
                           {"-f", docs_->pdf});
  EXPECT_EQ(after.status, 0) << after.out;
}

// Jobs a stand-in host has been handed and not ended yet.
struct HeldJobs {
  // Guards `jobs`, which server threads fill from the callback while the test thread takes from
  // it.
  std::mutex lock;
  std::vector<job_record *> jobs;
  // One shared instance, because the callback that fills it is a lambda without captures, used as
  // a plain function pointer, and its user pointer is already taken by the event log.
  static HeldJobs &all() {
    static HeldJobs held;
    return held;
  }
  // Hands out the oldest job, or nullptr if there is none. The reference taken by the callback
  // passes to the caller, who has to release it.
  job_record *take() {
    std::lock_guard<std::mutex> guard(lock);
    if (jobs.empty()) return nullptr;
    job_record *job = jobs.front();
    jobs.erase(jobs.begin());
    return job;
  }
};

// A job stays processing, and its printer busy, until the host ends it;
// then clients see how it ended: completed, canceled, or aborted with the
// host's reason.
TEST_F(ServerJobs, AJobStaysProcessingUntilTheHostEndsIt) {
  // Replaces the callback set up by the fixture. It records the event as before but returns
  // without ending the job, so the test decides when and how the job ends.
  server_->server()->did_receive_job_cb = [](void *u, job_record *j) {
    testutil::HostEventLog::record(u, j, "receive");
    // Takes a reference of its own because the test uses the job after the callback has returned.
    // Each one is given back by the job_release at the end of the test.
    job_retain(j);
    std::lock_guard<std::mutex> guard(HeldJobs::all().lock);
    HeldJobs::all().jobs.push_back(j);
  };
  auto ipp = [this](const std::string &test) {
    auto r = run_ipptool(uri(), test, {"-f", docs_->pdf});
    EXPECT_EQ(r.status, 0) << r.out;
  };
  auto job_attributes = [](int id, const std::string &expect) {
    return std::string("{\n OPERATION Get-Job-Attributes\n") + kHead + " ATTR integer job-id " +
           std::to_string(id) + "\n STATUS successful-ok\n" + expect + "}\n";
  };
  const std::string pdf = " ATTR mimeMediaType document-format application/pdf\n";

  // One ipptool run looks at the same unfinished job from several sides: its own state is 5,
  // processing, the printer's is 4, also processing, a second job is refused as busy, and Get-Jobs
  // lists it among the jobs not yet ended.
  ipp(print_job(pdf, " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n EXPECT job-state WITH-VALUE 5\n") +
      job_attributes(1, " EXPECT job-state WITH-VALUE 5\n EXPECT job-state-reasons WITH-VALUE job-printing\n"
                        " EXPECT time-at-processing OF-TYPE integer\n EXPECT !job-state-message\n") +
      "{\n OPERATION Get-Printer-Attributes\n" + kHead + " STATUS successful-ok\n"
      " EXPECT printer-state WITH-VALUE 4\n}\n" +
      print_job(pdf, " STATUS server-error-busy\n") +
      "{\n OPERATION Get-Jobs\n" + kHead + " ATTR keyword requested-attributes job-id,job-state\n"
      " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n EXPECT job-state WITH-VALUE 5\n}\n");

  job_record *first = HeldJobs::all().take();
  ASSERT_NE(first, nullptr);
  // Ending without success gives state 8, aborted. The host's reason is added to
  // "aborted-by-system" instead of replacing it, and its text becomes job-state-message.
  end_job(first, false, "The printer \"Office\" did not take the job.", "document-format-error");
  end_job(first, true, nullptr, nullptr);  // ended already: it stays as it ended
  // Used for both Get-Job-Attributes and Get-Jobs, so the two have to agree. The quotes in the
  // message are escaped once more for ipptool, hence the runs of backslashes.
  const std::string aborted =
      " EXPECT job-state WITH-VALUE 8\n EXPECT job-state-reasons WITH-VALUE aborted-by-system\n"
      " EXPECT job-state-reasons WITH-VALUE document-format-error\n"
      " EXPECT job-state-message OF-TYPE text WITH-VALUE \"The printer \\\"Office\\\" did not take the job.\"\n"
      " EXPECT time-at-completed OF-TYPE integer\n";
  ipp(job_attributes(1, aborted) +
      "{\n OPERATION Get-Jobs\n" + kHead + " ATTR keyword which-jobs aborted\n"
      " ATTR keyword requested-attributes job-id,job-state,job-state-reasons,job-state-message,time-at-completed\n"
      " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n" + aborted + "}\n");

  // Canceled by its client while processing: canceled once the host is done.
  ipp(print_job(pdf, " STATUS successful-ok\n EXPECT job-id WITH-VALUE 2\n EXPECT job-state WITH-VALUE 5\n") +
      "{\n OPERATION Cancel-Job\n" + kHead + " ATTR integer job-id 2\n STATUS successful-ok\n}\n" +
      job_attributes(2, " EXPECT job-state WITH-VALUE 5\n"
                        " EXPECT job-state-reasons WITH-VALUE processing-to-stop-point\n"));
  job_record *second = HeldJobs::all().take();
  ASSERT_NE(second, nullptr);
  // The host reports success, yet the job ends as canceled, state 7, not completed, 9: the
  // client's earlier Cancel-Job decides. Until this call the job stays in state 5 with the reason
  // processing-to-stop-point.
  end_job(second, true, nullptr, nullptr);
  ipp(job_attributes(2, " EXPECT job-state WITH-VALUE 7\n EXPECT !job-state-message\n"));

  ipp(print_job(pdf, " STATUS successful-ok\n EXPECT job-id WITH-VALUE 3\n EXPECT job-state WITH-VALUE 5\n"));
  job_record *third = HeldJobs::all().take();
  ASSERT_NE(third, nullptr);
  end_job(third, true, nullptr, nullptr);
  // Without a cancellation the same call gives state 9, and the printer goes back to state 3,
  // idle.
  ipp(job_attributes(3, " EXPECT job-state WITH-VALUE 9\n"
                        " EXPECT job-state-reasons WITH-VALUE job-completed-successfully\n EXPECT !job-state-message\n") +
      "{\n OPERATION Get-Printer-Attributes\n" + kHead + " STATUS successful-ok\n"
      " EXPECT printer-state WITH-VALUE 3\n}\n");
  // Gives back the references taken in the callback, once the jobs are no longer used here.
  for (job_record *job : {first, second, third}) job_release(job);
}

// Closing a job that never got its document stops it, state 6, and closing it again is refused.
// Job 7 was never created, so both operations on it answer not found. The steps build on each
// other and share one ipptool run.
TEST_F(ServerJobs, CloseJobAndItsRefusals) {
  std::string t = std::string("{\n OPERATION Create-Job\n") + kHead + " STATUS successful-ok\n}\n" +
                  "{\n OPERATION Close-Job\n" + kHead + " ATTR integer job-id 1\n STATUS successful-ok\n}\n" +
                  "{\n OPERATION Get-Job-Attributes\n" + kHead + " ATTR integer job-id 1\n"
                  " STATUS successful-ok\n EXPECT job-state WITH-VALUE 6\n"
                  " EXPECT job-state-reasons WITH-VALUE job-stopped\n}\n" +
                  "{\n OPERATION Close-Job\n" + kHead + " ATTR integer job-id 1\n"
                  " STATUS client-error-not-possible\n"
                  " EXPECT status-message WITH-VALUE \"Job #1 is already closed.\"\n}\n" +
                  "{\n OPERATION Close-Job\n" + kHead + " ATTR integer job-id 7\n"
                  " STATUS client-error-not-found\n}\n" +
                  "{\n OPERATION Get-Job-Attributes\n" + kHead + " ATTR integer job-id 7\n"
                  " STATUS client-error-not-found\n EXPECT status-message WITH-VALUE \"Job not found.\"\n}\n";
  auto r = run_ipptool(uri(), t);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(ServerJobs, GetJobsSelectsByWhichJobs) {
  // Leaves jobs 1 and 2, both completed, which the rows below select from.
  for (int i = 0; i < 2; i++) {
    auto r = run_ipptool(uri(), print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                          " STATUS successful-ok\n"),
                         {"-f", docs_->pdf});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  auto get_jobs = [&](const std::string &attrs, const std::string &expect) {
    return run_ipptool(uri(), std::string("{\n OPERATION Get-Jobs\n") + kHead + attrs + expect + "}\n");
  };
  // Without which-jobs only unfinished jobs are listed, so here none. Jobs come newest first: a
  // limit of 1 gives job 2, also when job-ids names 1 and 2. Without requested-attributes a job is
  // described by its id and URI, with no state or name.
  struct Case {
    const char *attrs;
    const char *expect;
  } cases[] = {
      {"", " STATUS successful-ok\n EXPECT !job-id\n"},
      {" ATTR keyword which-jobs completed\n",
       " STATUS successful-ok\n EXPECT job-id WITH-VALUE 2\n EXPECT job-uri\n EXPECT !job-state\n"
       " EXPECT !job-name\n"},
      {" ATTR keyword which-jobs all\n ATTR integer limit 1\n",
       " STATUS successful-ok\n EXPECT job-id COUNT 1 WITH-VALUE 2\n"},
      {" ATTR keyword which-jobs all\n ATTR integer first-job-id 2\n ATTR keyword requested-attributes job-state,job-id\n",
       " STATUS successful-ok\n EXPECT job-id WITH-VALUE 2\n EXPECT job-state WITH-VALUE 9\n EXPECT !job-uri\n"},
      {" ATTR keyword which-jobs aborted\n", " STATUS successful-ok\n EXPECT !job-id\n"},
      {" ATTR keyword which-jobs future\n",
       " STATUS client-error-attributes-or-values-not-supported\n"
       " EXPECT status-message WITH-VALUE \"The which-jobs value \\\"future\\\" is not supported.\"\n"
       " EXPECT which-jobs IN-GROUP unsupported-attributes-tag WITH-VALUE future\n"},
      {" ATTR boolean my-jobs true\n", " STATUS successful-ok\n"},
      // Only the jobs named, whatever which-jobs would select.
      {" ATTR integer job-ids 1\n", " STATUS successful-ok\n EXPECT job-id COUNT 1 WITH-VALUE 1\n"},
      {" ATTR integer job-ids 1,2\n ATTR keyword which-jobs completed\n ATTR integer limit 1\n",
       " STATUS successful-ok\n EXPECT job-id COUNT 1 WITH-VALUE 2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attrs);
    auto r = get_jobs(c.attrs, c.expect);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // my-jobs needs the user's name.
  std::string no_user = std::string("{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                                    " ATTR charset attributes-charset utf-8\n"
                                    " ATTR naturalLanguage attributes-natural-language en\n"
                                    " ATTR uri printer-uri $uri\n ATTR boolean my-jobs true\n"
                                    " STATUS client-error-bad-request\n"
                                    " EXPECT status-message WITH-VALUE \"Need requesting-user-name with my-jobs.\"\n}\n");
  // The request is written out in full because kHead would supply the very user name that has to
  // be absent.
  EXPECT_EQ(run_ipptool(uri(), no_user).status, 0);
}

// Cancel-My-Jobs cancels the asking user's jobs that have not ended, all
// of them or those named by "job-ids", each of which must be the user's and
// still under way.
TEST_F(ServerJobs, CancelMyJobsCancelsOnlyTheUsersOwn) {
  // Takes the place of kHead where the asking user varies; the attributes are otherwise the same.
  auto as = [](const char *user, const std::string &rest) {
    return std::string(" GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                       " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
                       " ATTR name requesting-user-name ") + user + "\n" + rest;
  };
  // Asks as tester, whoever sent the cancellation before it.
  auto state_of = [&](int id, int state) {
    return "{\n OPERATION Get-Job-Attributes\n" + as("tester", " ATTR integer job-id " + std::to_string(id) +
                                                              "\n STATUS successful-ok\n EXPECT job-state WITH-VALUE " +
                                                              std::to_string(state) + "\n}\n");
  };
  // Job 1 completed, job 2 held waiting for its document; both tester's.
  auto setup = run_ipptool(uri(), print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                            " STATUS successful-ok\n") +
                                      "{\n OPERATION Create-Job\n" + as("tester", " STATUS successful-ok\n}\n"),
                           {"-f", docs_->pdf});
  ASSERT_EQ(setup.status, 0) << setup.out;

  // The rows share jobs 1 and 2, so the one that cancels job 2 has to be last. "2,99" shows that
  // one unknown id keeps job 2 from being canceled as well. "TESTER" cancels a job of "tester":
  // case does not matter in comparing user names.
  struct Case {
    const char *user;
    const char *ids;  // job-ids, or "" for none
    const char *status;
    int job2_after;
  } cases[] = {
      {"someone-else", "", "successful-ok", 4},          // none of theirs: nothing happens
      {"someone-else", "2", "client-error-not-authorized", 4},
      {"tester", "1", "client-error-not-possible", 4},   // ended already
      {"tester", "2,99", "client-error-not-found", 4},   // all or nothing
      {"TESTER", "", "successful-ok", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.ids);
    std::string ids = *c.ids ? std::string(" ATTR integer job-ids ") + c.ids + "\n" : "";
    // The states are read after the cancellation in the same run. Job 1 has to stay completed, 9,
    // in each row, even when it is named.
    auto r = run_ipptool(uri(), "{\n OPERATION Cancel-My-Jobs\n" + as(c.user, ids + " STATUS " + c.status + "\n}\n") +
                                    state_of(1, 9) + state_of(2, c.job2_after));
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// No job exists here, yet the requests for job 1 are refused over last-document and not as
// unknown: that attribute is checked before the job is looked up. The Print-Job at the end carries
// no FILE line and so no document.
TEST_F(ServerJobs, SendDocumentRefusals) {
  std::string t = std::string("{\n OPERATION Send-Document\n") + kHead + " ATTR integer job-id 99\n"
                  " ATTR boolean last-document true\n STATUS client-error-not-found\n"
                  " EXPECT status-message WITH-VALUE \"Job does not exist.\"\n}\n" +
                  "{\n OPERATION Send-Document\n" + kHead + " ATTR integer job-id 1\n"
                  " STATUS client-error-bad-request\n"
                  " EXPECT status-message WITH-VALUE \"Missing required last-document attribute.\"\n}\n" +
                  "{\n OPERATION Send-Document\n" + kHead + " ATTR integer job-id 1\n"
                  " ATTR keyword last-document yes\n"
                  " STATUS client-error-attributes-or-values-not-supported\n}\n" +
                  "{\n OPERATION Print-Job\n" + kHead + " STATUS client-error-bad-request\n"
                  " EXPECT status-message WITH-VALUE \"No file in request.\"\n}\n";
  auto r = run_ipptool(uri(), t);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A small HTTP server on 127.0.0.1 for Print-URI: serves one body per
// connection, or says nothing at all when `silent`.
class DocumentServer {
 public:
  DocumentServer(std::string body, int status, bool silent = false)
      : body_(std::move(body)), status_(status), silent_(silent) {
    // The socket is listening and port_ is set before the thread starts, so port() can be used at
    // once and a client that connects early waits in the queue.
    fd_ = testutil::listen_loopback(4, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DocumentServer() {
    // Wakes the thread if it is still blocked in accept(), in case no client ever came; without
    // this, join() could wait forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Answers a single connection and then returns, so each fetch in a test needs a DocumentServer
  // of its own.
  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // Reads once so that the request has arrived before the answer goes out. Its content does not
    // matter: any path gets the same body.
    ssize_t n = recv(c, buf, sizeof(buf), 0);
    (void)n;
    if (silent_) {
      recv(c, buf, sizeof(buf), 0);  // until the client gives up
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send; otherwise SIGPIPE
      // would end the whole test process.
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      send(c, body_.data(), body_.size(), MSG_NOSIGNAL);
    }
    close(c);
  }
  std::string body_;
  int status_;
  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The fixed job name makes the stored file "fetched.pdf", or "fetched 2.pdf" when that one is
// there already.
std::string print_uri(const std::string &document_uri, const std::string &expect) {
  return std::string("{\n OPERATION Print-URI\n") + kHead + " ATTR name job-name fetched\n"
         " ATTR mimeMediaType document-format application/pdf\n ATTR uri document-uri " +
         document_uri + "\n" + expect + "}\n";
}

// The document servers here listen on loopback, from which Print-URI never
// fetches unless the server is told the one port to let through.
TEST_F(ServerJobs, PrintUriFetchesHttpDocuments) {
  std::string pdf = read_file(docs_->pdf);
  {
    DocumentServer http(pdf, 200);
    // Has to be set again for each DocumentServer, as each listens on a port of its own.
    server_->server()->fetch_loopback_port = http.port();
    auto r = run_ipptool(uri(), print_uri("http://127.0.0.1:" + std::to_string(http.port()) + "/doc.pdf",
                                          " STATUS successful-ok\n EXPECT job-state WITH-VALUE 9\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(work("fetched.pdf")), pdf);
  }
  {
    // The reply line says "404 X", so the "Not Found" in the expected message must come from the
    // number and not from the text sent.
    DocumentServer http("", 404);
    server_->server()->fetch_loopback_port = http.port();
    auto r = run_ipptool(uri(), print_uri("http://127.0.0.1:" + std::to_string(http.port()) + "/none",
                                          " STATUS client-error-document-access-error\n"
                                          " EXPECT status-message WITH-VALUE \"Unable to GET URI: Not Found\"\n"));
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // Nothing listens on this port. It is let through all the same, so that the fetch gets as far as
  // connecting and fails there, not at the loopback rule.
  int closed_port = testutil::free_port();
  server_->server()->fetch_loopback_port = closed_port;
  auto refused = run_ipptool(uri(), print_uri("http://127.0.0.1:" + std::to_string(closed_port) + "/x",
                                              " STATUS client-error-document-access-error\n"
                                              " EXPECT status-message WITH-VALUE"
                                              " \"Unable to connect to 127.0.0.1: Connection failed\"\n"));
  EXPECT_EQ(refused.status, 0) << refused.out;
  auto scheme = run_ipptool(uri(), print_uri("file:///etc/passwd",
                                             " STATUS client-error-uri-scheme-not-supported\n"
                                             " EXPECT status-message WITH-VALUE \"URI scheme \\\"file\\\" not supported.\"\n"));
  EXPECT_EQ(scheme.status, 0) << scheme.out;
  // Failed fetches leave no file and no busy printer.
  EXPECT_FALSE(exists(work("fetched 2.pdf")));
}

// The server accepts the connection and reads the request but sends nothing, so the fetch has to
// end by a time limit in the tested server.
TEST_F(ServerJobs, SilentDocumentServerTimesOut) {
  DocumentServer http("", 200, true);
  server_->server()->fetch_loopback_port = http.port();
  // Allows ipptool 60 seconds of waiting, so that the refusal comes from the server and not from
  // ipptool giving up first.
  auto r = run_ipptool(uri(), print_uri("http://127.0.0.1:" + std::to_string(http.port()) + "/slow",
                                        " STATUS client-error-document-access-error\n"),
                       {"-T", "60"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// Sends a Send-Document or Print-Job announcing 50 MB and hangs up halfway.
void upload_and_hang_up(int port, const std::string &ipp, size_t announced, size_t sent) {
  int fd = testutil::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Content-Length promises the whole document, so that the later hang-up is recognisable as an
  // upload cut short. The first 9 bytes are a PDF header, which makes the document fit its
  // declared format.
  std::string head = "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\n"
                     "Content-Type: application/ipp\r\nContent-Length: " +
                     std::to_string(ipp.size() + announced) + "\r\n\r\n" + ipp + "%PDF-1.4\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string chunk(1 << 20, 'x');
  // Starts at 9 for the header bytes already sent. With `sent` at 20 MiB it sends 20 chunks of 1
  // MiB, well short of the 50 MiB announced.
  for (size_t done = 9; done < sent; done += chunk.size()) send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
  close(fd);
}

// Builds the bytes of a request for tests that write to the socket themselves. A job_id of 0
// leaves out job-id and last-document, as Print-Job needs; any other value adds both for
// Send-Document. ippNewRequest has already put in charset and language.
std::string encoded_request(ipp_op_t op, int port, int job_id) {
  ipp_t *req = ippNewRequest(op);
  std::string printer = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/save-in-folder";
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.c_str());
  if (job_id) {
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddBoolean(req, IPP_TAG_OPERATION, "last-document", 1);
  }
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "cut");
  std::string out = testutil::encode_ipp(req);
  ippDelete(req);
  return out;
}

TEST_F(ServerJobs, ClientHangingUpMidUploadAbortsTheJob) {
  for (bool two_step : {true, false}) {
    SCOPED_TRACE(two_step);
    int job_id = 0;
    if (two_step) {
      auto created = run_ipptool(uri(), std::string("{\n OPERATION Create-Job\n") + kHead +
                                            " STATUS successful-ok\n DISPLAY job-id\n}\n", {"-t"});
      ASSERT_EQ(created.status, 0);
      // The job just created is the first on a fresh server, which is why each round needs a new
      // one.
      job_id = 1;
    }
    upload_and_hang_up(server_->port(),
                       encoded_request(two_step ? IPP_OP_SEND_DOCUMENT : IPP_OP_PRINT_JOB,
                                       server_->port(), job_id),
                       50u << 20, 20u << 20);
    // Wait for the server to notice: the job leaves the receiving state.
    auto *printer = static_cast<dnsservice *>(cupsArrayFirst(server_->server()->dnsservics));
    // Polls for up to 10 seconds, 200 rounds of 50 ms. States from IPP_JSTATE_CANCELED upward are
    // the ended ones. The lock is let go before sleeping so that the server's threads can change
    // the job meanwhile; a break releases it through the guard's destructor.
    for (int i = 0; i < 200; i++) {
      std::unique_lock<std::shared_mutex> guard(printer->lock);
      if (printer->active_job && printer->active_job->state >= IPP_JSTATE_CANCELED) break;
      guard.unlock();
      usleep(50000);
    }
    auto ev = events_.take();
    ASSERT_FALSE(ev.empty());
    // The Send-Document round insists on the abort being the last event; for Print-Job it is
    // enough that the host heard something.
    if (two_step) {
      EXPECT_EQ(ev.back().substr(0, 6), "abort ");
    }
    // The 20 MiB that did arrive must not be kept as a document.
    EXPECT_FALSE(exists(work("cut.pdf")));
    // The printer is free and the job reads aborted.
    auto after = run_ipptool(uri(), std::string("{\n OPERATION Get-Jobs\n") + kHead +
                                        " ATTR keyword which-jobs aborted\n"
                                        " ATTR keyword requested-attributes job-state\n STATUS successful-ok\n" +
                                        " EXPECT job-state WITH-VALUE 8\n}\n");
    EXPECT_EQ(after.status, 0) << after.out;
    auto next = run_ipptool(uri(), print_job(" ATTR mimeMediaType document-format application/pdf\n",
                                             " STATUS successful-ok\n"),
                            {"-f", docs_->pdf});
    EXPECT_EQ(next.status, 0) << next.out;
    // Empties the log, which would otherwise carry this round's events into the next.
    events_.take();
    server_ = std::make_unique<TestServer>();  // a fresh printer for the next round
    // The new server knows nothing of the fixture's callbacks, so the ones this test needs are set
    // again, before the printer is added.
    server_->server()->user_data = &events_;
    server_->server()->did_abort_job_cb = [](void *u, job_record *j) { testutil::HostEventLog::record(u, j, "abort"); };
    server_->server()->will_receive_job_cb = [](void *u, job_record *j) { testutil::HostEventLog::record(u, j, "will"); };
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
  }
}

}  // namespace
