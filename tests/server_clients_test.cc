// Requests as real clients send them, over real sockets: libcups reading
// job answers, job URIs under another host name, jobs made by Create-Job
// that wait for their document, the printer's state while it works, and
// documents the printer cannot take.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run;
using testutil::run_ipptool;
using testutil::TempDir;
using testutil::TestServer;
using testutil::write_file;

namespace {

// What the server handed to the host: "<event> <job state> <format> <file>".
std::string hostEvent(const char *what, job_record *job) {
  // Only the last part of the path is kept, since the folder before it is temporary and differs
  // from run to run. The state is read at the moment of the event, as IPP's number: the raster
  // test expects "receive 8 image/urf garbage.urf", where 8 is an aborted job.
  return std::string(what) + " " + std::to_string(job->state.load()) + " " + job->format + " " +
         std::filesystem::path(job->filename).filename().string();
}

// An IPP answer as libcups reads it: null when libcups cannot read it.
using ipp_ptr = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// Each test gets a server of its own with two printers, so job ids start at 1 and the tests can
// name them outright. The PDF is shared by the whole suite. Requests go out in two ways: through
// libcups with request() and send(), or as ipptool scripts put together by ipp_test().
class ServerClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new TempDir();
    // Ghostscript writes a PDF of one blank page. It is made once for the suite because the tests
    // only read it.
    run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", docs_->file("doc.pdf"), "-c", "showpage"});
  }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    // A fatal failure in SetUp makes gtest skip the test body, so neither the lines below nor the
    // tests need to check for a null server again.
    ASSERT_NE(server_->server(), nullptr);
    // Connected before the first printer is added, so no job can arrive unrecorded.
    testutil::report_to_stand_in_host(*server_, &events_);
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    ASSERT_TRUE(server_->add_printer("Open on PC", "open-on-pc"));
  }
  // The default is the printer that send() posts to; name another one only for ipptool, which
  // takes its target from the URI.
  std::string uri(const char *printer = "save-in-folder") const {
    return server_->uri(std::string("ipp/print/") + printer);
  }
  std::string work(const std::string &name) const { return server_->dir().file(name); }
  // The work folder's documents (the server's log is there too).
  std::vector<std::string> documents() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(server_->dir().path()))
      if (e.path().filename() != "server.log") names.push_back(e.path().filename());
    // directory_iterator gives entries in no fixed order, so they are sorted to let tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A request to the save-in-folder printer, sent and read with libcups.
  ipp_t *request(ipp_op_t op) const {
    // The caller owns the request returned here. Pass it to send(), which uses it up, or free it
    // with ippDelete, as the test that encodes its message by hand does.
    ipp_t *req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    return req;
  }
  // Takes ownership of `req` whether or not sending works, so callers must not touch it
  // afterwards. The result is null when there was no connection or no readable answer; an IPP
  // error status still comes back as an answer, so check both.
  ipp_ptr send(ipp_t *req, const char *file = nullptr) const {
    // IPv4 only and unencrypted, on a blocking connection that gets 10 s to be made.
    http_t *http = httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                10000, nullptr);
    // The path is fixed to save-in-folder and has to agree with the printer-uri that request()
    // writes. With a null `file` only the IPP message is sent.
    ipp_t *response = http ? cupsDoFileRequest(http, req, "/ipp/print/save-in-folder", file) : nullptr;
    // cupsDoFileRequest frees the request itself, so it is freed here only when that call was
    // never made. Freeing it in both cases would be a double free.
    if (!http) ippDelete(req);
    httpClose(http);
    return ipp_ptr(response, ippDelete);
  }
  // The job name also decides the name of the stored file: the last test sends a name and looks
  // for it with ".pdf" added.
  ipp_ptr print_pdf(const char *job_name) const {
    ipp_t *req = request(IPP_OP_PRINT_JOB);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    return send(req, docs_->file("doc.pdf").c_str());
  }

  static TempDir *docs_;
  testutil::HostEventLog events_{hostEvent};  // outlives the server, whose threads report into it
  // Must stay declared after events_: members are destroyed in reverse order, so the server and
  // its threads end while the log still exists.
  std::unique_ptr<TestServer> server_;
};

TempDir *ServerClients::docs_ = nullptr;

// ipptool puts the URI from its command line in place of $uri. Charset and language come first
// because IPP requires them as the first two attributes of a request. The operation group is left
// open, so that a test can add its own ATTR lines to it.
const char kHead[] =
    " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
    " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
    " ATTR name requesting-user-name tester\n";

