// The updater's engine against a release folder made by
// scripts/make-release, served on 127.0.0.1: the check's statuses, the
// download with its signature, and what a bad download leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/logged_test.h"
#include "tests/support/release_server.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"
#include "updater/auto-updater.h"
#include "updater/progress-text.h"

using testutil::read_file;
using testutil::write_file;

namespace {

class Recorder : public UpdaterObserver {
 public:
  void setLinkText(const std::string &address) override { link = address; }
  void downloadProgress(const DownloadProgress &p) override { progress.push_back(p); }
  std::string link;
  std::vector<DownloadProgress> progress;
};

class UpdaterRelease : public testutil::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    made_ = &testutil::made_release();
    ASSERT_FALSE(made_->version.empty());
    server_ = std::make_unique<testutil::ReleaseServer>(root_.path());
    testutil::serve_release_in(*made_, root_.path(), server_->address());
    updater_ = std::make_unique<CAutoUpdater>(&recorder_, made_->public_key);
  }
  // The address of a file of the release's version folder.
  std::string address_of(const std::string &name, const std::string &mode = "") const {
    return server_->address() + mode + made_->version + "/" + name;
  }
  std::string release_file(const std::string &name) const { return made_->folder + "/" + made_->version + "/" + name; }
  // Release information of our own, in the served folder.
  void write_info(const std::string &name, const std::string &version, const std::string &setup,
                  const std::string &program) {
    write_file(root_.file(name), "<?xml version=\"1.0\"?><update><release><version>" + version +
                                     "</version><setup>" + setup + "</setup><program>" + program +
                                     "</program><notes>N</notes><date>D</date></release></update>");
  }

  testutil::TempDir temp_;  // the updater's temporary folder
  testutil::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  testutil::TempDir root_;  // what the server serves
  const testutil::MadeRelease *made_ = nullptr;
  std::unique_ptr<testutil::ReleaseServer> server_;
  Recorder recorder_;
  std::unique_ptr<CAutoUpdater> updater_;
};

