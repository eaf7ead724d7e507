// Encryption on the server's one port: ipps:// and ipp:// side by side,
// plain connections that switch to TLS ("Upgrade: TLS/1.2"), the URIs each
// kind of connection is answered with, the DNS-SD records, and connections
// that open with a broken or unfinished handshake.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run;
using testutil::run_ipptool;
using testutil::TempDir;
using testutil::TestServer;
using testutil::write_file;

namespace {

std::string jobEvent(const char *what, job_record *job) { return std::string(what) + " " + job->format; }

const char kHead[] =
    " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
    " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
    " ATTR name requesting-user-name tester\n";

// The printer's URIs, a PDF printed, and the URIs of its job, all in the
// scheme `scheme` of the connection.
std::string print_session(const std::string &scheme, bool tls_on) {
  std::string uris = tls_on ? " EXPECT printer-uri-supported COUNT 2\n"
                              " EXPECT uri-security-supported COUNT 2 WITH-VALUE tls\n"
                              " EXPECT uri-authentication-supported COUNT 2 WITH-ALL-VALUES none\n"
                            : " EXPECT printer-uri-supported COUNT 1 WITH-VALUE \"/^ipp:/\"\n"
                              " EXPECT uri-security-supported COUNT 1 WITH-VALUE none\n"
                              " EXPECT uri-authentication-supported COUNT 1 WITH-VALUE none\n";
  const std::string is_ours = "WITH-VALUE \"/^" + scheme + "://[^/]+/ipp/print/save-in-folder/";
  return "{\n NAME \"attributes\"\n OPERATION Get-Printer-Attributes\n" + std::string(kHead) +
         " STATUS successful-ok\n" + uris + "}\n"
         "{\n NAME \"print\"\n OPERATION Print-Job\n" + kHead +
         " ATTR mimeMediaType document-format application/pdf\n FILE $filename\n"
         " STATUS successful-ok\n EXPECT job-id\n EXPECT job-uri " + is_ours + "\"\n}\n"
         "{\n NAME \"job\"\n OPERATION Get-Job-Attributes\n" + kHead +
         " ATTR integer job-id $job-id\n STATUS successful-ok\n"
         " EXPECT job-uri " + is_ours + "\"\n EXPECT job-printer-uri " + is_ours + "\"\n}\n";
}

// The bytes a connection gets before the server closes it, or until
// `wait_ms` pass without any.
std::string read_until_close(int fd, int wait_ms, bool *closed) {
  std::string got;
  *closed = false;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return got;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

class ServerTls : public ::testing::Test {
 protected:
  void start(bool tls) {
    server_ = std::make_unique<TestServer>(testutil::kDefaultFormats, HALCYRA_FAKE_DNSSD, tls);
    ASSERT_NE(server_->server(), nullptr);
    testutil::report_to_stand_in_host(*server_, &events_);
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    ASSERT_TRUE(server_->add_printer("Open on PC", "open-on-pc", 0, 0));
  }
  std::string uri(bool secure) const { return server_->uri("ipp/print/save-in-folder", secure); }

  TempDir docs_;
  testutil::HostEventLog events_{jobEvent};  // outlives the server
  std::unique_ptr<TestServer> server_;
};

// ipptool -E on an ipp:// URI asks for the switch with "OPTIONS *" on a
// plain connection, then prints over it.
TEST_F(ServerTls, OnePortServesIppsAndIppEachWithItsOwnUris) {
  start(true);
  const std::string pdf = docs_.file("doc.pdf");
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"}).status, 0);
  struct Way {
    const char *name;
    bool secure;              // an ipps:// URI
    const char *encryption;   // ipptool's option for it, or null
    const char *scheme;       // of the URIs in the answers
  };
  const Way ways[] = {
      {"ipps", true, nullptr, "ipps"},
      {"ipp", false, nullptr, "ipp"},
      {"ipp switched to TLS", false, "-E", "ipps"},
      {"ipps again", true, nullptr, "ipps"},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> args = {"-f", pdf};
    if (way.encryption) args.push_back(way.encryption);
    auto r = run_ipptool(uri(way.secure), print_session(way.scheme, true), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(events_.take().size(), 8u);  // four jobs, each "will" and "receive"
  const std::string log = server_->log_text();
  EXPECT_NE(log.find("TLS with 127.0.0.1: TLSv1.3"), std::string::npos);
  EXPECT_NE(log.find("127.0.0.1 asks to switch to TLS"), std::string::npos) << log;
}

// One HTTP head from a plain connection, read a byte at a time so that
// nothing after it (the server's handshake) is taken; "" when none comes.
std::string read_plain_head(int fd) {
  std::string head;
  char c;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n")) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1) return head;
    head += c;
  }
  return head;
}

// What comes over the TLS connection until `wait_ms` pass without bytes
// or it closes.
std::string read_tls(SSL *tls, int fd, int wait_ms) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (SSL_pending(tls) == 0 && poll(&p, 1, wait_ms) <= 0) return got;
    int n = SSL_read(tls, buf, sizeof(buf));
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// A plain connection's request with "Upgrade" in its Connection field:
// when the server takes it, the request is read whole in plain HTTP
// (after "100 Continue" when asked for), then "101 Switching Protocols",
// the handshake and the request's answer over TLS; otherwise the plain
// answers of before.
TEST_F(ServerTls, PlainRequestsSwitchToTlsWhenTheyAskForAVersionWeSpeak) {
  start(true);
  server_->server()->head_timeout_ms = 1000;
  const std::string pdf = docs_.file("doc.pdf");
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"}).status, 0);
  ipp_t *job = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(job, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri(false).c_str());
  ippAddString(job, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  ippAddString(job, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  const std::string print = testutil::encode_ipp(job) + read_file(pdf);
  ippDelete(job);
  const std::string tls12 = "Connection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\n";

  struct Case {
    const char *name;
    std::string request;      // sent in plain HTTP
    const char *plain;        // how the first plain answer begins
    bool switches;            // "101 Switching Protocols" comes
    const char *secure;       // how the answer over TLS begins; null: the client sends no handshake
  };
  const Case cases[] = {
      {"a print job with its document, after 100 Continue",
       "POST /ipp/print/save-in-folder HTTP/1.1\r\nHost: x\r\n" + tls12 +
           "Content-Type: application/ipp\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(print.size()) + "\r\n\r\n" + print,
       "HTTP/1.1 100 Continue\r\n", true, "HTTP/1.1 200 OK\r\n"},
      {"TLS 1.3 among other upgrades",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, upgrade\r\nUpgrade: h2c, tls/1.3\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\n", true, "HTTP/1.1 200 OK\r\n"},
      {"no version we speak",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: TLS/1.0, TLS/1.2x\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\n", false, nullptr},
      {"an HTTP/1.0 request", "GET / HTTP/1.0\r\nHost: x\r\n" + tls12 + "\r\n",
       "HTTP/1.0 501 Not Implemented\r\n", false, nullptr},
      {"bytes after the request",
       "GET / HTTP/1.1\r\nHost: x\r\n" + tls12 + "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", false, nullptr},
      {"no handshake after the switch", "OPTIONS * HTTP/1.1\r\nHost: x\r\n" + tls12 + "\r\n",
       "HTTP/1.1 101 Switching Protocols\r\n", true, nullptr},
  };
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = testutil::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
    std::string head = read_plain_head(fd);
    EXPECT_EQ(head.rfind(c.plain, 0), 0u) << head;
    if (head.rfind("HTTP/1.1 100 ", 0) == 0) head = read_plain_head(fd);
    const bool switched = head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0;
    EXPECT_EQ(switched, c.switches) << head;
    if (switched) {
      EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
      EXPECT_NE(head.find("\r\nUpgrade: TLS/1.2,HTTP/1.1\r\n"), std::string::npos) << head;
    }
    if (switched && c.secure) {
      SSL *tls = SSL_new(ctx);
      SSL_set_fd(tls, fd);
      ASSERT_EQ(SSL_connect(tls), 1);
      std::string answer = read_tls(tls, fd, 1000);
      EXPECT_EQ(answer.rfind(c.secure, 0), 0u) << answer;
      size_t body = answer.find("\r\n\r\n");
      if (answer.find("application/ipp") != std::string::npos && body != std::string::npos) {
        ipp_t *response = testutil::decode_ipp(answer.substr(body + 4));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
        const char *job_uri = ippGetString(ippFindAttribute(response, "job-uri", IPP_TAG_URI), 0, nullptr);
        EXPECT_EQ(std::string(job_uri ? job_uri : "").rfind("ipps://", 0), 0u) << (job_uri ? job_uri : "");
        ippDelete(response);
      }
      // The connection goes on in TLS.
      const std::string next = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_EQ(SSL_write(tls, next.data(), static_cast<int>(next.size())), static_cast<int>(next.size()));
      answer = read_tls(tls, fd, 1000);
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      SSL_free(tls);
    } else if (switched) {
      // Plain bytes where the handshake should be end the connection.
      const std::string again = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
      send(fd, again.data(), again.size(), MSG_NOSIGNAL);
      bool closed = false;
      EXPECT_EQ(read_until_close(fd, 5000, &closed).rfind("HTTP/", 0), std::string::npos);
      EXPECT_TRUE(closed);
    }
    close(fd);
  }
  SSL_CTX_free(ctx);
  EXPECT_EQ(events_.take().size(), 2u);  // the one job, "will" and "receive"
  const std::string log = server_->log_text();
  EXPECT_NE(log.find("No switch to TLS: bytes came after the request"), std::string::npos) << log;
  EXPECT_NE(log.find("TLS handshake with 127.0.0.1 failed"), std::string::npos) << log;
}

// A connection that opens with a handshake record but never finishes it
// holds its slot no longer than a request head may take; a broken one is
// closed at once; a first byte that is not a handshake takes the plain
// path.  Meanwhile the server answers others.
TEST_F(ServerTls, UnfinishedOrBrokenHandshakesLetGoOfTheirSlot) {
  start(true);
  server_->server()->head_timeout_ms = 1000;
  struct Case {
    const char *name;
    std::string bytes;
    const char *answer;  // how the answer begins; "" for none at all, null for anything but HTTP
    bool closes;         // the server closes the connection
  };
  const Case cases[] = {
      {"a record header alone", std::string("\x16\x03\x01\x00\x80", 5), "", true},
      {"a handshake that is no handshake", std::string("\x16\x03\x01\x00\x05hello", 10), nullptr, true},
      {"a garbage first byte", std::string("\x00GET / HTTP/1.1\r\nHost: x\r\n\r\n", 29), "HTTP/1.1 400", true},
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = testutil::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    // Others are served while this one is open.
    std::string other = testutil::raw_exchange(server_->port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(other.rfind("HTTP/1.1 200", 0), 0u) << other;
    bool closed = false;
    std::string got = read_until_close(fd, c.closes ? 5000 : 1000, &closed);
    close(fd);
    EXPECT_EQ(closed, c.closes);
    if (!c.answer)
      EXPECT_NE(got.rfind("HTTP/", 0), 0u) << got;
    else if (!*c.answer)
      EXPECT_EQ(got, "");
    else
      EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
  }
  for (int i = 0; i < 100 && server_->server()->connections > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_->server()->connections, 0);
  const std::string log = server_->log_text();
  EXPECT_NE(log.find("TLS handshake with 127.0.0.1 failed: timed out"), std::string::npos);
}

// The DNS-SD records and the attributes claim TLS exactly while the port
// speaks it; with it off, a handshake is refused and plain HTTP goes on.
TEST_F(ServerTls, RecordsClaimTlsOnlyWhileThePortSpeaksIt) {
  const std::string pdf = docs_.file("doc.pdf");
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"}).status, 0);
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "on" : "off");
    start(tls);
    const std::string dump = testutil::fake_dnssd_dump();
    for (const char *name : {"Save in Folder\t", "Open on PC\t"}) {
      size_t plain = dump.find(std::string(name) + "_ipp._tcp,_universal\t");
      size_t secure = dump.find(std::string(name) + "_ipps._tcp,_universal\t");
      ASSERT_NE(plain, std::string::npos) << dump;
      std::string plain_line = dump.substr(plain, dump.find('\n', plain) - plain);
      EXPECT_EQ(plain_line.find("\tTLS=1.2\t") != std::string::npos, tls) << plain_line;
      if (!tls) {
        EXPECT_EQ(secure, std::string::npos) << dump;
        continue;
      }
      ASSERT_NE(secure, std::string::npos) << dump;
      std::string secure_line = dump.substr(secure, dump.find('\n', secure) - secure);
      // The same port and TXT record.
      EXPECT_EQ(secure_line.substr(secure_line.find("._tcp,_universal\t")),
                plain_line.substr(plain_line.find("._tcp,_universal\t")));
    }
    auto r = run_ipptool(uri(false), print_session("ipp", tls), {"-f", pdf});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (!tls) {
      r = run_ipptool(uri(true), print_session("ipps", false), {"-f", pdf});
      EXPECT_NE(r.status, 0) << r.out << r.err;
      EXPECT_NE(server_->log_text().find("A TLS handshake from 127.0.0.1 is refused: encryption is off"),
                std::string::npos);
    }
    server_->stop();
    EXPECT_EQ(testutil::fake_dnssd_dump(), "");  // both records go with the printers
    server_.reset();
  }
}

}  // namespace
