// IPP requests over real sockets: ipptool for well-formed requests, and
// hand-built messages for what no proper client would send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cups/ipp.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cstring>

#include "tests/support/test_server.h"

using testutil::run_ipptool;
using testutil::TestServer;

namespace {

// One server and its four printers serve the whole suite, so a test that added, withdrew or
// renamed a printer would change what later tests find. The log is shared in the same way.
class ServerIpp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer();
    // ASSERT_NE leaves this function on failure, so add_printer is not reached without a running
    // server.
    ASSERT_NE(server_->server(), nullptr);
    // Registered out of order on purpose: the server sorts by resource path.
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    // By resource path this is the lowest of the four ("open-on-pc" < "pc-printer_HP" <
    // "save-in-folder"), and the "/" case in RequestsReachTheNamedPrinter counts on that. A new
    // printer that sorts before it would change that answer.
    ASSERT_TRUE(server_->add_printer("Open on PC", "open-on-pc"));
    // The path of HP2 begins with the whole path of HP, and it is registered first. A lookup that
    // compared prefixes without checking where the path segment ends could mix the two up.
    ASSERT_TRUE(server_->add_printer("HP2", "pc-printer_HP2", 0, 0, 3));
    ASSERT_TRUE(server_->add_printer("HP", "pc-printer_HP", 1, 1, 1));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer *server_;
};

TestServer *ServerIpp::server_ = nullptr;

// A Get-Printer-Attributes test file; `extra` holds further directives.
std::string gpa_test(const std::string &requested, const std::string &extra) {
  // Charset and language come first because the server refuses a request that opens otherwise.
  // ipptool replaces $uri with the URI it is run against, so the HTTP target and printer-uri name
  // the same printer.
  std::string t = "{\n NAME \"gpa\"\n OPERATION Get-Printer-Attributes\n"
                  " GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n"
                  " ATTR naturalLanguage attributes-natural-language en\n";
  t += " ATTR uri printer-uri $uri\n";
  // The value goes in unquoted, so ipptool splits it at commas: "printer-name,queued-job-count" is
  // sent as two keywords. An empty string leaves the attribute out of the request altogether.
  if (!requested.empty()) t += " ATTR keyword requested-attributes " + requested + "\n";
  return t + extra + "}\n";
}

