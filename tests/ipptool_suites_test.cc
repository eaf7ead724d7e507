// CUPS's own conformance suites (ipptool's ipp-1.1.test, ipp-2.0.test and
// ipp-everywhere.test) run against a Save in Folder printer of a real
// server, once with each kind of document a phone sends: a PDF, a JPEG and
// an Apple raster document.  Every test passes or is skipped by the suite
// itself for an optional feature the printer does not advertise; its PWG
// raster print tests run, at every resolution and type the printer offers,
// with samples from our own writer.
//
// Our copy of the IPP Everywhere suite asks for less than CUPS's in one
// place, where the only answer that would pass is untrue (kEverywhereEdits):
// the printer applies no "overrides", and a printer that keeps no supplies
// (Save in Folder) has no printer-supply values to list, nor a page about
// them (printer-supply-info-uri); IPP has no empty attribute, and the
// suite takes no out-of-band value for them.  Those
// attributes stay checked, type and count, wherever a printer has them.
// Our copy of ipp-1.1.test asks a printer that takes Print-URI for the
// scheme it fetches, "http", where CUPS's asks for "ftp", which it does
// not fetch.  Print-URI's own tests fetch each document from a small HTTP
// server on loopback, the one place the server fetches from in tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/release_server.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run;
using testutil::TempDir;
using testutil::TestServer;
using testutil::write_file;

namespace {

constexpr const char *kSuiteDir = "/usr/share/cups/ipptool/";
// Lines of ipp-everywhere.test made optional ("?") in our copy; see the top.
constexpr const char *kEverywhereEdits[] = {
    "EXPECT overrides-supported ",
    "EXPECT printer-supply ",
    "EXPECT printer-supply-description ",
    "EXPECT printer-supply-info-uri ",
};

// ipp-1.1.test's line that names the scheme Print-URI must fetch.
constexpr const char *kPrintUriScheme =
    "EXPECT reference-uri-schemes-supported WITH-VALUE \"ftp\" IF-DEFINED OPTIONAL_PRINT_URI";

// The suite's text with its scheme line asking for "http".
std::string edited_1_1(std::string text) {
  size_t at = text.find(kPrintUriScheme);
  EXPECT_NE(at, std::string::npos) << "ipp-1.1.test no longer has \"" << kPrintUriScheme << "\"";
  if (at != std::string::npos) text.replace(text.find("\"ftp\"", at), 5, "\"http\"");
  return text;
}

// The suite's text with each edit applied to every line it begins.
std::string edited_everywhere(std::string text) {
  for (const char *edit : kEverywhereEdits) {
    const std::string from = std::string("\t") + edit;
    const std::string to = std::string("\tEXPECT ?") + (edit + 7);
    size_t count = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
      count++;
    }
    EXPECT_GT(count, 0u) << "ipp-everywhere.test no longer has \"" << edit << "\"";
  }
  return text;
}

// The suites, beside the documents their own tests print by name.  The
// PWG raster samples the printer takes (300 and 600 dpi, sgray_8 and
// srgb_8) are written by pwg_sample; the others are only named: the suite
// skips their tests, but ipptool wants the files to exist.
struct SuiteFolder {
  TempDir dir;
  std::string pdf, jpeg, urf;

  SuiteFolder() {
    write_file(dir.file("ipp-1.1.test"), edited_1_1(read_file(std::string(kSuiteDir) + "ipp-1.1.test")));
    write_file(dir.file("ipp-2.0.test"), read_file(std::string(kSuiteDir) + "ipp-2.0.test"));
    write_file(dir.file("ipp-everywhere.test"),
               edited_everywhere(read_file(std::string(kSuiteDir) + "ipp-everywhere.test")));
    pdf = dir.file("phone.pdf");
    jpeg = dir.file("photo.jpg");
    urf = dir.file("pages.urf");
    const std::string ps = dir.file("pages.ps");
    write_file(ps, "%!PS\n0.5 setgray clippath fill showpage\n0 setgray clippath fill showpage\n");
    gs("pdfwrite", "a4", pdf, {ps});
    gs("jpeg", "a4", jpeg, {});
    gs("appleraster", "a4", urf, {"-dcupsColorSpace=19", "-dcupsBitsPerColor=8", ps});
    gs("pdfwrite", "a4", dir.file("document-a4.pdf"), {ps});
    gs("pdfwrite", "letter", dir.file("document-letter.pdf"), {ps});
    gs("ps2write", "a4", dir.file("document-a4.ps"), {ps});
    gs("ps2write", "letter", dir.file("document-letter.ps"), {ps});
    gs("jpeg", "a6", dir.file("color.jpg"), {});
    gs("jpeggray", "a6", dir.file("gray.jpg"), {});

    std::istringstream everywhere(read_file(dir.file("ipp-everywhere.test")));
    std::string line;
    while (std::getline(everywhere, line)) {
      size_t at = line.find("FILE pwg-raster-samples");
      if (at == std::string::npos) continue;
      std::filesystem::path sample = dir.file(line.substr(at + 5));
      std::filesystem::create_directories(sample.parent_path());
      write_pwg_sample(sample);
    }
  }