// Makes one ipptool test block. `body` begins with any further operation attributes, then FILE,
// STATUS and EXPECT lines, and must end with a newline so that the closing brace stands on its own
// line. Blocks joined with + run in order in a single ipptool call, so later ones can rely on jobs
// made by earlier ones.
std::string ipp_test(const char *op, const std::string &body) {
  return std::string("{\n OPERATION ") + op + "\n" + kHead + body + "}\n";
}

// The groups of an answer in order, each with how often every name occurs
// in it; separators end a group.
struct Group {
  ipp_tag_t tag;
  std::map<std::string, int> names;
};
std::vector<Group> groups_of(ipp_t *answer) {
  std::vector<Group> groups;
  // IPP_TAG_ZERO means that no group is open, so the next named attribute starts one.
  ipp_tag_t current = IPP_TAG_ZERO;
  for (ipp_attribute_t *a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
    // An attribute without a name is the separator libcups puts between two neighbouring groups of
    // the same kind. Without this reset the three jobs of a Get-Jobs answer, all tagged
    // IPP_TAG_JOB, would run together into one group and each name would count 3.
    if (!ippGetName(a)) {
      current = IPP_TAG_ZERO;
      continue;
    }
    // A change of tag starts a group too, as from the operation attributes to the first job, where
    // libcups puts no separator.
    if (ippGetGroupTag(a) != current) {
      current = ippGetGroupTag(a);
      groups.push_back({current, {}});
    }
    // There is a group to count in by now: the first named attribute differs from IPP_TAG_ZERO and
    // has opened one. A name sent twice in a group ends up as 2.
    groups.back().names[ippGetName(a)]++;
  }
  return groups;
}

TEST_F(ServerClients, JobAttributesComeOnceInTheJobGroup) {
  // These become jobs 1, 2 and 3. Get-Job-Attributes below asks for job 2, so an answer about
  // merely the first or the last job is not what it wants.
  for (const char *name : {"one", "two", "three"}) {
    ipp_ptr printed = print_pdf(name);
    ASSERT_TRUE(printed);
    ASSERT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK);
  }
  struct Case {
    const char *label;
    ipp_op_t op;
    // Empty means that requested-attributes is left out, which tests the server's default choice.
    std::vector<const char *> requested;
    // How many job groups the answer must hold.
    size_t jobs;
    std::vector<const char *> job_names;  // each job group holds these
  } cases[] = {
      {"Get-Job-Attributes", IPP_OP_GET_JOB_ATTRIBUTES, {}, 1,
       {"job-id", "job-uri", "job-name", "job-state", "job-state-reasons", "job-originating-user-name",
        "time-at-creation", "time-at-completed"}},
      {"Get-Job-Attributes, all beside a name", IPP_OP_GET_JOB_ATTRIBUTES, {"all", "job-id"}, 1,
       {"job-id", "job-name", "job-state", "job-printer-uri"}},
      {"Get-Jobs", IPP_OP_GET_JOBS, {}, 3, {"job-id", "job-uri"}},
      {"Get-Jobs, all", IPP_OP_GET_JOBS, {"all"}, 3, {"job-id", "job-name", "job-state", "job-state-reasons"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ipp_t *req = request(c.op);
    if (c.op == IPP_OP_GET_JOB_ATTRIBUTES) ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 2);
    // Without which-jobs, IPP lists only jobs that are not completed, and these have been printed
    // already.
    if (c.op == IPP_OP_GET_JOBS) ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    if (!c.requested.empty())
      ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(c.requested.size()), nullptr, c.requested.data());
    ipp_ptr answer = send(req);
    ASSERT_TRUE(answer) << "libcups could not read the answer: " << cupsLastErrorString();
    ASSERT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_OK);
    std::vector<Group> groups = groups_of(answer.get());
    // One operation group and one group a job: Get-Jobs must give 1 + 3 = 4. This is an ASSERT
    // because the lines below index into the groups.
    ASSERT_EQ(groups.size(), 1 + c.jobs);
    EXPECT_EQ(groups[0].tag, IPP_TAG_OPERATION);
    // The whole map is compared, so a repeated attribute or a job attribute that strayed into the
    // operation group fails here.
    EXPECT_EQ(groups[0].names,
              (std::map<std::string, int>{{"attributes-charset", 1}, {"attributes-natural-language", 1},
                                          {"status-message", 1}}));
    for (size_t i = 1; i < groups.size(); i++) {
      EXPECT_EQ(groups[i].tag, IPP_TAG_JOB);
      // The case that asks for "all" beside "job-id" names job-id twice over, yet it must be sent
      // once.
      for (const auto &[name, count] : groups[i].names) EXPECT_EQ(count, 1) << name;
      for (const char *name : c.job_names) EXPECT_EQ(groups[i].names.count(name), 1u) << name;
      EXPECT_EQ(groups[i].names.count("attributes-charset"), 0u);
    }
  }
  // Newest first.
  ipp_t *req = request(IPP_OP_GET_JOBS);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ipp_ptr jobs = send(req);
  ASSERT_TRUE(jobs);
  std::vector<int> ids;
  // ippFindAttribute starts from the front and ippFindNextAttribute goes on from there, so the ids
  // are collected in the order the server sent them.
  for (ipp_attribute_t *a = ippFindAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER); a;
       a = ippFindNextAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER))
    ids.push_back(ippGetInteger(a, 0));
  EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));
}

