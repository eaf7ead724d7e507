// The server's certificate: made once for the host's names, kept while it
// fits, made again when the host name changes, it expires or its files are
// damaged; the key readable by its owner alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>

#include <openssl/ssl.h>

#include "ippserver/ippserver.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_util.h"

using testutil::read_file;
using testutil::run;
using testutil::write_file;

namespace {

// Checks that tls_certificate_ensure keeps a certificate and key that fit and replaces them when
// they do not, and that server_use_tls turns TLS on from their folder and stays plain without one.
// The time is passed in as an argument, so expiry is tested by handing over a later time instead
// of waiting. The openssl program reads the certificates, as a judge apart from the code under
// test.
constexpr time_t kDay = 24 * 3600;

class TlsCertificate : public testutil::LoggedTest {
 protected:
  std::string folder() const { return dir_.file("tls"); }
  std::string cert() const { return read_file(folder() + "/server.crt"); }
  std::string key() const { return read_file(folder() + "/server.key"); }
  std::string text() const {
    return run({"openssl", "x509", "-noout", "-text", "-in", folder() + "/server.crt"}).out;
  }
  mode_t key_mode() const {
    // Zeroed, so a missing key file gives mode 0 and fails the comparison with 0600.
    struct stat info {};
    stat((folder() + "/server.key").c_str(), &info);
    return info.st_mode & 07777;
  }
  const time_t now_ = time(nullptr);
};

TEST_F(TlsCertificate, IsMadeForTheHostAndKeptWhileItFits) {
  ASSERT_TRUE(tls_certificate_ensure(folder(), "Desk", now_));
  EXPECT_EQ(key_mode(), 0600u);
  const std::string made = text();
  for (const char *part : {"DNS:desk.local", "DNS:desk", "DNS:localhost", "IP Address:127.0.0.1",
                           "IP Address:0:0:0:0:0:0:0:1", "CN = desk.local", "ecdsa-with-SHA256",
                           "prime256v1", "CA:FALSE", "TLS Web Server Authentication"})
    EXPECT_NE(made.find(part), std::string::npos) << part << "\n" << made;
  // A lifetime of a year.
  auto r = run({"openssl", "x509", "-noout", "-checkend", std::to_string(364 * kDay), "-in",
                folder() + "/server.crt"});
  // -checkend exits with 0 when the certificate is still valid after that many seconds; success
  // for 364 days and failure for 366 bracket the year.
  EXPECT_EQ(r.status, 0) << r.out;
  r = run({"openssl", "x509", "-noout", "-checkend", std::to_string(366 * kDay), "-in", folder() + "/server.crt"});
  EXPECT_NE(r.status, 0) << r.out;

  // The next starts keep it, byte for byte.
  const std::string crt = cert(), k = key();
  // After 300 days about 65 of the year are left, more than the 30 at which it is made again.
  // Asking for "desk" after "Desk" shows that case does not matter.
  for (time_t later : {now_, now_ + 300 * kDay}) {
    ASSERT_TRUE(tls_certificate_ensure(folder(), "desk", later));
    EXPECT_EQ(cert(), crt);
    EXPECT_EQ(key(), k);
  }
}

TEST_F(TlsCertificate, IsMadeAgainWhenItNoLongerFits) {
  struct Case {
    const char *name;
    std::function<void(const std::string &folder)> damage;
    const char *host;
    time_t at;  // days from now
  };
  // 340 days leave about 25 of the year, inside the 30-day margin; 400 is past the end. A null
  // damage leaves the files whole, so only the host or the time differs.
  const Case cases[] = {
      {"another host name", nullptr, "laptop", 0},
      {"expired", nullptr, "desk", 400},
      {"expiring within 30 days", nullptr, "desk", 340},
      {"a damaged certificate", [](const std::string &f) { write_file(f + "/server.crt", "-----BEGIN"); }, "desk", 0},
      {"a key that is not the certificate's",
       [](const std::string &f) {
         run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
              f + "/server.key"});
       },
       "desk", 0},
      {"no key", [](const std::string &f) { std::remove((f + "/server.key").c_str()); }, "desk", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tls_certificate_ensure(folder(), "desk", now_));
    const std::string before = cert();
    if (c.damage) c.damage(folder());
    const time_t at = now_ + c.at * kDay;
    ASSERT_TRUE(tls_certificate_ensure(folder(), c.host, at));
    EXPECT_NE(cert(), before);
    EXPECT_EQ(key_mode(), 0600u);
    EXPECT_NE(text().find(std::string("DNS:") + c.host + ".local"), std::string::npos);
    // The new one fits: it is kept from now on.
    const std::string made = cert();
    ASSERT_TRUE(tls_certificate_ensure(folder(), c.host, at));
    EXPECT_EQ(cert(), made);
    EXPECT_NE(log_text().find(std::string("A new certificate is made for ") + c.host + ".local"), std::string::npos);
    // Makes the next round start with a new certificate for "desk"; otherwise it would meet the
    // one this round made, perhaps for another host or a time 400 days ahead.
    std::remove((folder() + "/server.crt").c_str());
  }
}

// Without a certificate, nothing claims TLS.
TEST_F(TlsCertificate, WithoutOneTheServerStaysPlain) {
  // A path below a regular file cannot be created, even by root, so making the certificate is
  // bound to fail.
  write_file(dir_.file("file"), "not a folder");
  EXPECT_FALSE(tls_certificate_ensure(dir_.file("file/tls"), "desk", now_));
  server_record server;
  EXPECT_FALSE(server_use_tls(&server, dir_.file("missing")));
  EXPECT_FALSE(server_tls_on(&server));
  EXPECT_NE(log_text().find("Encryption is off: the certificate"), std::string::npos);
  ASSERT_TRUE(tls_certificate_ensure(folder(), "desk", now_));
  EXPECT_TRUE(server_use_tls(&server, folder()));
  EXPECT_TRUE(server_tls_on(&server));
  // The test releases the context that server_use_tls left in the record.
  SSL_CTX_free(server.tls);
}

}  // namespace