TEST_F(UpdaterRelease, StatusByVersion) {
  // The made release has the build's version; the current version varies.
  // (Each part below the first three is taken down by one, so none may be 0.)
  int parts[4] = {};
  ASSERT_EQ(sscanf(made_->version.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]), 4);
  ASSERT_TRUE(parts[0] > 0 && parts[1] > 0 && parts[2] > 0) << made_->version;
  auto version = [](int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  };
  struct Case {
    std::string current;
    int status;
  } cases[] = {
      {version(parts[0], parts[1], parts[2] - 1, 9), 8},       // newer by patch
      {version(parts[0], parts[1] - 1, 9, 9), 9},              // newer by minor
      {version(parts[0] - 1, 99, 99, 99), 9},                  // newer by major
      {made_->version, 6},                                     // equal
      {version(parts[0], parts[1], parts[2] + 1, 0), 6},       // older
      {made_->version + ".1", 6},                              // a current version that does not parse
      {"2.8.x", 6},
      {"", 5},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(updater_->checkForUpdate(server_->address(), c.current, "App_Update.xml"), c.status) << c.current;
    EXPECT_EQ(updater_->updateInfo().version, made_->version) << c.current;
  }
  // The release information read, stored in the temporary folder under its name.
  const UpdateInfo &info = updater_->updateInfo();
  EXPECT_EQ(info.setupAddress, address_of("halcyra-setup_" + made_->version + "_amd64.deb"));
  EXPECT_EQ(info.programAddress, address_of("halcyra"));
  EXPECT_EQ(info.notes, "Faster start>Fewer crashes");
  std::string stored = temp_.path() + "/halcyra-" + std::to_string(geteuid()) + "/App_Update.xml";
  EXPECT_EQ(read_file(stored), read_file(root_.file("App_Update.xml")));
  EXPECT_EQ(std::filesystem::status(std::filesystem::path(stored).parent_path()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Release versions of our own: five parts, malformed.
  for (const char *release : {"2.8.3.0.1", "2.8.x.0", "v3"}) {
    write_info("Odd.xml", release, "S", "P");
    EXPECT_EQ(updater_->checkForUpdate(server_->address(), "2.8.2.0", "Odd.xml"), 6) << release;
  }
}

TEST_F(UpdaterRelease, RequestsNameTheAgentAndForceAReload) {
  updater_->checkForUpdate(server_->address(), "1.0", "App_Update.xml");
  std::vector<std::string> heads = server_->heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("GET /App_Update.xml "), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("User-Agent: AutoUpdateAgent\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("Cache-Control: no-cache\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("Pragma: no-cache\r\n"), std::string::npos) << heads[0];
}

TEST_F(UpdaterRelease, APatchWhoseAddressNamesAnInstallerIsASetup) {
  struct Case {
    std::string program;
    int status;
  } cases[] = {
      {"http://h/2.8.4.0/halcyra", 8},
      {"http://h/2.8.4.0/HalcyraSetup.deb", 9},
      {"http://h/INSTALL/halcyra", 9},
      {"http://h/2.8.4.0/安装", 9},
  };
  for (const auto &c : cases) {
    write_info("Patch.xml", "2.8.4.0", "http://h/setup.deb", c.program);
    int status = updater_->checkForUpdate(server_->address(), "2.8.3.0", "Patch.xml");
    EXPECT_EQ(status, 8) << c.program;
    EXPECT_EQ(updater_->applyInstallerTest(status), c.status) << c.program;
  }
  // Only a patch is tested.
  EXPECT_EQ(updater_->applyInstallerTest(6), 6);
}

TEST_F(UpdaterRelease, UnusableOrUnreachableInformation) {
  const std::string unusable = "The release information at " + server_->address() + "Info.xml is broken: ";
  const std::string closed = "127.0.0.1:" + std::to_string(testutil::free_port());
  struct Case {
    const char *what, *body;  // body null: no file
    std::string base;
    int status;
    std::string words;  // what the outcome's words start with
  } cases[] = {
      {"broken XML", "<update><release><version>2.9", server_->address(), 4,
       unusable + "it is not well-formed XML (line 1)."},
      {"an empty file", "", server_->address(), 4, unusable + "the file is empty."},
      {"no release element", "<update/>", server_->address(), 4, unusable},
      {"four elements", "<u><r><v>2.9</v><s>S</s><p>P</p><n>N</n></r></u>", server_->address(), 4, unusable},
      {"an empty element", "<u><r><v>2.9</v><s>S</s><p></p><n>N</n><d>D</d></r></u>", server_->address(), 4,
       unusable},
      {"not found (404)", nullptr, server_->address(), 2,
       "The update server has no release information at " + server_->address() + "Info.xml (HTTP 404)"},
      {"a closed port", nullptr, "http://" + closed + "/", 2,
       "The update server at " + closed + " refused the connection."},
      {"an address that is not http", nullptr, "ftp://127.0.0.1/", 2,
       "ftp://127.0.0.1/Info.xml is not a valid http or https address."},
      {"a cut answer", "<u><r><v>2.9</v><s>S</s><p>P</p><n>N</n><d>D</d></r></u>", server_->address() + "cut/", 4,
       "The connection to the update server at 127.0.0.1:" + std::to_string(server_->port()) +
           " broke off before the whole file came."},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(root_.file("Info.xml"));
    if (c.body) write_file(root_.file("Info.xml"), c.body);
    EXPECT_EQ(updater_->checkForUpdate(c.base, "1.0", "Info.xml"), c.status) << c.what;
    EXPECT_TRUE(updater_->updateInfo().version.empty()) << c.what;
    const std::string words = updater_->checkOutcomeText(c.status, "Halcyra", "1.0");
    EXPECT_EQ(words.rfind(c.words, 0), 0u) << c.what << ": " << words;
  }
  // The words of a check that worked.
  write_file(root_.file("Info.xml"), "<u><r><v>1.0</v><s>S</s><p>P</p><n>N</n><d>D</d></r></u>");
  EXPECT_EQ(updater_->checkForUpdate(server_->address(), "1.0", "Info.xml"), 6);
  EXPECT_EQ(updater_->checkOutcomeText(6, "Halcyra", "1.0"), "Halcyra is up to date (1.0)");
  // A name that is not a plain file name cannot be stored.
  EXPECT_EQ(updater_->checkForUpdate(server_->address(), "1.0", "../App_Update.xml"), 4);
}

TEST_F(UpdaterRelease, InformationBeyondOneMebibyteIsNotStored) {
  constexpr size_t kLimit = 1024 * 1024;
  const std::string info = "<?xml version=\"1.0\"?><update><release><version>2.9.0.0</version><setup>S</setup>"
                           "<program>P</program><notes>N</notes><date>D</date></release></update>";
  // The information followed by a comment, `size` bytes in all.
  auto padded = [&](size_t size) { return info + "<!--" + std::string(size - info.size() - 7, 'x') + "-->"; };
  struct Case {
    const char *what;
    std::string body, mode;
    int status;
  } cases[] = {
      {"exactly the limit", padded(kLimit), "", 9},
      {"a byte more, its length announced", padded(kLimit + 1), "", 4},
      {"a byte more, no length announced", padded(kLimit + 1), "nolength/", 4},
      {"an endless answer", info, "endless/", 4},
  };
  std::string stored = temp_.path() + "/halcyra-" + std::to_string(geteuid()) + "/Big.xml";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(stored);
    write_file(root_.file("Big.xml"), c.body);
    std::string base = server_->address() + c.mode;
    log_text();
    EXPECT_EQ(updater_->checkForUpdate(base, "1.0", "Big.xml"), c.status);
    std::string log = log_text();
    if (c.status == 9) {
      EXPECT_EQ(updater_->updateInfo().version, "2.9.0.0");
      EXPECT_EQ(std::filesystem::file_size(stored), kLimit);
      continue;
    }
    // Refused with its reason, and nothing of it kept.
    EXPECT_NE(log.find("The update information " + base + "Big.xml is larger than 1048576 bytes; it is not used"),
              std::string::npos)
        << log;
    EXPECT_TRUE(updater_->updateInfo().version.empty());
    EXPECT_FALSE(std::filesystem::exists(stored));
  }
  // The endless answer was stopped by the updater, not by the server's bound.
  for (int i = 0; i < 100 && !server_->endless_left(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server_->endless_left());
  EXPECT_LT(server_->endless_sent(), testutil::kEndlessBound);
}

TEST_F(UpdaterRelease, DownloadsAndVerifiesThePatchAndTheSetup) {
  ASSERT_EQ(updater_->checkForUpdate(server_->address(), "1.0", "App_Update.xml"), 9);
  testutil::TempDir program;
  std::string patch = updater_->downloadTarget(8, program.file("halcyra"));
  EXPECT_EQ(patch, program.file("halcyra.new"));
  ASSERT_TRUE(updater_->downloadRelease(updater_->downloadAddress(8), patch)) << updater_->failureText();
  EXPECT_EQ(read_file(patch), read_file(release_file("halcyra")));
  EXPECT_EQ(updater_->failureText(), "");
  // The link shows the setup address whatever is downloaded.
  EXPECT_EQ(recorder_.link, updater_->updateInfo().setupAddress);
  ASSERT_FALSE(recorder_.progress.empty());
  const DownloadProgress &last = recorder_.progress.back();
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(patch));
  EXPECT_EQ(recorder_.progress.front().downloaded, 0);
  EXPECT_EQ(last.downloaded, size);
  EXPECT_EQ(last.total, size);
  EXPECT_EQ(last.percentText, "100%");
  EXPECT_EQ(last.totalText, total_size_text(size));
  // Blocks of at most 10240 bytes.
  for (size_t i = 1; i < recorder_.progress.size(); i++) {
    EXPECT_LE(recorder_.progress[i].downloaded - recorder_.progress[i - 1].downloaded, 10240);
  }
  std::vector<std::string> heads = server_->heads();
  EXPECT_NE(heads.back().find("User-Agent: DownloadEXESession\r\n"), std::string::npos);
  EXPECT_NE(heads.back().find("GET /" + made_->version + "/halcyra.sig "), std::string::npos);

  std::string setup = updater_->downloadTarget(9, program.file("halcyra"));
  EXPECT_EQ(setup, temp_.path() + "/halcyra-" + std::to_string(geteuid()) + "/halcyra-setup_" + made_->version +
                       "_amd64.deb");
  ASSERT_TRUE(updater_->downloadRelease(updater_->downloadAddress(9), setup));
  EXPECT_EQ(read_file(setup), read_file(release_file("halcyra-setup_" + made_->version + "_amd64.deb")));
}