TEST_F(ServerClients, JobsAreFoundByTheirUriUnderAnyHostName) {
  ipp_ptr printed = print_pdf("found");
  ASSERT_TRUE(printed);
  ASSERT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK);
  const std::string port = std::to_string(server_->port());
  const std::string own_host = server_->server()->hostname;
  // Besides host names, the cases test the end of the path: an unknown number, a number with a
  // letter after it and a missing number must all fail, and so must job 1 under a printer that
  // does not own it.
  struct Case {
    std::string job_uri;
    bool found;
  } cases[] = {
      {"ipp://localhost:" + port + "/ipp/print/save-in-folder/jobs/1", true},
      {"ipp://127.0.0.1:" + port + "/ipp/print/save-in-folder/jobs/1", true},
      {"ipp://[::1]:" + port + "/ipp/print/save-in-folder/jobs/1", true},
      // Under the printer's advertised URI, as the server itself names it.
      {"ipp://" + own_host + ":" + port + "/ipp/print/save-in-folder/ipp/jobs/1", true},
      {"ipp://localhost:" + port + "/printers/save-in-folder/jobs/1", true},
      {"ipp://localhost:" + port + "/ipp/print/save-in-folder/jobs/2", false},
      {"ipp://localhost:" + port + "/ipp/print/save-in-folder/jobs/1x", false},
      {"ipp://localhost:" + port + "/ipp/print/save-in-folder/jobs/", false},
      {"ipp://localhost:" + port + "/ipp/print/open-on-pc/jobs/1", false},  // another printer's
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.job_uri);
    // Written out instead of using ipp_test(), whose head adds a printer-uri: here the job must be
    // found by its job-uri alone.
    std::string t = "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri job-uri " + c.job_uri + "\n" +
                    (c.found ? " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n EXPECT job-name WITH-VALUE found\n"
                             : " STATUS client-error-not-found\n EXPECT !job-id\n") +
                    "}\n";
    // The connection goes to the same printer each time; only the job-uri inside the message
    // changes.
    auto r = run_ipptool(uri(), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST_F(ServerClients, HeldJobWaitsForItsDocumentOnlySoLong) {
  // Has to be set before the printer is added. The new printer announces 2 s, while the one made
  // in SetUp still announces 60 at the end of this test.
  server_->server()->multiple_operation_timeout = 2;
  ASSERT_TRUE(server_->add_printer("Timed", "timed"));
  const std::string timed = uri("timed");
  // ipptool replaces $filename with the file given by -f. This block runs after the time-out to
  // show that the printer takes jobs again.
  const std::string pdf_job = ipp_test("Print-Job", " ATTR mimeMediaType document-format application/pdf\n"
                                                    " FILE $filename\n STATUS successful-ok\n");
  // All of these blocks have to run within the 2 s that the held job lives. Job state 4 is
  // pending-held; printer state 3 is idle, although a Print-Job is still turned away as busy.
  auto held = run_ipptool(
      timed, ipp_test("Get-Printer-Attributes", " STATUS successful-ok\n"
                                                " EXPECT multiple-operation-time-out WITH-VALUE 2\n"
                                                " EXPECT multiple-operation-time-out-action WITH-VALUE abort-job\n") +
                 ipp_test("Create-Job", " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n"
                                        " EXPECT job-state WITH-VALUE 4\n"
                                        " EXPECT job-state-reasons WITH-VALUE job-data-insufficient\n") +
                 ipp_test("Get-Job-Attributes", " ATTR integer job-id 1\n STATUS successful-ok\n"
                                                " EXPECT job-state-reasons WITH-VALUE job-data-insufficient\n") +
                 // Waiting, not printing; but it keeps the printer.
                 ipp_test("Get-Printer-Attributes", " STATUS successful-ok\n EXPECT printer-state WITH-VALUE 3\n"
                                                    " EXPECT queued-job-count WITH-VALUE 1\n") +
                 ipp_test("Print-Job", " ATTR mimeMediaType document-format application/pdf\n"
                                       " FILE $filename\n STATUS server-error-busy\n"),
      {"-f", docs_->file("doc.pdf")});
  // The second half is about what becomes of job 1, so it makes no sense if this half failed.
  ASSERT_EQ(held.status, 0) << held.out;

  // The time-out of 2 s and one more for the server to act on it.
  sleep(3);
  auto after = run_ipptool(
      timed, ipp_test("Get-Printer-Attributes", " STATUS successful-ok\n EXPECT queued-job-count WITH-VALUE 0\n") +
                 // Ended as the printer announces: aborted.
                 ipp_test("Get-Job-Attributes", " ATTR integer job-id 1\n STATUS successful-ok\n"
                                                " EXPECT job-state WITH-VALUE 8\n"
                                                " EXPECT job-state-reasons WITH-VALUE aborted-by-system\n") +
                 ipp_test("Send-Document", " ATTR integer job-id 1\n ATTR boolean last-document true\n"
                                           " ATTR mimeMediaType document-format application/pdf\n"
                                           " FILE $filename\n STATUS client-error-not-possible\n") +
                 pdf_job,
      {"-f", docs_->file("doc.pdf")});
  EXPECT_EQ(after.status, 0) << after.out;

  // The default printer keeps a held job for a minute.
  auto deflt = run_ipptool(uri(), ipp_test("Get-Printer-Attributes",
                                           " STATUS successful-ok\n EXPECT multiple-operation-time-out WITH-VALUE 60\n"));
  EXPECT_EQ(deflt.status, 0) << deflt.out;
}

// Reads one HTTP answer from `fd` until the peer closes or 10 s pass.
std::string read_answer(int fd) {
  std::string reply;
  char buf[4096];
  timeval tv{10, 0};
  // The limit counts for each recv, not for the answer as a whole: when 10 s pass without data,
  // recv returns -1 and the loop ends with what has come so far.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
    reply.append(buf, static_cast<size_t>(n));
    // Stops at the status message, since waiting on a connection the server keeps open would cost
    // the full 10 s. The search covers the whole reply because the text may be split between two
    // reads.
    if (reply.find("Return Successful OK") != std::string::npos) break;
  }
  return reply;
}

