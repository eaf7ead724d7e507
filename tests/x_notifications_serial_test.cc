// Finished jobs told on a real desktop: the program runs in an X session
// with a session bus of the test's own, where a stand-in notification
// service (tests/support/notification_service.cc) writes down what it is
// sent.  A job to a Save in Folder printer whose folder is read-only fails:
// the desktop is told why, the reason goes into the job history's file and
// the job page shows it, after a restart too; completed jobs are notified
// only once the settings ask for it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

// Parts of the main window, in design units (pixels at scale 1).
constexpr int kSelectorX = 457, kSelectorY = 31;  // the page selector
constexpr int kListTop = 50, kRowHeight = 50;

// The line under a job's name (the printer, the time, a failed job's reason).
XGeometry secondLineOfRow(int row) { return {300, kListTop + kRowHeight * row + 27, 400, 20}; }

// Whether a part of a shot holds the dark red a failed job's reason is
// written in.
bool hasReasonInk(const std::string &png, const XGeometry &part) {
  const QImage image(QString::fromStdString(png));
  for (int y = part.y; y < part.y + part.height; y++)
    for (int x = part.x; x < part.x + part.width; x++) {
      if (!image.valid(x, y)) return false;
      const QColor c = image.pixelColor(x, y);
      // Blended into the light row as antialiased text is, it stays far redder than grey.
      if (c.red() - c.green() > 50 && c.red() - c.blue() > 50) return true;
    }
  return false;
}

// A printer as `halcyra printers` lists it: name, kind, enabled, published,
// path, target, separated by tabs.
struct Listed {
  std::string name, path;
};
Listed listedPrinter(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line.substr(0, line.find('\n')));
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() < 5) return {};
  return {fields[0], fields[4]};
}

std::string printJob(const std::string &name) {
  return "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
         " ATTR charset attributes-charset utf-8\n"
         " ATTR naturalLanguage attributes-natural-language en\n"
         " ATTR uri printer-uri $uri\n ATTR name job-name " +
         name + "\n ATTR mimeMediaType document-format application/pdf\n FILE $filename\n}\n";
}

class XNotifications : public XHalcyra {
 protected:
  Listed add(const std::string &folder) {
    std::filesystem::create_directories(home_.file(folder));
    RunResult r = printers({"add-save-in-folder", userPath(folder)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return listedPrinter(r.out);
  }
  RunResult send(const Listed &printer, const std::string &name) {
    return run_ipptool("ipp://127.0.0.1:" + std::to_string(port_) + printer.path, printJob(name),
                       {"-f", home_.file("report.pdf")});
  }
  std::string busEnv() const { return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_.file("bus"); }
  // The test's session bus, then the notification service on it.
  std::unique_ptr<XClient> startBus(const XSession &x) {
    auto bus = std::make_unique<XClient>(x,
                                         std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                  "--address=unix:path=" + bus_.file("bus"),
                                                                  "--print-address"},
                                         std::vector<std::string>{}, "dbus-daemon");
    EXPECT_TRUE(bus->wait_for("unix:path=")) << bus->errors();
    return bus;
  }
  std::unique_ptr<XClient> startService(const XSession &x) {
    auto service = std::make_unique<XClient>(x, std::vector<std::string>{HALCYRA_NOTIFICATION_SERVICE},
                                             std::vector<std::string>{busEnv()}, "notifications");
    EXPECT_TRUE(service->wait_for("ready")) << service->errors();
    return service;
  }
  // The notifications the service got, in order: "app\ticon\tsummary\tbody".
  static std::vector<std::string> notices(const XClient &service) {
    std::vector<std::string> lines;
    std::istringstream in(service.output());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("notify\t", 0) == 0) lines.push_back(line.substr(7));
    return lines;
  }
  std::string jobsFile() const { return read_file(home_.file("Configuration/PrinterJob.xml")); }
  // The job page, and a shot of it once row 0 shows a failed job's reason.
  std::string jobPageWithReason(const XSession &x, const std::string &id, const std::string &name) {
    EXPECT_TRUE(clickIn(x, id, kSelectorX, kSelectorY));
    return shotWhen(x, name, id, [](const std::string &png) { return hasReasonInk(png, secondLineOfRow(0)); }, 20);
  }

  TempDir bus_;
};

}  // namespace

