// Both programs' windows as a screen reader sees them, in an X session
// with an accessibility bus: the whole tree of each window walked over
// AT-SPI (tests/support/atspi_walk.py asks every node what a screen reader
// asks, every cell of a table too) while a listener takes every event, as
// one does. The program must answer all of it and still run, and the walk
// must have found the windows and their controls by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/release_server.h"
#include "tests/support/test_server.h"
#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

const std::string kWalker = std::string(HALCYRA_SOURCE_DIR) + "/tests/support/atspi_walk.py";

// Points of the windows, in design units (as in the other window tests).
constexpr int kSelectorJobsX = 457, kSelectorY = 31;  // the main window's page selector, "Jobs"
const XGeometry kAdvanced{20, 360, 160, 25};          // on the main window
constexpr int kUpdatePageX = 65, kUpdatePageY = 80;   // the settings' page selector, "Update"
constexpr int kCancelX = 575, kCancelY = 441;         // the settings' Cancel

XSessionOptions withAccessibility() {
  XSessionOptions options;
  options.accessibility = true;
  return options;
}

// Reads every event on the accessibility bus for as long as it runs.
class Listener {
 public:
  explicit Listener(const XSession &x) : client_(x, {kWalker, "listen"}, {}, "atspi-listen") {}
  bool ready() { return client_.wait_for("listening"); }
  bool running() { return client_.running(); }

 private:
  XClient client_;
};

// A walk's outcome, its tree kept in the artefacts as <name>.txt.
struct Walk {
  RunResult result;
  std::string tree;
};

Walk walk(const XSession &x, pid_t pid, const std::string &name, const std::vector<std::string> &expect) {
  std::vector<std::string> argv = {kWalker, "walk", std::to_string(pid)};
  for (const auto &e : expect) {
    argv.push_back(e.find('=') == std::string::npos ? "--expect" : "--expect-role");
    argv.push_back(e);
  }
  Walk w{x.tool(argv, 240), ""};
  w.tree = w.result.out;
  write_file(x.artefacts() + "/" + name + ".txt", w.result.out);
  write_file(x.artefacts() + "/" + name + ".err", w.result.err);
  return w;
}

// The line of the walk that describes the row named `name`.
std::string rowLine(const std::string &tree, const std::string &name) {
  const size_t at = tree.find("[list item] '" + name + "'");
  if (at == std::string::npos) return "";
  return tree.substr(at, tree.find('\n', at) - at);
}

#define EXPECT_WALKED(w, app)                                                              \
  do {                                                                                     \
    EXPECT_EQ((w).result.status, 0) << (w).result.err << "\n" << (app).errors();           \
    EXPECT_TRUE((app).running()) << "the program died under the walk\n" << (app).errors(); \
  } while (0)

class XAccessibility : public XHalcyra {
 protected:
  std::string add(const std::vector<std::string> &args) {
    RunResult r = printers(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The path on the server is the line's fifth field (tab separated).
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; field++) at = r.out.find('\t', at + 1);
    if (at == std::string::npos) return "";
    return r.out.substr(at + 1, r.out.find_first_of("\t\n", at + 1) - at - 1);
  }
  std::string folder(const std::string &name) {
    std::filesystem::create_directories(home_.file(name));
    return userPath(name);
  }
  RunResult send(const std::string &path, const std::string &name, const std::string &file) {
    return run_ipptool("ipp://127.0.0.1:" + std::to_string(port_) + path,
                       "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                       " ATTR charset attributes-charset utf-8\n"
                       " ATTR naturalLanguage attributes-natural-language en\n"
                       " ATTR uri printer-uri $uri\n ATTR name job-name " +
                           name + "\n ATTR mimeMediaType document-format application/pdf\n FILE $filename\n}\n",
                       {"-f", file});
  }
};

}  // namespace