TEST_F(ServerClients, PrinterStateSaysProcessingWhileAJobArrives) {
  // printer-state: 3 idle, 4 processing (IPP's numbers).
  auto state_is = [&](int state) {
    // True when ipptool's EXPECT matches. Each call runs ipptool anew, so it can ask while another
    // connection is still sending its document.
    return run_ipptool(uri(), ipp_test("Get-Printer-Attributes",
                                       " ATTR keyword requested-attributes printer-state\n STATUS successful-ok\n"
                                       " EXPECT printer-state WITH-VALUE " + std::to_string(state) + "\n"))
               .status == 0;
  };
  EXPECT_TRUE(state_is(3));

  // A Print-Job whose document arrives in two halves.
  ipp_t *req = request(IPP_OP_PRINT_JOB);
  // Built with libcups but sent by hand, because cupsDoFileRequest would send the document in one
  // go, with no pause in which to look at the state.
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  std::string ipp = testutil::encode_ipp(req);
  ippDelete(req);
  const std::string document = read_file(docs_->file("doc.pdf"));
  const size_t half = document.size() / 2;
  int fd = testutil::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  // Content-Length counts the IPP message and the entire document, so the server goes on waiting
  // after the first half.
  std::string head = "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n"
                     "Content-Length: " + std::to_string(ipp.size() + document.size()) + "\r\n\r\n" + ipp +
                     document.substr(0, half);
  // The leading :: is needed: inside the fixture a plain send() means its own member function.
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // end the test program.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  bool processing = false;
  // The server handles the upload on its own time, so the state may change a little after the
  // bytes are sent. Up to 50 tries with pauses of 100 ms allow it at least 5 s.
  for (int i = 0; i < 50 && !processing; i++) {
    processing = state_is(4);
    if (!processing) usleep(100000);
  }
  EXPECT_TRUE(processing) << server_->log_text();

  // Starts exactly where the first part ended, so odd sizes work too: of 1001 bytes, 500 go first
  // and 501 now.
  std::string rest = document.substr(half);
  ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  EXPECT_NE(read_answer(fd).find("Return Successful OK"), std::string::npos);
  close(fd);
  // Asked once, without retries: the printer must be idle again by the time the client has its
  // answer.
  EXPECT_TRUE(state_is(3));
}

