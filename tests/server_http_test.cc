// Plain HTTP on the server's port, driven over real loopback sockets.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/support/test_server.h"

using testutil::raw_exchange;
using testutil::run;
using testutil::TestServer;

namespace {

// Starts one server for the whole suite and sends it requests over loopback, then compares status
// lines, headers and bodies with exact text. The tests reach it through raw_exchange for
// hand-written bytes, through curl or ipptool as real clients, and through a bare socket where the
// timing of each send matters. The two printers added at setup are the shared state behind the
// page, icon and IPP tests. A change to their names or resource paths therefore has to be repeated
// in the expected strings further down.
class ServerHttp : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The second printer's name holds angle brackets,
  // an ampersand and quotes so that the page test can see whether they are escaped.
  static void SetUpTestSuite() {
    server_ = new TestServer();
    ASSERT_NE(server_->server(), nullptr);
    ASSERT_TRUE(server_->add_printer("Open on PC", "open-on-pc"));
    ASSERT_TRUE(server_->add_printer("<b>Tom & \"Jerry\"</b>", "save-in-folder_tj", 0, 0, 0));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }
  static TestServer *server_;
};

TestServer *ServerHttp::server_ = nullptr;

// Without a CRLF, find gives npos and the whole reply comes back, so an empty or malformed reply
// shows up as a plain mismatch in the comparison.
std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

// Raw requests and the status line each must get, and whether the server
// keeps the connection (a second request on it is answered).
struct RawCase {
  const char *name;
  std::string request;
  const char *status;
  // Sets the number of answers expected for the request plus its follow-up: two when true, one
  // when false.
  bool kept;
};