// The main window on either page (printers of three kinds, one not
// shared; a job received and one failed), the settings window on each of
// its pages and the About window: each walked whole, the program running
// after every walk.
TEST_F(XAccessibility, HalcyraWindowsAnswerAScreenReader) {
  const std::string scans = add({"add-save-in-folder", folder("Scans")});
  add({"add-pc", "halcyra-color"});
  const std::string archive = add({"add-save-in-folder", folder("Archive")});
  ASSERT_EQ(printers({"disable", "halcyra-color"}).status, 0);
  std::filesystem::remove_all(home_.file("Archive"));
  write_file(home_.file("Archive"), "not a folder\n");
  const std::string pdf = home_.file("report.pdf");
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c",
                 "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly report) show showpage"})
                .status,
            0);

  XSession x(withAccessibility());
  ASSERT_TRUE(x.ok()) << x.error();
  Listener listener(x);
  ASSERT_TRUE(listener.ready());
  auto app = start(x);
  const std::string id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());

  Walk printersPage =
      walk(x, app->pid(), "printer-page",
           {std::string("dialog=") + kHalcyraTitle, "push button=Printers", "push button=Print Jobs",
            "list item=halcyra-color", "list item=Save in Folder \"Scans\"", "list item=Save in Folder \"Archive\""});
  EXPECT_WALKED(printersPage, *app);

  ASSERT_TRUE(clickIn(x, id, kSelectorJobsX, kSelectorY));
  for (const auto &[printer, job] : {std::pair{scans, "quarterly-report"}, std::pair{archive, "meeting-notes"}})
    EXPECT_EQ(send(printer, job, pdf).status, 0) << job;
  EXPECT_TRUE(waitForLog("meeting-notes")) << log();
  Walk jobPage = walk(x, app->pid(), "job-page", {"list item=quarterly-report.pdf", "list item=meeting-notes.pdf"});
  EXPECT_WALKED(jobPage, *app);

  ASSERT_TRUE(clickIn(x, id, kAdvanced.x + kAdvanced.width / 2, kAdvanced.y + kAdvanced.height / 2));
  const std::string settings = x.wait_for_window("Settings");
  ASSERT_FALSE(settings.empty()) << app->errors();
  Walk general = walk(x, app->pid(), "settings-general",
                      {"dialog=Settings", "list item=General", "list item=Update", "check box=Use Default Port (8868)"});
  EXPECT_WALKED(general, *app);
  ASSERT_TRUE(clickIn(x, settings, kUpdatePageX, kUpdatePageY));
  Walk update = walk(x, app->pid(), "settings-update", {"dialog=Settings", "list item=Update", "push button=Cancel"});
  EXPECT_WALKED(update, *app);
  ASSERT_TRUE(clickIn(x, settings, kCancelX, kCancelY));
  EXPECT_TRUE(waitUntil([&] { return !mapped(x, settings); }, 5)) << "the settings window stayed open";

  // About, from the tray menu's fifth item.
  ASSERT_TRUE(clickTrayIcon(x, 3));
  for (const char *key : {"Down", "Down", "Down", "Down", "Down", "Return"}) ASSERT_TRUE(x.key(key));
  const std::string about = x.wait_for_window("About");
  ASSERT_FALSE(about.empty()) << app->errors();
  Walk aboutWalk = walk(x, app->pid(), "about", {"dialog=About", "push button=OK"});
  EXPECT_WALKED(aboutWalk, *app);

  EXPECT_TRUE(listener.running()) << "the listener died";
  EXPECT_TRUE(app->running());

  // A screen reader hears each job's outcome after its printer and time:
  // why the failed one failed and where its document was kept, now and
  // after a restart (the history read back from its file).
  auto expectOutcomes = [&](const Walk &w) {
    const std::string failed = rowLine(w.tree, "meeting-notes.pdf");
    EXPECT_NE(failed.find("Failed: The document could not be saved in " + userPath("Archive")), std::string::npos)
        << failed;
    EXPECT_NE(failed.find("The document was kept in the work folder: " + userPath("Documents/Halcyra/")),
              std::string::npos)
        << failed;
    EXPECT_NE(rowLine(w.tree, "quarterly-report.pdf").find("Completed."), std::string::npos) << w.tree;
  };
  expectOutcomes(jobPage);
  ASSERT_TRUE(x.key("Escape"));
  ASSERT_TRUE(waitUntil([&] { return !mapped(x, about); }, 5)) << "About stayed open";
  ASSERT_TRUE(clickTrayIcon(x, 3));
  for (const char *key : {"Down", "Down", "Down", "Down", "Down", "Down", "Return"}) ASSERT_TRUE(x.key(key));
  ASSERT_TRUE(waitUntil([&] { return !app->running(); }, 20)) << "Quit did not end the program";
  EXPECT_EQ(app->stop(), 0) << app->errors();
  auto again = start(x);
  const std::string second = waitForRunningWindow(x, *again);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(clickIn(x, second, kSelectorJobsX, kSelectorY));
  Walk restarted =
      walk(x, again->pid(), "job-page-restarted", {"list item=quarterly-report.pdf", "list item=meeting-notes.pdf"});
  EXPECT_WALKED(restarted, *again);
  expectOutcomes(restarted);
}

