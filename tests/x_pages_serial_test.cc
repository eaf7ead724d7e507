// The main window's two pages with real content, in an X session: the
// printer page holding printers of each kind, with the add menu opened by
// a real click and an item of it chosen from the keyboard, and the job page
// after jobs sent with ipptool, one of them failed. Their shots are the
// manual's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

// Parts of the main window, in design units (pixels at scale 1).
constexpr int kAddX = 231, kAddY = 455;         // Add Printer: 199,440 - 263,470
constexpr int kSelectorX = 457, kSelectorY = 31;  // the page selector: 370,20 - 545,43
constexpr int kListTop = 50, kRowHeight = 50;

// The name column of a row of either list (the icon and tick columns stand
// left of it).
XGeometry nameOfRow(int row) { return {300, kListTop + kRowHeight * row + 4, 400, kRowHeight - 8}; }

// The path on the server of a printer, from its `printers` line (name,
// kind, enabled, published, path, target; separated by tabs).
std::string pathOf(const std::string &line) {
  size_t at = 0;
  for (int field = 0; field < 4 && at != std::string::npos; field++) at = line.find('\t', at + 1);
  if (at == std::string::npos) return "";
  const size_t end = line.find_first_of("\t\n", at + 1);
  return line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

std::string printJob(const char *format, const std::string &name) {
  return "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
         " ATTR charset attributes-charset utf-8\n"
         " ATTR naturalLanguage attributes-natural-language en\n"
         " ATTR uri printer-uri $uri\n ATTR name job-name " +
         name + "\n ATTR mimeMediaType document-format " + format + "\n FILE $filename\n}\n";
}

class XPages : public XHalcyra {
 protected:
  // Adds a printer with `halcyra printers ARGS`; its path on the server.
  std::string add(const std::vector<std::string> &args) {
    RunResult r = printers(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return pathOf(r.out);
  }
  // Makes a folder in the home; its path as the program sees it.
  std::string folder(const std::string &name) {
    std::filesystem::create_directories(home_.file(name));
    return userPath(name);
  }
  // Sends a document to a printer of the program; ipptool's result.
  RunResult send(const std::string &path, const char *format, const std::string &name, const std::string &file) {
    return run_ipptool("ipp://127.0.0.1:" + std::to_string(port_) + path, printJob(format, name), {"-f", file});
  }
};

}  // namespace

// Printers of each kind from the list file, one of them not ticked; a click
// on Add opens the add menu below the button, and its "Open on PC" adds
// that printer as a new row and to the file.
TEST_F(XPages, PrinterPageWithPrintersOfEachKind) {
  for (const char *queue : {"halcyra-color", "halcyra-mono"}) add({"add-pc", queue});
  add({"add-save-in-folder", folder("Scans")});
  const std::string viewer = home_.file("photo-viewer");
  write_file(viewer, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  add({"add-open-with-app", userPath("photo-viewer")});
  ASSERT_EQ(printers({"disable", "halcyra-mono"}).status, 0);

  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x);
  const std::string id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(shotWhen(x, "four-printers", id, [](const std::string &png) { return hasInk(png, nameOfRow(3)); })
                   .empty())
      << "the list does not show the four printers";

  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  auto before = x.visible_windows();
  ASSERT_TRUE(clickIn(x, id, kAddX, kAddY));
  auto menu = x.wait_for_popup(before);
  ASSERT_TRUE(menu) << "the add menu did not open\n" << app->errors();
  // Below the button, from its left edge.
  EXPECT_NEAR(menu->geometry.x, g->x + 199, 3) << menu->geometry;
  EXPECT_NEAR(menu->geometry.y, g->y + 470, 3) << menu->geometry;
  const XGeometry &m = menu->geometry;
  const std::string screen = shotWhen(x, "screen-add-menu", "root", [&](const std::string &png) {
    return hasInk(png, {m.x + 8, m.y + 4, m.width - 16, m.height - 8});
  });
  ASSERT_FALSE(screen.empty()) << "the add menu is empty";
  // The shot shows the window: the menu's last pixels below it would bring
  // in the bare screen beside the menu.
  EXPECT_FALSE(crop(x, screen, *g, "add-menu").empty());

  // The last three items are the virtual printers: Open on PC is the third
  // from the end.
  for (const char *key : {"Up", "Up", "Up", "Return"}) ASSERT_TRUE(x.key(key));
  EXPECT_TRUE(waitUntil([&] { return !mapped(x, menu->id); }, 5)) << "the add menu stayed open";
  const std::string shot =
      shotWhen(x, "printer-page", id, [](const std::string &png) { return hasInk(png, nameOfRow(4)); });
  EXPECT_FALSE(shot.empty()) << "Open on PC was not added to the list\n" << log();
  EXPECT_TRUE(waitUntil([&] { return printers({"list"}).out.find("Open on PC\topen-on-pc") != std::string::npos; }, 10))
      << printers({"list"}).out;
  EXPECT_TRUE(app->running());
}

// Jobs to a folder printer and a printer of the computer show on the job
// page as they end, newest first; a job to a folder printer whose folder
// cannot be made (a file took its place) fails and shows with the failure
// mark.
TEST_F(XPages, JobPageAfterJobsFromAClient) {
  const std::string scans = add({"add-save-in-folder", folder("Scans")});
  const std::string printer = add({"add-pc", "halcyra-color"});
  const std::string archive = add({"add-save-in-folder", folder("Archive")});
  ASSERT_FALSE(scans.empty() || printer.empty() || archive.empty());
  std::filesystem::remove_all(home_.file("Archive"));
  write_file(home_.file("Archive"), "not a folder\n");
  const std::string pdf = home_.file("report.pdf"), jpeg = home_.file("photo.jpg");
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c",
                 "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly report) show showpage"})
                .status,
            0);
  ASSERT_EQ(run({"gs", "-q", "-sDEVICE=jpeg", "-r20", "-o", jpeg, "-c", "0.3 0.6 0.9 setrgbcolor clippath fill showpage"})
                .status,
            0);

  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x);
  const std::string id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(clickIn(x, id, kSelectorX, kSelectorY));
  // One job at a time, each on the page before the next is sent, so that
  // the rows' order is the sending order.
  struct Job {
    std::string printer;
    const char *format, *name, *file;
  };
  const std::vector<Job> jobs = {{scans, "application/pdf", "quarterly-report", "report.pdf"},
                                 {archive, "application/pdf", "meeting-notes", "report.pdf"},
                                 {printer, "application/pdf", "boarding-pass", "report.pdf"},
                                 {scans, "image/jpeg", "holiday-photo", "photo.jpg"}};
  std::string shot;
  for (size_t i = 0; i < jobs.size(); i++) {
    const Job &job = jobs[i];
    EXPECT_EQ(send(job.printer, job.format, job.name, home_.file(job.file)).status, 0) << job.name;
    shot = shotWhen(x, "job-page", id, [&](const std::string &png) { return hasInk(png, nameOfRow(int(i))); }, 20);
    ASSERT_FALSE(shot.empty()) << job.name << " did not show on the job page\n" << log();
  }
  EXPECT_FALSE(hasInk(shot, nameOfRow(4)));
  // The outcome marks (left in each row): the failed job's (third from the
  // top) differs from the others'.
  auto mark = [&](int row) { return pixel_at(shot, 219, kListTop + kRowHeight * row + kRowHeight / 2); };
  EXPECT_EQ(mark(0), mark(1));
  EXPECT_EQ(mark(0), mark(3));
  EXPECT_NE(mark(0), mark(2)) << "the failed job shows as received";
  EXPECT_NE(log().find("meeting-notes"), std::string::npos);
  EXPECT_TRUE(app->running());
}