TEST_F(ServerHttp, RawRequestsGetTheirStatus) {
  const std::string host = "Host: localhost\r\n";
  const RawCase cases[] = {
      {"unknown path", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", true},
      {"icon without file", "GET /icon.png HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", true},
      {"head of status page", "HEAD / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", true},
      {"head unknown", "HEAD /x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", true},
      {"options", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", true},
      {"one token", "GET\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false},
      {"bad version", "GET / FOO/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false},
      {"version 2", "GET / HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 505 Not Supported", false},
      {"unknown method", "BREW / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false},
      {"put", "PUT / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {"bad escape", "GET /a%zz HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false},
      {"uri too long", "GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"request line past its buffer", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"huge header field", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'b') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"upgrade refused once", "GET /nothing HTTP/1.1\r\n" + host + "Connection: Upgrade\r\nUpgrade: TLS/1.2\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", true},
      {"unknown expectation", "POST / HTTP/1.1\r\n" + host + "Content-Type: application/ipp\r\n"
       "Expect: 200-ok\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 417 Expectation Failed", false},
      {"ipp with parameter",
       "POST / HTTP/1.1\r\n" + host + "Content-Type: application/ipp; charset=utf-8\r\n"
       "Content-Length: 0\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {"not ipp", "POST / HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"truncated ipp", "POST / HTTP/1.1\r\n" + host + "Content-Type: application/ipp\r\n"
       "Content-Length: 3\r\n\r\n\x02\x00\x00", "HTTP/1.1 400 Bad Request", false},
  };
  // A valid request with a known 404 answer, appended to each case's bytes. After a refused
  // request it must stay unanswered, which shows that the server stopped reading that connection.
  const std::string follow = "GET /nothing HTTP/1.1\r\n" + host + "\r\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = raw_exchange(port(), c.request + follow, 1500);
    EXPECT_EQ(status_line(reply), c.status);
    // A kept connection answers the follow-up too, and each request gets
    // exactly one answer.
    size_t answers = 0;
    // The first status line opens the reply, so it has no newline before it; later ones must
    // follow one, which keeps a mention of HTTP/1. in the middle of a line from counting. For the
    // unknown path case, the first body ends in "Not Found\n", the second status line comes
    // straight after it, and the count is 2.
    for (size_t at = reply.find("HTTP/1."); at != std::string::npos; at = reply.find("\nHTTP/1.", at + 1))
      answers++;
    EXPECT_EQ(answers, c.kept ? 2u : 1u) << reply;
  }
}

TEST_F(ServerHttp, ErrorBodyIsCodeAndStatusText) {
  std::string reply = raw_exchange(port(), "GET /icon.png HTTP/1.1\r\nHost: x\r\n\r\n", 500);
  EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos) << reply;
  // The body is "404 - Not Found\n": 3 for the code, 3 for the dash with its spaces, 9 for the
  // text and 1 for the newline make 16.
  EXPECT_NE(reply.find("Content-Length: 16\r\n"), std::string::npos) << reply;
  // Comparing the last 16 bytes also shows that nothing follows the body.
  EXPECT_EQ(reply.substr(reply.size() - 16), "404 - Not Found\n");
}

TEST_F(ServerHttp, OptionsAnswersAllow) {
  std::string reply = raw_exchange(port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 500);
  // The list is matched as one string, so its order and spacing count too; a server that gains a
  // method needs this line changed.
  EXPECT_NE(reply.find("Allow: GET, HEAD, OPTIONS, POST\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Date: "), std::string::npos);
}

TEST_F(ServerHttp, StatusPageNamesThePrinter) {
  auto r = run({"curl", "-s", "-i", "http://127.0.0.1:" + std::to_string(port()) + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<title>Open on PC</title>"), std::string::npos) << r.out;
  // The job count holds only as long as no test has left a job on this printer, since the server
  // is shared by the suite.
  EXPECT_NE(r.out.find("<h1>Open on PC</h1>\n<p>Idle, 0 job(s).</p>"), std::string::npos);
}

// Each printer's own page, at its resource path (its adminurl) and below it
// (printer-more-info, printer-supply-info-uri): its name escaped, what it
// is, its state; no scripts.
TEST_F(ServerHttp, PrinterPageAtItsResourcePath) {
  struct Case {
    const char *path;
    const char *title;
  } cases[] = {
      {"/ipp/print/open-on-pc", "<h1>Open on PC</h1>"},
      {"/ipp/print/open-on-pc/", "<h1>Open on PC</h1>"},
      {"/ipp/print/save-in-folder_tj/", "<h1>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</h1>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run({"curl", "-s", "-i", "http://127.0.0.1:" + std::to_string(port()) + c.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_line(r.out), "HTTP/1.1 200 OK");
    EXPECT_NE(r.out.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.title), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<p>Kind: HP LaserJet</p>\n<p>State: idle</p>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<script"), std::string::npos);
  }
  // HEAD has to find the same page as GET, while an unknown name below the printer's path must not
  // fall back to that page.
  EXPECT_EQ(status_line(raw_exchange(port(), "HEAD /ipp/print/open-on-pc/ HTTP/1.1\r\nHost: x\r\n\r\n", 500)),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(raw_exchange(port(), "GET /ipp/print/open-on-pc/x HTTP/1.1\r\nHost: x\r\n\r\n", 500)),
            "HTTP/1.1 404 Not Found");
}

// The icons printer-icons lists, smallest first, answer GET and HEAD with
// PNG pictures of the sizes their names give; other sizes and paths that
// are not a printer's have none.
TEST_F(ServerHttp, PrinterIconsAnswerAsListed) {
  // ipptool fills in $uri from the address it is given, and DISPLAY prints the attribute to the
  // output that is searched below. The EXPECT line makes the run fail unless exactly three URIs
  // come back.
  auto listed = testutil::run_ipptool(server_->uri("ipp/print/open-on-pc"),
                                      "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                                      " ATTR charset attributes-charset utf-8\n"
                                      " ATTR naturalLanguage attributes-natural-language en\n"
                                      " ATTR uri printer-uri $uri\n"
                                      " ATTR keyword requested-attributes printer-icons\n"
                                      " STATUS successful-ok\n EXPECT printer-icons OF-TYPE uri COUNT 3\n"
                                      " DISPLAY printer-icons\n}\n");
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  static const std::regex kIcon(R"(https?://[^/]+(/ipp/print/open-on-pc/icon-(\d+)\.png))");
  std::vector<int> sizes;
  for (std::sregex_iterator m(listed.out.begin(), listed.out.end(), kIcon), end; m != end; ++m) {
    const std::string path = (*m)[1];
    const int size = std::stoi((*m)[2]);
    sizes.push_back(size);
    SCOPED_TRACE(path);
    const std::string file = server_->dir().file("icon.png");
    // With -D - the headers go to standard output while -o puts the picture in the file, so the
    // text checks never meet binary data. Each round overwrites the same file.
    auto got = run({"curl", "-s", "-D", "-", "-o", file, "http://127.0.0.1:" + std::to_string(port()) + path});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(status_line(got.out), "HTTP/1.1 200 OK");
    EXPECT_NE(got.out.find("Content-Type: image/png\r\n"), std::string::npos) << got.out;
    const std::string png = testutil::read_file(file);
    // Must stay a fatal check ahead of the reads below, which index up to byte 23.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // After the 8-byte signature come a 4-byte chunk length and the chunk type at offset 12; IHDR
    // has to be the first chunk, and its data starts with width at 16 and height at 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG numbers are big-endian: 00 00 02 00 gives 2 << 8 = 512. The casts matter because a plain
    // char may be signed, and the 0x80 of a 128-pixel icon would then turn negative.
    auto be32 = [&](size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), size);  // width
    EXPECT_EQ(be32(20), size);  // height
    const std::string head = raw_exchange(port(), "HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 500);
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("Content-Type: image/png\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(png.size()) + "\r\n"), std::string::npos) << head;
    // A HEAD reply announces the length of the picture but ends at the blank line.
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  }
  // Checks the order as well as the values, and fails if the pattern matched nothing and the loop
  // never ran.
  EXPECT_EQ(sizes, (std::vector<int>{48, 128, 512})) << listed.out;
  // In turn: a size that is not listed, a printer that does not exist, and an icon name outside
  // any printer's path.
  for (const char *path : {"/ipp/print/open-on-pc/icon-64.png", "/ipp/print/nobody/icon-48.png", "/icon-48.png"})
    EXPECT_EQ(status_line(raw_exchange(port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 500)),
              "HTTP/1.1 404 Not Found")
        << path;
}

TEST_F(ServerHttp, ServesIPv6) {
  std::string reply = raw_exchange(port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 500, true);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
}

TEST_F(ServerHttp, ContinueIsSentBeforeTheBody) {
  // curl sends Expect: 100-continue for a body this large and waits for it.
  testutil::TempDir dir;
  std::string body(2 * 1024 * 1024, 'x');
  testutil::write_file(dir.file("body"), body);
  // curl normally gives up waiting after a second and sends the body anyway; the longer timeout
  // leaves the server time to answer first. -v writes the received headers to standard error,
  // which is why r.err is searched.
  auto r = run({"curl", "-s", "-v", "--expect100-timeout", "20", "-H",
                "Content-Type: application/ipp", "--data-binary", "@" + dir.file("body"),
                "http://127.0.0.1:" + std::to_string(port()) + "/"});
  EXPECT_NE(r.err.find("HTTP/1.1 100 Continue"), std::string::npos) << r.err;
}

// What arrives on `fd` until `wait_ms` pass without data.
std::string read_for(int fd, int wait_ms) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  ssize_t n;
  while (poll(&p, 1, wait_ms) > 0 && (n = recv(fd, buf, sizeof(buf), 0)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(ServerHttp, ContinueComesOnceWhenAskedBeforeTheBody) {
  // ippNewRequest already adds the charset and language attributes, so only the printer URI is
  // missing. The request is freed once encoded, and both rounds send the same bytes.
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  std::string uri = server_->uri("ipp/print/open-on-pc");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  std::string body = testutil::encode_ipp(request);
  ippDelete(request);
  for (bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    int fd = testutil::connect_loopback(port());
    ASSERT_GE(fd, 0);
    std::string head = "POST /ipp/print/open-on-pc HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n" +
                       std::string(asked ? "Expect: 100-continue\r\n" : "") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Only the headers go out here, so whatever arrives next cannot be a reaction to the body.
    // MSG_NOSIGNAL turns a closed connection into a failed assertion instead of a SIGPIPE that
    // would kill the test program.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Before any byte of the body: the interim answer, or nothing at all.
    EXPECT_EQ(read_for(fd, 500), asked ? "HTTP/1.1 100 Continue\r\n\r\n" : "");
    ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    std::string reply = read_for(fd, 1000);
    close(fd);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    // The first read has already taken the interim answer in the asked round, so one found here
    // would be a second one.
    EXPECT_EQ(count_of(reply, "100 Continue"), 0u) << reply;
  }
}

TEST_F(ServerHttp, KeepAliveHeadersFor11) {
  std::string reply = raw_exchange(port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 500);
  EXPECT_NE(reply.find("Connection: Keep-Alive\r\n"), std::string::npos) << reply;
  // The number of seconds is left out of the match, so the server's timeout can change without
  // breaking this.
  EXPECT_NE(reply.find("Keep-Alive: timeout="), std::string::npos) << reply;
}

}  // namespace