// The updater's window while it checks (a server that never answers: the
// animation plays) and on a release it found (its notes, the setup link,
// the buttons): walked whole, renovo running after it.
struct RenovoCase {
  const char *name;
  bool answers;      // whether the release server answers
  const char *page;  // the page awaited, as its log says
  std::vector<std::string> expect;
};

void PrintTo(const RenovoCase &c, std::ostream *os) { *os << c.name; }

class XRenovoAccessibility : public ::testing::TestWithParam<RenovoCase> {};

TEST_P(XRenovoAccessibility, WindowAnswersAScreenReader) {
  const RenovoCase &c = GetParam();
  TempDir root, temp;
  ReleaseServer server(root.path());
  write_file(root.file("App_Update.xml"),
             "<?xml version=\"1.0\"?><update><release><version>9.9.9.1</version><setup>" + server.address() +
                 "halcyra-setup.deb</setup><program>" + server.address() +
                 "halcyra</program><notes>Faster printing.\nFewer crashes.</notes><date>2024-05-01</date></release>"
                 "</update>");
  int port = 0;
  const int silent = listen_loopback(4, &port);
  ASSERT_GE(silent, 0);
  const std::string address = c.answers ? server.address() : "http://127.0.0.1:" + std::to_string(port) + "/";

  XSession x(withAccessibility());
  ASSERT_TRUE(x.ok()) << x.error();
  Listener listener(x);
  ASSERT_TRUE(listener.ready());
  XClient renovo(x,
                 {std::string(HALCYRA_BIN_DIR) + "/renovo", "9.9.9.0", "/opt/halcyra/halcyra", address,
                  "App_Update.xml", "Halcyra", "1"},
                 {"TMPDIR=" + temp.path()}, "renovo");
  ASSERT_FALSE(x.wait_for_window("Halcyra - Renovo").empty()) << renovo.errors();
  const std::string log = temp.file("halcyra-" + std::to_string(geteuid()) + "/Renovo.log");
  EXPECT_TRUE(waitUntil([&] { return read_file(log).find(c.page) != std::string::npos; }, 20)) << read_file(log);
  Walk w = walk(x, renovo.pid(), std::string("renovo-") + c.name, c.expect);
  EXPECT_WALKED(w, renovo);
  EXPECT_TRUE(listener.running()) << "the listener died";
  close(silent);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, XRenovoAccessibility,
    ::testing::Values(RenovoCase{"Checking", false, "Updater window: page 1",
                                 {"dialog=Halcyra - Renovo", "label=Checking For Updates...", "push button=Cancel"}},
                      RenovoCase{"Release", true, "Updater window: page 2",
                                 {"dialog=Halcyra - Renovo", "label=Installed: 9.9.9.0 \u2014 New: 9.9.9.1",
                                  "text=Faster printing.\nFewer crashes.",
                                  "push button=Update"}}),
    [](const auto &p) { return std::string(p.param.name); });
