// The updater's pure rules: the progress texts, the server a failure
// names, the version comparison, the release information read by position,
// the command line and the signature check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/release_server.h"
#include "tests/support/test_util.h"
#include "updater/command-line.h"
#include "updater/http-client.h"
#include "updater/progress-text.h"
#include "updater/signature.h"
#include "updater/update-info.h"

using testutil::TempDir;

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * 1024;

TEST(UpdaterTexts, SpeedInKilobytesThenMegabytes) {
  struct Case {
    int64_t bytes, ms;
    const char *text;
  } cases[] = {
      {512 * KB, 1000, "512.00KB/s"},
      {2048 * KB, 1000, "2.00MB/s"},
      {1023 * KB, 1000, "1023.00KB/s"},
      {1024 * KB, 1000, "1.00MB/s"},
      {1024 * KB, 1500, "682.67KB/s"},
      {KB + 1023, 1000, "1.00KB/s"},  // whole kilobytes only
      {1000, 1000, "0.00KB/s"},
      {5000, 0, "0KB/s"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(speed_text(c.bytes, c.ms), c.text) << c.bytes << " bytes in " << c.ms << " ms";
  }
}

TEST(UpdaterTexts, RemainingTimeInTwoDigitFields) {
  // At 1000 bytes a millisecond, a million bytes take a second.
  struct Case {
    int64_t bytes, ms, total, downloaded;
    const char *text;
  } cases[] = {
      {1000, 1, 75'000'000, 0, "01 minutes 15 seconds"},
      {1000, 1, (3 * 3600 + 5) * 1'000'000LL + 10, 10, "03 hours 00 minutes 05 seconds"},
      {1000, 1, 9'000'000, 0, "09 seconds"},
      {1000, 1, 3600 * 1'000'000LL, 0, "01 hours 00 minutes 00 seconds"},
      {1000, 1, 240 * 3600 * 1'000'000LL, 0, "240 hours 00 minutes 00 seconds"},
      {1000, 1, 241 * 3600 * 1'000'000LL, 0, "-- --"},  // beyond 240 hours
      {1000, 1, 999'999, 0, ""},                          // under a second left
      {1000, 1, 5'000'000, 5'000'000, ""},                // nothing left
      {999, 1000, 5'000'000, 0, "-- --"},                 // under a byte a millisecond
      {1000, 0, 5'000'000, 0, "-- --"},                   // no time has passed
      {1000, 1, 0, 4'000'000, "-- --"},                   // no length from the server
  };
  for (const auto &c : cases) {
    EXPECT_EQ(remaining_time_text(c.bytes, c.ms, c.total, c.downloaded), c.text)
        << c.total - c.downloaded << " bytes left at " << c.bytes << "/" << c.ms;
  }
}

TEST(UpdaterTexts, SizesAndPercentage) {
  EXPECT_EQ(downloaded_size_text(3 * MB / 2), "(1.50MB");
  EXPECT_EQ(total_size_text(3 * MB), "/3.00MB)");
  EXPECT_EQ(percent_text(3 * MB / 2, 3 * MB), "50%");
  EXPECT_EQ(percent_text(3 * MB - 1, 3 * MB), "99%");  // truncated, not rounded
  EXPECT_EQ(percent_text(3 * MB, 3 * MB), "100%");
  EXPECT_EQ(total_size_text(0), "/--MB)");
  EXPECT_EQ(percent_text(5 * MB, 0), "--%");
}

TEST(UpdaterTexts, TheServerAFailureNames) {
  struct Case {
    const char *address, *server;
  } cases[] = {
      {"http://127.0.0.1:8080/releases/App_Update.xml", "127.0.0.1:8080"},
      {"https://example.com/releases/", "example.com"},   // no port given, none named
      {"http://user:secret@example.com:81/", "example.com:81"},  // no user information
      {"http://[::1]:631/x", "[::1]:631"},
      {"example.com:8080/releases/", "example.com:8080"},  // no scheme: http, as libcurl takes it
      {"not an address", "not an address"},
  };
  for (const auto &c : cases) EXPECT_EQ(http_server_name(c.address), c.server) << c.address;
}

TEST(UpdaterVersions, CompareTable) {
  struct Case {
    const char *release, *current;
    int result;
  } cases[] = {
      {"2.8.4.0", "2.8.3.0", 1},   {"2.8.3.1", "2.8.3.0", 1},  {"2.9.0.0", "2.8.3.0", 2},
      {"3.0.0.0", "2.8.3.0", 2},   {"3.0", "2.8.3.0", 2},      {"2.8.3.0", "2.8.3.0", 0},
      {"2.8.3", "2.8.3.0", 0},     {"2.8.2.9", "2.8.3.0", -1}, {"1.9.9.9", "2.8.3.0", -1},
      {"2.8.3.0", "2.10.0.0", -1}, {"2.10.0.0", "2.9.0.0", 2}, {"2.8.3.0.1", "2.8.3.0", -2},
      {"2.8.x.0", "2.8.3.0", -2},  {"", "2.8.3.0", -2},        {"2..3", "2.8.3.0", -2},
      {"2.8.3.", "2.8.3.0", -2},   {" 2.8.4", "2.8.3.0", -2},  {"-2.8.4", "2.8.3.0", -2},
      {"2.8.4.0", "2.8.3.0.1", -2}, {"2.8.4.0", "", -2},
      {"99999999999999999999", "2.8", -2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compare_versions(c.release, c.current), c.result) << c.release << " against " << c.current;
  }
}

TEST(UpdaterReleaseInfo, ReadByPositionNotByName) {
  TempDir dir;
  struct Case {
    const char *xml;
    bool ok;
    const char *version = "", *program = "", *notes = "";
  } cases[] = {
      {"<a><b><c>2.8.4.0</c><d>S</d><e>P</e><f>N1&gt;N2</f><g>R</g></b></a>", true, "2.8.4.0", "P", "N1>N2"},
      // comments and other nodes between the elements do not count
      {"<?xml version=\"1.0\"?><!-- x --><a><!-- y --><b><c>1</c>text<d>S</d><e>P</e><f>N</f><g>R</g><h>X</h></b>"
       "<b2/></a>",
       true, "1", "P", "N"},
      {"<a><b><c><![CDATA[2.9]]></c><d>S</d><e>P</e><f>N</f><g>R</g></b></a>", true, "2.9", "P", "N"},
      {"<a><b><c>2.8.4.0</c><d>S</d><e>P</e><f>N</f></b></a>", false, "", "", ""},          // four elements
      {"<a><b><c>2.8.4.0</c><d>S</d><e></e><f>N</f><g>R</g></b></a>", false, "", "", ""},   // one without text
      {"<a><b><c>2.8.4.0</c><d>S</d><e><x>P</x></e><f>N</f><g>R</g></b></a>", false, "", "", ""},  // an element, not a text
      {"<a></a>", false, "", "", ""},                                                     // no release element
      {"<a><b><c>2.8.4.0</c><d>S</d>", false, "", "", ""},                                // cut short
      {"not xml at all", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto &c : cases) {
    std::string path = dir.file("App_Update.xml");
    testutil::write_file(path, c.xml);
    UpdateInfo info;
    info.version = "left over";
    std::string error;
    EXPECT_EQ(read_update_info(path, &info, &error), c.ok) << c.xml << ": " << error;
    if (c.ok) {
      EXPECT_EQ(info.version, c.version);
      EXPECT_EQ(info.setupAddress, "S");
      EXPECT_EQ(info.programAddress, c.program);
      EXPECT_EQ(info.notes, c.notes);
      EXPECT_EQ(info.reserved, "R");
    } else {
      EXPECT_FALSE(error.empty()) << c.xml;
      EXPECT_TRUE(info.version.empty() && info.setupAddress.empty() && info.programAddress.empty() &&
                  info.notes.empty() && info.reserved.empty())
          << c.xml;
    }
  }
  // ">" starts a line and is not shown; one before any text starts none.
  for (const auto &[notes, shown] : std::vector<std::pair<std::string, std::string>>{
           {"Faster start>Fewer crashes", "Faster start\nFewer crashes"},
           {">Faster start>Fewer crashes>", "Faster start\nFewer crashes\n"},
           {"a>>b", "a\n\nb"},
           {"No notes", "No notes"},
       })
    EXPECT_EQ(release_notes_for_display(notes), shown) << notes;
}

TEST(UpdaterCommandLine, ValuesModeAndParameterError) {
  using Args = std::vector<std::string>;
  UpdaterArguments a;
  EXPECT_FALSE(parse_updater_arguments(Args{"2.8.3.0", "/opt/halcyra/halcyra", "http://x/", "App_Update.xml"}, &a));
  EXPECT_FALSE(parse_updater_arguments(Args{}, &a));

  ASSERT_TRUE(parse_updater_arguments(
      Args{"2.8.3.0", "\"/opt/hal cyra/halcyra\"", "http://x/", "App_Update.xml", "\"Halcyra\""}, &a));
  EXPECT_EQ(a.programPath, "/opt/hal cyra/halcyra");
  EXPECT_EQ(a.productName, "Halcyra");
  EXPECT_EQ(a.mode, 0);  // a missing mode is automatic
  EXPECT_FALSE(a.elevatedRestart);

  struct Case {
    const char *mode;
    int parsed;
  } modes[] = {{"1", 1}, {"0", 0}, {"2", 2}, {"1x", 1}, {"x", 0}, {"--elevated-restart", 0}};
  for (const auto &m : modes) {
    ASSERT_TRUE(parse_updater_arguments(Args{"2.8.3.0", "/p", "http://x/", "App_Update.xml", "H", m.mode}, &a));
    EXPECT_EQ(a.mode, m.parsed) << m.mode;
  }
  ASSERT_TRUE(parse_updater_arguments(Args{"2.8", "/p", "http://x/", "f", "H", "1", "--elevated-restart"}, &a));
  EXPECT_TRUE(a.elevatedRestart);
  EXPECT_EQ(elevated_arguments(a), (Args{"2.8", "/p", "http://x/", "f", "H", "1", "--elevated-restart"}));
  EXPECT_TRUE(has_elevated_restart(Args{"--elevated-restart", "a"}));
}

// The signature check on its own, with keys made for the test.
TEST(UpdaterSignature, OnlyThePublishersSignatureOfTheSameBytes) {
  TempDir dir;
  std::string key = dir.file("key.pem"), other = dir.file("other.pem");
  ASSERT_EQ(testutil::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).status, 0);
  ASSERT_EQ(testutil::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", other}).status, 0);
  std::string public_key =
      testutil::run({std::string(HALCYRA_SOURCE_DIR) + "/scripts/make-release", "--public-key", key}).out;
  public_key.pop_back();
  ASSERT_EQ(public_key.size(), 44u);

  std::string file = dir.file("halcyra.new"), small = dir.file("small");
  testutil::write_file(file, std::string(100000, 'x') + "program");
  testutil::write_file(small, "x");
  std::string good = testutil::sign_file(key, file);
  std::string good_small = testutil::sign_file(key, small);
  std::string flipped = good;
  flipped[10] ^= 1;
  struct Case {
    const char *what;
    std::string path, signature, key;
    bool valid;
  } cases[] = {
      {"the publisher's", file, good, public_key, true},
      {"of a one-byte file", small, good_small, public_key, true},
      {"another key's", file, testutil::sign_file(other, file), public_key, false},
      {"of another file", small, good, public_key, false},
      {"with a bit changed", file, flipped, public_key, false},
      {"cut short", file, good.substr(0, 63), public_key, false},
      {"with a byte more", file, good + "x", public_key, false},
      {"none", file, "", public_key, false},
      {"without a key built in", file, good, "", false},
      {"with a key that is no base64", file, good, std::string(43, '!') + "=", false},
      {"of a missing file", dir.file("missing"), good, public_key, false},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(verify_file_signature(c.path, c.signature, c.key, &error), c.valid) << c.what;
    EXPECT_EQ(error.empty(), c.valid) << c.what << ": " << error;
  }
}

}  // namespace