  // "pwg-raster-samples-<dpi>dpi/<type>/<document>-<type>-<dpi>dpi.pwg"
  static void write_pwg_sample(const std::filesystem::path &sample) {
    static const std::regex kName(R"(pwg-raster-samples-(\d+)dpi/([a-z]+)-(\d+)/(.*)-[a-z]+-\d+-\d+dpi\.pwg$)");
    std::smatch m;
    std::string name = sample.string();
    if (std::filesystem::exists(sample)) return;
    if (!std::regex_search(name, m, kName)) {
      write_file(name, "");
      return;
    }
    int dpi = std::stoi(m[1]);
    std::string type = m[2].str() + "_" + m[3].str(), document = m[4];
    if ((dpi != 300 && dpi != 600) || (type != "sgray_8" && type != "srgb_8")) {
      write_file(name, "");
      return;
    }
    bool a4 = document.find("a4") != std::string::npos, photo = document.find("4x6") != std::string::npos;
    const char *media = photo ? "na_index-4x6_4x6in" : a4 ? "iso_a4_210x297mm" : "na_letter_8.5x11in";
    int pages = document.rfind("document", 0) == 0 ? 2 : 1;
    testutil::pwg_sample(name, type, dpi, media, pages);
  }

  // One page (or the pages of `args`' last PostScript file) at 30 dpi.
  static void gs(const std::string &device, const std::string &paper, const std::string &out,
                 std::vector<std::string> args) {
    std::vector<std::string> argv = {"gs", "-q", "-r30", "-sDEVICE=" + device, "-sPAPERSIZE=" + paper,
                                     "-dFIXEDMEDIA", "-o", out};
    if (args.empty() || args.back().find(".ps") == std::string::npos) args.insert(args.end(), {"-c", "showpage"});
    argv.insert(argv.end(), args.begin(), args.end());
    run(argv);
  }
};

// What `ipptool -t` reported, over the suite and the suites it includes:
// one line per test, ending in [PASS], [FAIL] or [SKIP].
struct Report {
  int passed = 0, skipped = 0;
  std::set<std::string> failures;
  int tests() const { return passed + skipped + static_cast<int>(failures.size()); }
};

Report read_report(const std::string &out) {
  Report report;
  std::istringstream lines(out);
  std::string line;
  std::smatch m;
  static const std::regex kResult(R"(^    (.*\S)\s+\[(PASS|FAIL|SKIP)\]$)");
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, kResult)) continue;
    if (m[2] == "PASS") report.passed++;
    if (m[2] == "SKIP") report.skipped++;
    if (m[2] == "FAIL") report.failures.insert(m[1]);
  }
  return report;
}

class IpptoolSuites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new SuiteFolder(); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static SuiteFolder *folder_;
};

SuiteFolder *IpptoolSuites::folder_ = nullptr;

struct Suite {
  const char *suite;
  const char *version;
};

class IpptoolSuite : public IpptoolSuites, public ::testing::WithParamInterface<Suite> {};

TEST_P(IpptoolSuite, PassesEveryTest) {
  const Suite &c = GetParam();
  const std::pair<const char *, const std::string *> documents[] = {
      {"PDF", &folder_->pdf}, {"JPEG", &folder_->jpeg}, {"Apple raster", &folder_->urf}};
  {
    for (const auto &[kind, document] : documents) {
      SCOPED_TRACE(std::string(c.suite) + " with a " + kind + " document");
      // A fresh printer each time: the suites count on the jobs they make.
      TestServer server;
      ASSERT_NE(server.server(), nullptr);
      ASSERT_TRUE(server.add_printer("Save in Folder \"out\"", "save-in-folder_out"));
      testutil::ReleaseServer document_server(folder_->dir.path());
      server.server()->fetch_loopback_port = document_server.port();
      const std::string document_uri = document_server.address() + std::filesystem::path(*document).filename().string();
      auto r = run({"ipptool", "-T", "30", "-V", c.version, "-I", "-t", "-f", *document, "-d",
                    "document-uri=" + document_uri, server.uri("ipp/print/save-in-folder_out"),
                    folder_->dir.file(c.suite)},
                   nullptr, 600);
      Report report = read_report(r.out);
      std::cout << "[ ipptool  ] " << c.suite << " (" << kind << "): " << report.tests() << " tests, "
                << report.passed << " passed, " << report.failures.size() << " failed, "
                << report.skipped << " skipped\n";
      EXPECT_EQ(report.failures, std::set<std::string>{}) << r.out << r.err;
      EXPECT_GT(report.passed, 0) << r.out << r.err;
      // Print-URI is offered, so its tests run (and pass) rather than being skipped.
      static const std::regex kPrintUri(R"(RFC 8011 section 4\.2\.2: Print-URI Operation\s+\[PASS\])");
      EXPECT_TRUE(std::regex_search(r.out, kPrintUri)) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cups, IpptoolSuite,
                         ::testing::Values(Suite{"ipp-1.1.test", "1.1"}, Suite{"ipp-2.0.test", "2.0"},
                                           Suite{"ipp-everywhere.test", "2.0"}),
                         [](const ::testing::TestParamInfo<Suite> &param) {
                           std::string name = param.param.suite;
                           name = name.substr(0, name.find('.'));
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + "_" + std::to_string(param.index);
                         });

}  // namespace
