// Halcyra's printers as CUPS sees them: the test cupsd sets a Save in
// Folder printer up as a driverless queue (`lpadmin -m everywhere`) and
// prints through it into the printer's folder; and each printer's default
// paper: a computer's printer takes its CUPS queue's, the virtual printers
// the paper of the system's locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "platform/dnssd/dnssd-binding.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/host_runner.h"
#include "tests/support/test_server.h"

using testutil::read_file;
using testutil::run;
using testutil::run_ipptool;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::write_file;

namespace {

// A locale compiled into a folder of its own (the machine may have none but
// C installed); LOCPATH points glibc at it.
class CompiledLocales {
 public:
  bool add(const std::string &source, const std::string &name) {
    auto made = run({"localedef", "-i", source, "-f", "UTF-8", dir_.file(name)});
    return std::filesystem::exists(dir_.file(name)) || (made.status == 0);
  }
  const std::string &path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The lines of ipptool's output: one value each of what a test displays.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// A printer host with its server running, as the program runs it.
class CupsDriverless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testutil::env("CUPS_SERVER").empty()) << "run with scripts/test: no test cupsd";
    dnssd_binding_load(HALCYRA_FAKE_DNSSD);
    log_close();
    log_set_path(dir_.file("host.log").c_str());
    ASSERT_TRUE(runner_.start(dir_.file("work")));
    port_ = runner_.port();
  }
  void TearDown() override { runner_.stop(); }
  std::string uri_of(const std::string &title) {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/" + host_.findPrinterItem(title)->printerResourceURL;
  }
  // The printer's media-default and media-col-default, as ipptool shows them.
  std::string default_paper(const std::string &title) {
    auto r = run_ipptool(uri_of(title),
                         "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                         " ATTR charset attributes-charset utf-8\n"
                         " ATTR naturalLanguage attributes-natural-language en\n"
                         " ATTR uri printer-uri $uri\n"
                         " ATTR keyword requested-attributes media-default,media-col-default\n"
                         " STATUS successful-ok\n DISPLAY media-default\n DISPLAY media-col-default\n}\n");
    return r.out;
  }

  // The value of `attribute` as ipptool displays it (under its name and
  // a line of dashes); "" when the printer has none.
  std::string displayed(const std::string &title, const std::string &attribute) {
    const std::string out = run_ipptool(uri_of(title), "{\n OPERATION Get-Printer-Attributes\n"
                                                       " GROUP operation-attributes-tag\n"
                                                       " ATTR charset attributes-charset utf-8\n"
                                                       " ATTR naturalLanguage attributes-natural-language en\n"
                                                       " ATTR uri printer-uri $uri\n"
                                                       " ATTR keyword requested-attributes " + attribute +
                                                       "\n STATUS successful-ok\n DISPLAY " + attribute + "\n}\n").out;
    std::vector<std::string> lines = lines_of(out);
    std::string value = lines.empty() ? "" : lines.back();
    value.erase(value.find_last_not_of(' ') + 1);
    return value.find_first_not_of('-') == std::string::npos ? "" : value;
  }

  TempDir dir_;
  testutil::HostRunner runner_;
  HXPrinterHost &host_ = runner_.host();
  int port_ = 0;
};

TEST_F(CupsDriverless, LpadminEverywhereMakesAQueueThatPrintsIntoTheFolder) {
  const std::string folder = dir_.file("saved");
  PrinterInfo info = host_.addSaveInFolderPrinter(folder);
  ASSERT_FALSE(info.name.empty());
  const std::string queue = "halcyra-everywhere-" + std::to_string(getpid());

  auto made = run({"lpadmin", "-p", queue, "-E", "-v", uri_of(info.name), "-m", "everywhere"}, nullptr, 120);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err.find("PPD creation failed"), std::string::npos) << made.err;

  // A queue with a PPD made from the printer's attributes, not a raw one:
  // the printer's paper sizes (its default marked), sides and formats.
  // cupsd makes the PPD on a thread of its own after lpadmin returns.
  const std::string ppd_path = testutil::env("HALCYRA_TEST_SERVICES") + "/cups/ppd/" + queue + ".ppd";
  for (int i = 0; i < 300 && !std::filesystem::exists(ppd_path); i++) usleep(100000);
  const std::string ppd = read_file(ppd_path);
  EXPECT_NE(ppd.find("*DefaultPageSize: A4"), std::string::npos)
      << ppd << run({"tail", "-20", testutil::env("HALCYRA_TEST_SERVICES") + "/cups/log/error_log"}).out;
  EXPECT_NE(ppd.find("\n*PageSize Letter:"), std::string::npos) << ppd;
  EXPECT_NE(ppd.find("\n*OpenUI *Duplex:"), std::string::npos) << ppd;
  EXPECT_NE(ppd.find("\n*cupsFilter2: \"application/vnd.cups-pdf application/pdf"), std::string::npos) << ppd;

  write_file(dir_.file("letter.txt"), "A plain text page for Halcyra.\n");
  auto printed = run({"lp", "-d", queue, "-t", "through-cups", dir_.file("letter.txt")});
  EXPECT_EQ(printed.status, 0) << printed.err;
  std::string saved;
  for (int i = 0; i < 600 && saved.empty(); i++) {
    if (std::filesystem::is_directory(folder))
      for (const auto &e : std::filesystem::directory_iterator(folder)) saved = e.path();
    if (saved.empty()) usleep(100000);
  }
  ASSERT_FALSE(saved.empty()) << "nothing landed in " << folder << "\n"
                              << run({"lpstat", "-l", "-o", queue}).out << read_file(dir_.file("host.log"));
  usleep(500000);  // the copy may still be being written
  EXPECT_EQ(read_file(saved).substr(0, 5), "%PDF-") << saved;
  run({"lpadmin", "-x", queue});
}