TEST_F(ServerClients, CompressedDocumentsAreRefused) {
  // Shared by Print-Job and Validate-Job. The refusal has to name the value it did not accept and
  // must not hold a job id.
  const std::string refused = " STATUS client-error-compression-not-supported\n"
                              " EXPECT compression IN-GROUP unsupported-attributes-tag WITH-VALUE gzip\n"
                              " EXPECT !job-id\n";
  // The order matters. Create-Job gets id 1 only if the refused Print-Job used up no number, and
  // the last Send-Document works only if the refused one before it left the job waiting. State 4
  // is pending-held, 9 completed.
  auto r = run_ipptool(
      uri(), ipp_test("Print-Job", " ATTR keyword compression gzip\n"
                                   " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n" + refused) +
                 ipp_test("Validate-Job", " ATTR keyword compression gzip\n" + refused) +
                 ipp_test("Validate-Job", " ATTR keyword compression none\n STATUS successful-ok\n") +
                 // No job was made by the refused Print-Job.
                 ipp_test("Create-Job", " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n") +
                 ipp_test("Send-Document", " ATTR integer job-id 1\n ATTR boolean last-document true\n"
                                           " ATTR keyword compression deflate\n"
                                           " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n"
                                           " STATUS client-error-compression-not-supported\n") +
                 // The job still waits for its document, which may come uncompressed.
                 ipp_test("Get-Job-Attributes", " ATTR integer job-id 1\n STATUS successful-ok\n"
                                                " EXPECT job-state WITH-VALUE 4\n") +
                 ipp_test("Send-Document", " ATTR integer job-id 1\n ATTR boolean last-document true\n"
                                           " ATTR keyword compression none\n"
                                           " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n"
                                           " STATUS successful-ok\n EXPECT job-state WITH-VALUE 9\n"),
      {"-f", docs_->file("doc.pdf")});
  EXPECT_EQ(r.status, 0) << r.out;
  // Unnamed: after its id and the local time.
  const std::vector<std::string> stored = documents();
  // One file only: the refused documents left nothing behind. It also guards the use of stored[0]
  // below.
  ASSERT_EQ(stored.size(), 1u);
  // The time cannot be known beforehand, so only its form is checked. regex_match has to match the
  // whole name, which rules out anything extra before or after it.
  EXPECT_TRUE(std::regex_match(
      stored[0], std::regex(R"(Job No\.1 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\.pdf)")))
      << stored[0];
}

