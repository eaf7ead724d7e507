// The folders' dependencies point down (scripts/check-layers).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kCheck = std::string(HALCYRA_SOURCE_DIR) + "/scripts/check-layers";

TEST(Layering, SourceTreeIncludesOnlyDownwards) {
  testutil::RunResult r = testutil::run({kCheck, HALCYRA_SOURCE_DIR});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("", r.out);
}

// A small tree with one include of each kind: the check names exactly the
// ones that point up (printing into the host, the application past the
// host into printing or the server, the windows' toolkit into app/, the
// updater's window into app/), sideways between platform libraries, into
// a library's private folder, or into a folder it does not know.
TEST(Layering, IncludesPointingUpAreNamed) {
  testutil::TempDir dir;
  const struct {
    const char *file;
    const char *text;
  } files[] = {
      {"diagnostics/log.cc", "#include \"diagnostics/diagnostics.h\"\n#include \"base/utf8.h\"\n"
                             "#include \"platform/files/paths.h\"\n"},
      {"platform/cups/spooler.cc", "#include <cups/cups.h>\n#include \"spooler-private.h\"\n"
                                   "#include \"platform/desktop/instance.h\"\n"},
      {"platform/config/config-file.cc", "#include \"platform/files/paths.h\"\n#include \"host/x.h\"\n"},
      {"platform/dnssd/avahi/service.cc", "#include \"platform/dnssd/dnssd.h\"\n"},
      {"ippserver/dnssd.cc", "#include \"platform/dnssd/dnssd-binding.h\"\n"
                             "#include \"platform/dnssd/avahi/dnssd-avahi.h\"\n"},
      {"app/headless/main.cc", "#include \"app/job-history.h\"\n#include \"print/print.h\"\n"
                               "#include \"widgets/button.h\"\n"},
      {"print/print-ticket.cc", "#include \"print/job-ticket.h\"\n#include \"platform/cups/cups-queue.h\"\n"
                                "#include \"host/job-sink.h\"\n"},
      {"host/job-sink.cc", "#include \"print/print.h\"\n#include \"ippserver/ippserver.h\"\n"},
      {"app/app-session.cc", "#include \"host/printer-host.h\"\n#include \"ippserver/ippserver.h\"\n"},
      {"skin/png-button.cc", "#include \"platform/files/paths.h\"\n#include \"app/settings-file.h\"\n"},
      {"updater/window/update-dialog.cc", "#include \"skin/skin-dialog.h\"\n#include \"updater/auto-updater.h\"\n"
                                          "#include \"app/desktop/prompts.h\"\n"},
  };
  for (const auto &f : files) {
    fs::create_directories(fs::path(dir.file(f.file)).parent_path());
    testutil::write_file(dir.file(f.file), f.text);
  }
  testutil::RunResult r = testutil::run({kCheck, dir.path()});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  const char *expected[] = {
      "diagnostics/log.cc:3: diagnostics -> platform/files\n",
      "platform/cups/spooler.cc:3: platform/cups -> platform/desktop\n",
      "platform/config/config-file.cc:2: platform/config -> host\n",
      "ippserver/dnssd.cc:2: ippserver -> platform/dnssd/avahi\n",
      "app/headless/main.cc:2: app/headless -> print\n",
      "app/headless/main.cc:3: app/headless -> widgets (a folder scripts/check-layers does not know)\n",
      "print/print-ticket.cc:3: print -> host\n",
      "app/app-session.cc:2: app -> ippserver\n",
      "skin/png-button.cc:2: skin -> app\n",
      "updater/window/update-dialog.cc:3: updater/window -> app/desktop\n",
  };
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(std::size(expected), lines) << r.out;
  for (const char *line : expected) EXPECT_NE(std::string::npos, r.out.find(line)) << line << "in\n" << r.out;
}

}  // namespace