// The counts pin the media tables, so a change to the supported sizes has to be carried over here;
// 148 is also checked in ConcurrentFullAnswersAreComplete. In the last EXPECT the slashes mark a
// regular expression and "$$" stands for one "$", so the URI need only end in
// /ipp/print/open-on-pc/ipp, whatever its host and port.
TEST_F(ServerIpp, GetPrinterAttributesAll) {
  auto r = run_ipptool(server_->uri("ipp/print/open-on-pc"),
                       gpa_test("all",
                                " STATUS successful-ok\n"
                                " EXPECT attributes-charset OF-TYPE charset WITH-VALUE utf-8\n"
                                " EXPECT printer-name OF-TYPE name WITH-VALUE \"Open on PC\"\n"
                                " EXPECT media-col-database OF-TYPE collection COUNT 148\n"
                                " EXPECT media-col-ready COUNT 52\n"
                                " EXPECT media-supported COUNT 27\n"
                                " EXPECT printer-state OF-TYPE enum WITH-VALUE 3\n"
                                " EXPECT printer-state-reasons WITH-VALUE none\n"
                                " EXPECT queued-job-count WITH-VALUE 0\n"
                                " EXPECT printer-up-time OF-TYPE integer\n"
                                " EXPECT printer-uri-supported WITH-VALUE \"/ipp/print/open-on-pc/ipp$$/\"\n"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Cases that narrow the answer also list attributes that must be absent ("EXPECT !name"), so a
// server that ignored the filter and sent everything would fail. An unknown name is no error: the
// status stays successful-ok.
TEST_F(ServerIpp, RequestedAttributesAreHonoured) {
  struct Case {
    const char *requested;
    const char *expect;
  } cases[] = {
      {"printer-state",
       " EXPECT printer-state\n EXPECT !printer-name\n EXPECT !printer-up-time\n"
       " EXPECT !media-supported\n"},
      {"job-template",
       " EXPECT copies-supported\n EXPECT media-col-default\n EXPECT sides-supported\n"
       " EXPECT !printer-name\n EXPECT !printer-state\n"},
      {"printer-description",
       " EXPECT printer-name\n EXPECT printer-state\n EXPECT operations-supported\n"
       " EXPECT !media-col-database\n"},
      {"printer-name,queued-job-count",
       " EXPECT printer-name\n EXPECT queued-job-count\n EXPECT !printer-state\n"},
      {"no-such-attribute", " EXPECT !printer-name\n"},
      // "all" beside other names still means every attribute (CUPS sends
      // "all,media-col-database" when it sets up a driverless queue).
      {"all,media-col-database",
       " EXPECT printer-uuid\n EXPECT document-format-supported\n EXPECT printer-state\n"
       " EXPECT media-col-database\n EXPECT charset-configured WITH-VALUE utf-8\n"},
      {"printer-name,all", " EXPECT printer-uuid\n EXPECT printer-name\n EXPECT queued-job-count\n"},
      {"job-template,all", " EXPECT printer-name\n EXPECT copies-supported\n EXPECT printer-up-time\n"},
  };
  for (const auto &c : cases) {
    // The trace adds the requested keywords to a failure message, which would otherwise give the
    // same source line for each case. EXPECT_EQ does not stop the loop, so the remaining cases
    // still run.
    SCOPED_TRACE(c.requested);
    auto r = run_ipptool(server_->uri("ipp/print/open-on-pc"),
                         gpa_test(c.requested, std::string(" STATUS successful-ok\n") + c.expect));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Where a request goes: (HTTP target, printer-uri or "" for none) → printer.
TEST_F(ServerIpp, RequestsReachTheNamedPrinter) {
  // With "$uri" the printer-uri repeats the target, so path and attribute agree; in the last case
  // they differ. The targets show what the lookup tolerates: further segments after the printer
  // (/ipp, /jobs/3), a /printers/ prefix and another letter case.
  struct Case {
    const char *target;
    const char *printer_uri;
    const char *name;         // printer-name expected
  } cases[] = {
      {"ipp/print/open-on-pc", "$uri", "Open on PC"},
      {"", "$uri", "Open on PC"},  // "/" reaches the lowest resource path
      {"ipp/print/pc-printer_HP2", "$uri", "HP2"},
      {"ipp/print/pc-printer_HP/ipp", "$uri", "HP"},
      {"ipp/print/pc-printer_HP/jobs/3", "$uri", "HP"},
      {"printers/pc-printer_HP2", "$uri", "HP2"},
      {"IPP/PRINT/SAVE-IN-FOLDER", "$uri", "Save in Folder"},
      // A printer-uri naming nothing falls back to the HTTP path.
      {"ipp/print/open-on-pc", "ipp://elsewhere/ipp/print/none", "Open on PC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    std::string t = "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n";
    t += std::string(" ATTR uri printer-uri ") + c.printer_uri + "\n";
    t += " ATTR keyword requested-attributes printer-name\n STATUS successful-ok\n"
         " EXPECT printer-name WITH-VALUE \"" + std::string(c.name) + "\"\n}\n";
    auto r = run_ipptool(server_->uri(c.target), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Here the HTTP path names no printer either, so the fallback to the path that
// RequestsReachTheNamedPrinter relies on has nothing to find.
TEST_F(ServerIpp, UnknownPrinterIsNotFound) {
  // Kept in a variable because the expected status-message quotes the printer-uri in full, host
  // and port included.
  std::string uri = server_->uri("ipp/print/none");
  auto by_uri = run_ipptool(
      uri, gpa_test("", " STATUS client-error-not-found\n"
                        " EXPECT status-message WITH-VALUE \"Printer printer-uri " + uri +
                            " not found.\"\n"));
  EXPECT_EQ(by_uri.status, 0) << by_uri.out;
}

// A request names its printer (or job) and opens with its charset and
// language; the HTTP path alone does not make a request.
TEST_F(ServerIpp, RequestsWithoutTheirRequiredAttributesAreBad) {
  // The attributes are pasted in directly after the GROUP line, so a case decides both which ones
  // are sent and in what order. "language first" sends all three and still fails, on order alone.
  struct Case {
    const char *label;
    const char *attributes;
    const char *message;
  } cases[] = {
      {"no printer-uri",
       " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n",
       "Missing required printer-uri attribute."},
      {"no language", " ATTR charset attributes-charset utf-8\n ATTR uri printer-uri $uri\n",
       "The request does not start with attributes-charset and attributes-natural-language."},
      {"no charset",
       " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n",
       "The request does not start with attributes-charset and attributes-natural-language."},
      {"language first",
       " ATTR naturalLanguage attributes-natural-language en\n ATTR charset attributes-charset utf-8\n"
       " ATTR uri printer-uri $uri\n",
       "The request does not start with attributes-charset and attributes-natural-language."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string t = std::string("{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n") +
                    c.attributes +
                    " STATUS client-error-bad-request\n EXPECT !printer-name\n"
                    " EXPECT attributes-charset WITH-VALUE utf-8\n"
                    " EXPECT status-message WITH-VALUE \"" + c.message + "\"\n}\n";
    // The path names a registered printer, so the refusal can come only from the attributes. A
    // missing printer-uri is an error even here, whereas one that is present but names nothing
    // falls back to the path.
    auto r = run_ipptool(server_->uri("ipp/print/save-in-folder"), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// The requests are otherwise well formed and name a real printer. The operation must therefore be
// refused as such, before a lookup of job 1 could answer with a different status.
TEST_F(ServerIpp, OperationsOutsideTheTableAreNotSupported) {
  for (const char *op : {"Send-URI", "Pause-Printer", "Get-Notifications"}) {
    SCOPED_TRACE(op);
    std::string t = std::string("{\n OPERATION ") + op +
                    "\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n ATTR integer job-id 1\n"
                    " STATUS server-error-operation-not-supported\n"
                    " EXPECT status-message WITH-VALUE \"Operation not supported.\"\n}\n";
    auto r = run_ipptool(server_->uri("ipp/print/open-on-pc"), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Neither request carries more than charset, language and printer-uri, so both operations must
// succeed without a document format, user name or identify-actions.
TEST_F(ServerIpp, ValidateJobAndIdentifyPrinterSucceed) {
  for (const char *op : {"Validate-Job", "Identify-Printer"}) {
    SCOPED_TRACE(op);
    std::string t = std::string("{\n OPERATION ") + op +
                    "\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n STATUS successful-ok\n}\n";
    auto r = run_ipptool(server_->uri("ipp/print/open-on-pc"), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Identify-Printer is told to the person at the computer as one log line
// naming who asks: the user the client names, else its address.
TEST_F(ServerIpp, IdentifyPrinterSaysWhoIsLooking) {
  struct Case {
    const char *user_attr;
    const char *line;
  } cases[] = {
      {" ATTR name requesting-user-name \"Anna's iPhone\"\n", "Anna's iPhone is looking for Open on PC\n"},
      {"", "127.0.0.1 is looking for Open on PC\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string t = std::string("{\n OPERATION Identify-Printer\n GROUP operation-attributes-tag\n"
                                " ATTR charset attributes-charset utf-8\n"
                                " ATTR naturalLanguage attributes-natural-language en\n"
                                " ATTR uri printer-uri $uri\n") +
                    c.user_attr + " ATTR keyword identify-actions display\n STATUS successful-ok\n}\n";
    auto r = run_ipptool(server_->uri("ipp/print/open-on-pc"), t);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The log is read once, without waiting, so the line must be written by the time ipptool has
    // its answer. The search covers the whole log, and other lines around the match do not matter.
    EXPECT_NE(server_->log_text().find(c.line), std::string::npos) << server_->log_text();
  }
}

// ---- hand-built messages

// Posts raw IPP bytes and decodes the answer; null when there is none.
ipp_t *post_raw(int port, const std::string &body) {
  // The length comes from body.size(), since IPP bytes contain zeros that would end a C string
  // early.
  std::string req = "POST /ipp/print/open-on-pc HTTP/1.1\r\nHost: localhost\r\n"
                    "Content-Type: application/ipp\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply = testutil::raw_exchange(port, req, 1000);
  size_t start = reply.find("\r\n\r\n");
  // An IPP error still travels in an HTTP 200 reply, so refused requests are decoded too. The
  // check on start must come before substr: npos + 4 would wrap round to 3 and hand header text to
  // the decoder.
  if (reply.compare(0, 15, "HTTP/1.1 200 OK") != 0 || start == std::string::npos) return nullptr;
  return testutil::decode_ipp(reply.substr(start + 4));
}

// ippNewRequest already puts in charset and language, so only printer-uri is missing. The caller
// owns the request and frees it with ippDelete.
ipp_t *gpa_request() {
  ipp_t *req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               "ipp://localhost/ipp/print/open-on-pc");
  return req;
}

// Each message breaks one framing rule. The server must still answer with a decodable IPP response
// that opens with its own charset and language, whatever the request lacked.
TEST_F(ServerIpp, FramingErrors) {
  struct Case {
    const char *name;
    std::string body;
    ipp_status_t status;
    const char *message;
  };
  ipp_t *req = gpa_request();
  std::string good = testutil::encode_ipp(req);
  ippDelete(req);

  std::string v30 = good;
  // An IPP message starts with the major and minor version in bytes 0 and 1, the operation in 2
  // and 3, and the request id in 4 to 7.
  v30[0] = 3, v30[1] = 0;
  std::string id0 = good;
  id0[4] = id0[5] = id0[6] = id0[7] = 0;
  // Keeps the 8-byte header and adds 0x03, the end-of-attributes tag: 9 bytes with no attribute
  // group at all.
  std::string no_attrs = good.substr(0, 8) + std::string(1, '\x03');

  ipp_t *disorder = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  // Removes the charset and language that ippNewRequest added. ippFirstAttribute is asked again
  // for the second deletion because the first attribute has changed by then.
  ippDeleteAttribute(disorder, ippFirstAttribute(disorder));
  ippDeleteAttribute(disorder, ippFirstAttribute(disorder));
  // Attributes are encoded in the order they were added, so the job group (tag 2) precedes the
  // operation group (tag 1), hence "(1 < 2)". The message also lacks charset and language, so the
  // group order has to be checked before those.
  ippAddString(disorder, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, "x");
  ippAddString(disorder, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://x/");
  std::string out_of_order = testutil::encode_ipp(disorder);
  ippDelete(disorder);

  const Case cases[] = {
      {"version 3.0", v30, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED,
       "Bad request version number 3.0."},
      {"request id 0", id0, IPP_STATUS_ERROR_BAD_REQUEST, "Bad request-id 0."},
      {"no attributes", no_attrs, IPP_STATUS_ERROR_BAD_REQUEST, "No attributes in request."},
      {"groups out of order", out_of_order, IPP_STATUS_ERROR_BAD_REQUEST,
       "Attribute groups are out of order (1 < 2)."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t *response = post_raw(server_->port(), c.body);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(ippGetStatusCode(response), c.status);
    ipp_attribute_t *msg = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(ippGetString(msg, 0, nullptr), c.message);
    // ippFirstAttribute sets the position that ippNextAttribute continues from. The
    // ippFindAttribute call above moved it, so this pair must stay in this order with no other
    // search between them.
    ipp_attribute_t *charset = ippFirstAttribute(response);
    EXPECT_STREQ(ippGetName(charset), "attributes-charset");
    EXPECT_STREQ(ippGetString(charset, 0, nullptr), "utf-8");
    ipp_attribute_t *lang = ippNextAttribute(response);
    EXPECT_STREQ(ippGetString(lang, 0, nullptr), "en-us");
    ippDelete(response);
  }
}

TEST_F(ServerIpp, ResponseEchoesRequestIdAndVersion) {
  ipp_t *req = gpa_request();
  // The test picks 1.1 and 4242 itself, so a server that filled in fixed values of its own would
  // be noticed.
  ippSetVersion(req, 1, 1);
  ippSetRequestId(req, 4242);
  ipp_t *response = post_raw(server_->port(), testutil::encode_ipp(req));
  ippDelete(req);
  ASSERT_NE(response, nullptr);
  int minor = 0;
  EXPECT_EQ(ippGetVersion(response, &minor), 1);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(ippGetRequestId(response), 4242);
  EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
  ippDelete(response);
}

}  // namespace

namespace {

// Responses written at the same time on several connections each carry the
// whole attribute set: nothing in a response is shared with another one
// while it is being written.  Raw sockets, so a short answer is seen as
// such (the CUPS client would quietly send the request again).
// Reads one response with a Content-Length body; false when it falls short.
bool read_response(int fd, std::string *body) {
  std::string data;
  char buf[65536];
  size_t head_end = std::string::npos, length = 0;
  pollfd p{fd, POLLIN, 0};
  // The 3000 ms limit applies to each wait for more data, not to the whole response. A timeout or
  // poll error ends the loop and returns false.
  while (poll(&p, 1, 3000) > 0) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    // head_end is set once, when the blank line first appears, and the header is not parsed again
    // as more data arrives. A Content-Length found beyond head_end would be body text, so it is
    // refused.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      size_t at = data.find("Content-Length: ");
      if (at == std::string::npos || at > head_end) return false;
      // 16 is the length of "Content-Length: "; stoul stops at the carriage return after the
      // digits.
      length = std::stoul(data.substr(at + 16));
    }
    // With head_end 100 and length 500 the response is complete at 604 bytes: the headers, the 4
    // bytes of the blank line and the body.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
      *body = data.substr(head_end + 4, length);
      // Surplus bytes count as failure. The caller sends its next request only after this returns,
      // so nothing further is due yet.
      return data.size() == head_end + 4 + length;
    }
  }
  return false;
}

// Four threads send 40 requests each over a connection of their own, and complete must reach 160.
// They share just the prepared text, which they only read, and the atomic counter.
TEST_F(ServerIpp, ConcurrentFullAnswersAreComplete) {
  constexpr int kThreads = 4, kRequests = 40;
  ipp_t *req = gpa_request();
  std::string body = testutil::encode_ipp(req);
  ippDelete(req);
  std::string post = "POST /ipp/print/open-on-pc HTTP/1.1\r\nHost: x\r\n"
                     "Content-Type: application/ipp\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<int> complete{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      int fd = testutil::connect_loopback(server_->port());
      for (int i = 0; i < kRequests && fd >= 0; i++) {
        std::string answer;
        // MSG_NOSIGNAL makes a closed connection show up as a failed send instead of a SIGPIPE
        // that would end the test program. After a failure the thread gives up, and its missing
        // answers leave the total below 160.
        if (send(fd, post.data(), post.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(post.size()) ||
            !read_response(fd, &answer))
          break;
        ipp_t *response = testutil::decode_ipp(answer);
        if (response) {
          ipp_attribute_t *db = ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
          if (db && ippGetCount(db) == 148 && ippFindAttribute(response, "printer-uuid", IPP_TAG_URI))
            complete++;
        }
        ippDelete(response);
      }
      if (fd >= 0) close(fd);
    });
  }
  // The threads use locals of this function by reference, so they must be joined before the total
  // is read and before the function returns.
  for (auto &t : threads) t.join();
  EXPECT_EQ(complete.load(), kThreads * kRequests);
}

}  // namespace