TEST_F(UpdaterRelease, DownloadWithoutALength) {
  // The signature is found beside the file at the same address.
  std::filesystem::create_directories(root_.file("nolength"));
  testutil::TempDir program;
  std::string target = program.file("halcyra.new");
  ASSERT_TRUE(updater_->downloadRelease(address_of("halcyra", "nolength/"), target))
      << updater_->failureText();
  EXPECT_EQ(read_file(target), read_file(release_file("halcyra")));
  ASSERT_FALSE(recorder_.progress.empty());
  EXPECT_EQ(recorder_.progress.back().total, 0);
  EXPECT_EQ(recorder_.progress.back().percentText, "--%");
  EXPECT_EQ(recorder_.progress.back().totalText, "/--MB)");
}

TEST_F(UpdaterRelease, ACutDownloadFailsAndKeepsWhatCame) {
  testutil::TempDir program;
  std::string target = program.file("halcyra.new");
  EXPECT_FALSE(updater_->downloadRelease(address_of("halcyra", "cut/"), target));
  ASSERT_TRUE(std::filesystem::exists(target));
  uintmax_t full = std::filesystem::file_size(release_file("halcyra"));
  EXPECT_EQ(std::filesystem::file_size(target), full / 2);
  // The signature was never asked for, and a partial file is never installed.
  for (const auto &head : server_->heads()) EXPECT_EQ(head.find(".sig "), std::string::npos) << head;
  EXPECT_FALSE(updater_->installAndRelaunch(8, program.file("halcyra")).ok);
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(program.file("halcyra")));
}