TEST_F(XNotifications, AFailedJobTellsWhyOnTheDesktopInTheHistoryAndAfterARestart) {
  const Listed archive = add("Archive"), scans = add("Scans");
  ASSERT_FALSE(archive.path.empty() || scans.path.empty());
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", home_.file("report.pdf"), "-c",
                 "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Minutes) show showpage"})
                .status,
            0);

  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto bus = startBus(x);
  auto service = startService(x);
  ASSERT_TRUE(service->running());

  // The first run, with the default settings: completed jobs are not told.
  auto app = start(x, {}, {busEnv()});
  std::string id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());
  // The archive's folder is read-only where the program sees it.
  RunResult readOnly = run({"nsenter", "--target", std::to_string(app->pid()), "--mount", "sh", "-c",
                            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"", userPath("Archive")});
  ASSERT_EQ(readOnly.status, 0) << readOnly.out << readOnly.err;

  EXPECT_EQ(send(scans, "quarterly-report").status, 0);
  EXPECT_EQ(send(archive, "meeting-notes").status, 0);
  // The failed job is told, and it is the first thing told: the completed
  // job before it was not.
  ASSERT_TRUE(waitUntil([&] { return !notices(*service).empty(); }, 20)) << service->errors() << log();
  const std::string failed = notices(*service)[0];
  EXPECT_EQ(failed.rfind("Halcyra\thalcyra\tPrint job failed\t", 0), 0u) << failed;
  for (const std::string &part : {std::string("\"meeting-notes.pdf\""), " on " + archive.name + ": ",
                                  std::string("could not be saved in ") + userPath("Archive"),
                                  std::string("Read-only file system"),
                                  "kept in the work folder: " + userPath("Documents/Halcyra/meeting-notes.pdf")})
    EXPECT_NE(failed.find(part), std::string::npos) << part << " is not in " << failed;

  // The history's file holds the reason; the record points at the document
  // kept in the work folder (the archive has none).
  EXPECT_TRUE(waitUntil([&] { return jobsFile().find("<failreason>") != std::string::npos; }, 10)) << jobsFile();
  const std::string stored = jobsFile();
  EXPECT_NE(stored.find("<fullfilename>" + userPath("Documents/Halcyra/meeting-notes.pdf") + "</fullfilename>"),
            std::string::npos)
      << stored;
  EXPECT_NE(stored.find("Read-only file system.</failreason>\r\n    </printjob>"), std::string::npos) << stored;
  EXPECT_TRUE(std::filesystem::exists(home_.file("Documents/Halcyra/meeting-notes.pdf")));
  EXPECT_FALSE(std::filesystem::exists(home_.file("Archive/meeting-notes.pdf")));
  EXPECT_TRUE(std::filesystem::exists(home_.file("Scans/quarterly-report.pdf")));
  EXPECT_EQ(log().find("No desktop notifications"), std::string::npos) << log();

  // The job page: the failed job (first) shows its reason, the completed
  // one (second) none.
  std::string shot = jobPageWithReason(x, id, "job-page");
  ASSERT_FALSE(shot.empty()) << "the failed job's reason is not shown\n" << log();
  EXPECT_FALSE(hasReasonInk(shot, secondLineOfRow(1)));
  app.reset();

  // The second run, told to notify completed jobs too.
  std::string settings = read_file(home_.file("Configuration/Settings.xml"));
  const std::string off = "<isNotifyCompletedJobs>0</isNotifyCompletedJobs>";
  if (settings.find(off) != std::string::npos)
    settings.replace(settings.find(off), off.size(), "<isNotifyCompletedJobs>1</isNotifyCompletedJobs>");
  else
    settings.replace(settings.find("</settings>"), 0, "<isNotifyCompletedJobs>1</isNotifyCompletedJobs>\r\n");
  write_file(home_.file("Configuration/Settings.xml"), settings);
  app = start(x, {}, {busEnv()});
  id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(jobsFile().find("Read-only file system.</failreason>"), std::string::npos) << jobsFile();
  shot = jobPageWithReason(x, id, "job-page-restarted");
  ASSERT_FALSE(shot.empty()) << "the failed job's reason is not shown after a restart\n" << log();
  // Its tooltip comes up over the row.
  const std::vector<std::string> before = x.visible_windows();
  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  ASSERT_TRUE(x.tool({"xdotool", "mousemove", std::to_string(g->x + 400), std::to_string(g->y + kListTop + 20)})
                  .status == 0);
  auto tip = x.wait_for_popup(before);
  ASSERT_TRUE(tip) << "no tooltip over the failed job";
  const XGeometry &t = tip->geometry;
  EXPECT_FALSE(shotWhen(x, "tooltip", "root", [&](const std::string &png) {
                 return hasInk(png, {t.x + 2, t.y + 2, t.width - 4, t.height - 4});
               }).empty());

  EXPECT_EQ(send(scans, "boarding-pass").status, 0);
  ASSERT_TRUE(waitUntil([&] { return notices(*service).size() >= 2; }, 20)) << service->output() << log();
  const std::string completed = notices(*service)[1];
  EXPECT_EQ(completed, "Halcyra\thalcyra\tPrint job completed\t\"boarding-pass.pdf\" on " + scans.name + ".");
  EXPECT_TRUE(app->running());
}