TEST_F(CupsDriverless, DefaultPaperFollowsTheQueueOrTheLocale) {
  // A queue whose own default is Letter, beside the test queue whose default is A4.
  std::string ppd = read_file(testutil::test_ppd("halcyra-color"));
  for (const char *key : {"*DefaultPageSize: A4", "*DefaultPageRegion: A4", "*DefaultImageableArea: A4",
                          "*DefaultPaperDimension: A4"}) {
    size_t at = ppd.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    ppd.replace(at + strlen(key) - 2, 2, "Letter");
  }
  write_file(dir_.file("letter.ppd"), ppd);
  const std::string letter_queue = "halcyra-letter-" + std::to_string(getpid());
  testutil::TemporaryQueue queue(letter_queue, dir_.file("letter.ppd"));
  ASSERT_TRUE(queue.ok()) << queue.error();
  host_.loadSystemPrinters();

  CompiledLocales locales;
  ASSERT_TRUE(locales.add("en_US", "en_US.UTF-8"));
  ASSERT_TRUE(locales.add("de_DE", "de_DE.UTF-8"));
  ScopedEnv locpath("LOCPATH", locales.path());
  ScopedEnv all("LC_ALL", nullptr);

  // ipptool's table: media-default, then media-col-default.
  const char *kA4 = "\niso_a4_210x297mm {media-key=iso_a4_210x297mm_auto "
                    "media-size={x-dimension=21000 y-dimension=29700}";
  const char *kLetter = "\nna_letter_8.5x11in {media-key=na_letter_8.5x11in_auto "
                        "media-size={x-dimension=21590 y-dimension=27940}";
  struct Case {
    const char *locale;  // LC_PAPER when the printers are published
    const char *save_in_folder, *a4_queue;
  } cases[] = {
      {"en_US.UTF-8", kLetter, kA4},
      {"de_DE.UTF-8", kA4, kA4},
      {"C", kA4, kA4},
      {"xx_XX.UTF-8", kA4, kA4},  // not installed
  };
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.locale);
    ScopedEnv paper("LC_PAPER", c.locale);
    const std::string folder = dir_.file("saved-" + std::to_string(round++));
    PrinterInfo saver = host_.addSaveInFolderPrinter(folder);
    PrinterInfo a4 = host_.addPCPrinter("halcyra-color");
    PrinterInfo letter = host_.addPCPrinter(letter_queue);
    ASSERT_FALSE(saver.name.empty() || a4.name.empty() || letter.name.empty());

    std::string got = default_paper(saver.name);
    EXPECT_NE(got.find(c.save_in_folder), std::string::npos) << got;
    got = default_paper(a4.name);
    EXPECT_NE(got.find(c.a4_queue), std::string::npos) << got;
    // The Letter queue gives Letter whatever the locale.
    got = default_paper(letter.name);
    EXPECT_NE(got.find(kLetter), std::string::npos) << got;

    for (const auto &name : {saver.name, a4.name, letter.name}) ASSERT_TRUE(host_.removePrinterWhileRunning(name));
  }
}

// What each kind of printer says of its copies and papers: a virtual
// printer makes one copy and takes every paper; a computer's printer makes
// the copies CUPS makes and takes its queue's papers only (the mono test
// queue: A4 and Letter), and its DNS-SD record says so too.
TEST_F(CupsDriverless, CopiesAndPapersAsEachPrinterMakesThem) {
  host_.loadSystemPrinters();
  PrinterInfo saver = host_.addSaveInFolderPrinter(dir_.file("saved"));
  PrinterInfo mono = host_.addPCPrinter("halcyra-mono");
  ASSERT_FALSE(saver.name.empty() || mono.name.empty());
  struct Case {
    std::string title;
    std::vector<std::string> values;  // copies-supported, media-supported, ...
    std::vector<std::string> txt;     // TXT keys
  } cases[] = {
      {saver.name, {"1-1", "", "W8,SRGB24,ADOBERGB24-48,DM3,OFU0,IS1-4-5-7,IFU0,MT1-2-3-7-8-9-10-11-12,OB9,PQ3-4-5,"
                               "RS300-600,V1.5"},
       {"\tCopies=F\t", "\tPaperMax=tabloid-A3\t"}},
      {mono.name, {"1-9999", "iso_a4_210x297mm,na_letter_8.5x11in", "W8,CP255,"},
       {"\tCopies=T\t", "\tPaperMax=legal-A4\t"}},
  };
  const std::string dump = testutil::fake_dnssd_dump();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> lines;
    for (const char *name : {"copies-supported", "media-supported", "urf-supported"})
      lines.push_back(displayed(c.title, name));
    EXPECT_EQ(lines[0], c.values[0]);
    if (c.values[1].empty())
      EXPECT_NE(lines[1].find("iso_a3_297x420mm"), std::string::npos) << lines[1];
    else
      EXPECT_EQ(lines[1], c.values[1]);
    EXPECT_EQ(lines[2].rfind(c.values[2], 0), 0u) << lines[2];
    // Nothing to say about supplies: neither the list nor a page for it.
    for (const char *name : {"printer-supply", "printer-supply-info-uri"}) EXPECT_EQ(displayed(c.title, name), "") << name;

    size_t at = dump.find(c.title + "\t");
    ASSERT_NE(at, std::string::npos) << dump;
    const std::string record = dump.substr(at, dump.find('\n', at) - at);
    for (const std::string &key : c.txt) EXPECT_NE(record.find(key), std::string::npos) << key << "\n" << record;
  }
}

}  // namespace