TEST_F(UpdaterRelease, AnUnverifiedDownloadIsDeleted) {
  std::string program_file = release_file("halcyra");
  std::string good = read_file(program_file + ".sig");
  std::string flipped = good;
  flipped[0] ^= 1;
  struct Case {
    const char *what;
    const char *signature;  // null: none
    std::string bytes;
  } cases[] = {
      {"no signature", nullptr, ""},
      {"a bad signature", "x", flipped},
      {"another key's signature", "x", testutil::sign_file(made_->other_key, program_file)},
      {"a signature cut short", "x", good.substr(0, 32)},
  };
  std::filesystem::create_directories(root_.file("bad"));
  std::filesystem::copy_file(program_file, root_.file("bad/halcyra"));
  testutil::TempDir program;
  std::string target = program.file("halcyra.new");
  for (const auto &c : cases) {
    std::filesystem::remove(root_.file("bad/halcyra.sig"));
    if (c.signature) write_file(root_.file("bad/halcyra.sig"), c.bytes);
    EXPECT_FALSE(updater_->downloadRelease(server_->address() + "bad/halcyra", target)) << c.what;
    EXPECT_EQ(updater_->failureText(), c.signature ? "The download's signature is not valid; nothing was installed"
                                                   : "The download has no signature; nothing was installed")
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    EXPECT_FALSE(updater_->installAndRelaunch(8, program.file("halcyra")).ok) << c.what;
  }
  // The good signature passes, so the cases above failed for their signature.
  write_file(root_.file("bad/halcyra.sig"), good);
  EXPECT_TRUE(updater_->downloadRelease(server_->address() + "bad/halcyra", target));
  // An updater that trusts another key refuses the publisher's release.
  CAutoUpdater other(&recorder_, made_->other_public);
  EXPECT_FALSE(other.downloadRelease(server_->address() + "bad/halcyra", target));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(UpdaterRelease, DownloadErrorsSayWhatFailed) {
  testutil::TempDir program;
  const std::string server = "127.0.0.1:" + std::to_string(server_->port());
  const std::string closed = "127.0.0.1:" + std::to_string(testutil::free_port());
  // A small file, so that its first half comes at once and well within the
  // stall time: what stalls is the body, not the answer.
  std::filesystem::create_directories(root_.file("small"));
  write_file(root_.file("small/halcyra"), std::string(1000, 'x'));
  const std::string stalled = server_->address() + "stall/small/halcyra";
  struct Case {
    std::string address, target, words;  // the words the failure starts with
    int stall = 60;                       // seconds without a byte before a transfer is cut
  } cases[] = {
      {server_->address() + "missing", program.file("a.new"),
       "The release was not found on the update server at " + server + " (HTTP 404)."},
      {"http://" + closed + "/halcyra", program.file("a.new"),
       "The update server at " + closed + " refused the connection."},
      {"ftp://127.0.0.1/halcyra", program.file("a.new"), "The download address is not valid: ftp://127.0.0.1/halcyra"},
      {"http://[127.0.0.1/halcyra", program.file("a.new"),
       "The download address is not valid: http://[127.0.0.1/halcyra"},
      {address_of("halcyra"), program.file("no/such/folder/a.new"),
       "The download could not be saved at " + program.file("no/such/folder/a.new") + ": No such file or directory"},
      {address_of("halcyra", "cut/"), program.file("cut.new"),
       "The connection to the update server at " + server + " broke off before the whole file came."},
      {stalled, program.file("stall.new"),
       "The update server at " + server + " stopped sending: nothing came for 5 seconds.", 5},
      {address_of("halcyra"), "", "The download could not be saved: there is no place for it on this computer"},
  };
  for (const auto &c : cases) {
    updater_->setStallSeconds(c.stall);
    EXPECT_FALSE(updater_->downloadRelease(c.address, c.target)) << c.address;
    EXPECT_EQ(updater_->failureText().rfind(c.words, 0), 0u) << updater_->failureText();
    // What came of a transfer that broke off stays.
    if (c.address != address_of("halcyra", "cut/") && c.address != stalled) {
      EXPECT_FALSE(std::filesystem::exists(c.target)) << c.address;
    }
  }
  // A download that works clears the words.
  EXPECT_TRUE(updater_->downloadRelease(address_of("halcyra"), program.file("a.new")));
  EXPECT_EQ(updater_->failureText(), "");
}

}  // namespace