TEST_F(ServerClients, FormatsThePrinterNeitherListsNorKnowsAreRefused) {
  // A folder apart from the server's, so that the input file does not show up in documents().
  TempDir dir;
  write_file(dir.file("notes.txt"), "plain words\n");
  struct Case {
    const char *op;
    const char *format;
    bool taken;
  } cases[] = {
      {"Print-Job", "text/plain", false},
      {"Print-Job", "application/x-unknown", false},
      {"Print-Job", "text/html", false},
      {"Validate-Job", "text/plain", false},
      {"Create-Job", "text/plain", false},
      {"Validate-Job", "Application/PDF", true},  // MIME types ignore case
      // Not listed, but a kind of document the server knows and hands on.
      {"Validate-Job", "image/bmp", true},
      {"Validate-Job", "image/heic", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.format);
    // FILE is added for Print-Job only, as the other operations here carry no document. The op is
    // made a std::string so that its text is compared and not two pointers. A refusal must repeat
    // the format it was sent.
    std::string body = std::string(" ATTR mimeMediaType document-format ") + c.format + "\n" +
                       (std::string(c.op) == "Print-Job" ? " FILE $filename\n" : "") +
                       (c.taken ? " STATUS successful-ok\n"
                                : std::string(" STATUS client-error-document-format-not-supported\n"
                                              " EXPECT document-format IN-GROUP unsupported-attributes-tag "
                                              "WITH-VALUE \"") + c.format + "\"\n EXPECT !job-id\n");
    auto r = run_ipptool(uri(), ipp_test(c.op, body), {"-f", dir.file("notes.txt")});
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // Send-Document of a format the printer does not take.
  auto two_step = run_ipptool(
      uri(), ipp_test("Create-Job", " STATUS successful-ok\n EXPECT job-id WITH-VALUE 1\n") +
                 ipp_test("Send-Document", " ATTR integer job-id 1\n ATTR boolean last-document true\n"
                                           " ATTR mimeMediaType document-format text/plain\n FILE $filename\n"
                                           " STATUS client-error-document-format-not-supported\n"),
      {"-f", dir.file("notes.txt")});
  // Job id 1 in these blocks also shows that the refused requests above used no number. They come
  // last because the job they create stays held and would keep the printer busy.
  EXPECT_EQ(two_step.status, 0) << two_step.out;
  // Nothing was stored and the host heard of no job.
  EXPECT_TRUE(documents().empty());
  // The last Create-Job did succeed, but a job that never got an acceptable document must not be
  // reported to the host.
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(ServerClients, RasterThatCannotBeConvertedAbortsTheJob) {
  TempDir dir;
  // The length 8 keeps the zero byte that belongs to the signature; without it the string would
  // end after the seven letters.
  write_file(dir.file("garbage.urf"), std::string("UNIRAST\0", 8) + std::string(64, '\x7f') + "not a page");
  const std::string invalid = " STATUS client-error-document-format-error\n"
                              " EXPECT status-message WITH-VALUE \"The document format is invalid.\"\n"
                              " EXPECT job-state WITH-VALUE 8\n";
  // The same file is sent in one step and then in two, and both ways must end with the same
  // answer, job state and events.
  for (bool two_step : {false, true}) {
    SCOPED_TRACE(two_step ? "Send-Document" : "Print-Job");
    // ipptool fills in $job-id from the last answer that held one, so the script works for either
    // round, whatever number the job got.
    std::string t = two_step ? ipp_test("Create-Job", " ATTR name job-name garbage\n STATUS successful-ok\n") +
                                   ipp_test("Send-Document", " ATTR integer job-id $job-id\n"
                                                             " ATTR boolean last-document true\n"
                                                             " ATTR mimeMediaType document-format image/urf\n"
                                                             " FILE $filename\n" + invalid)
                             : ipp_test("Print-Job", " ATTR name job-name garbage\n"
                                                     " ATTR mimeMediaType document-format image/urf\n"
                                                     " FILE $filename\n" + invalid);
    // Asks again after the error answer, to check that the job itself is recorded as aborted and
    // not just reported so once.
    t += ipp_test("Get-Job-Attributes", " ATTR integer job-id $job-id\n STATUS successful-ok\n"
                                        " EXPECT job-state WITH-VALUE 8\n"
                                        " EXPECT job-state-reasons WITH-VALUE aborted-by-system\n");
    auto r = run_ipptool(uri(), t, {"-f", dir.file("garbage.urf")});
    EXPECT_EQ(r.status, 0) << r.out;
    // Neither the raster nor a PDF is left for the host to copy.
    EXPECT_TRUE(documents().empty());
    auto ev = events_.take();
    // The second round expects two events as well, so take() must leave none of the first round's
    // behind. The count also guards the use of ev[1].
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], "receive 8 image/urf garbage.urf");
  }
}

TEST_F(ServerClients, JobNamesThatAreNotUtf8AreCleaned) {
  // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte character that the end of
  // the name cuts off. Each of the three becomes one underscore, while the valid text and spaces
  // around them stay: "Scan __ 1 _".
  ipp_ptr printed = print_pdf("Scan \xff\xfe 1 \xc3");
  ASSERT_TRUE(printed);
  EXPECT_EQ(ippGetStatusCode(printed.get()), IPP_STATUS_OK) << cupsLastErrorString();
  EXPECT_EQ(documents(), std::vector<std::string>{"Scan __ 1 _.pdf"});
}

}  // namespace
