/*
 * Helpers and a fixture that run the real program in an X session and judge it from outside, by
 * its screenshots, window properties and log. A test calls start(), which remembers the session's
 * artefact folder and launches the program behind a mount wrapper; waitForRunningWindow() then
 * holds the test until window, server and status light are there. The free functions poll or
 * measure through the session's tools and report failure as an empty string, false or nullopt.
 * TearDown() copies the log and dumps into the folder that start() remembered.
 */
#include "tests/support/x_halcyra.h"

#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <filesystem>

namespace testutil {

const char kHalcyraTitle[] = "Halcyra 2.8.3.0";

// No pixel counts as not green. The margins reject greys and blues: RGB(0,120,215) fails because
// its green lies below its blue.
bool green(const std::optional<Rgb> &c) { return c && c->g > c->r + 40 && c->g > c->b + 20; }

std::string shotWhen(const XSession &x, const std::string &name, const std::string &id,
                     const std::function<bool(const std::string &)> &ready, int seconds) {
  // Shots are retried until ready: one the window cannot give yet (it is
  // still being mapped) is not a failure of its own.
  for (int i = 0; i < seconds * 4; i++) {
    // Quiet, since an early shot may fail. Each try reuses the same name; 15 seconds give up to 60
    // tries, plus the time the shots take.
    std::string shot = x.screenshot(name, id, true);
    if (!shot.empty() && ready(shot)) return shot;
    usleep(250000);
  }
  return "";
}

std::optional<XGeometry> workArea(const XSession &x) {
  std::string out = x.tool({"xprop", "-root", "_NET_WORKAREA"}).out;
  size_t eq = out.find('=');
  XGeometry g;
  // The property holds four numbers per desktop and only the first four are read, which is enough
  // with the one desktop the session configures.
  if (eq == std::string::npos ||
      std::sscanf(out.c_str() + eq + 1, "%d, %d, %d, %d", &g.x, &g.y, &g.width, &g.height) != 4)
    return std::nullopt;
  return g;
}

// Needs at least one part, as the first seeds the bounds. Parts 20x20+10+10 and 10x30+40+15 span
// 10..50 by 10..45, so a margin of 8 gives 56x51+2+2.
XGeometry around(const std::vector<XGeometry> &parts, int margin) {
  int x1 = parts[0].x, y1 = parts[0].y, x2 = x1 + parts[0].width, y2 = y1 + parts[0].height;
  for (const auto &p : parts) {
    x1 = std::min(x1, p.x), y1 = std::min(y1, p.y);
    x2 = std::max(x2, p.x + p.width), y2 = std::max(y2, p.y + p.height);
  }
  return {x1 - margin, y1 - margin, x2 - x1 + 2 * margin, y2 - y1 + 2 * margin};
}

std::string crop(const XSession &x, const std::string &png, const XGeometry &part, const std::string &name) {
  QImage image(QString::fromStdString(png));
  // A margin from around() may reach past the shot's edge, so the part is cut down to the image
  // first.
  const QRect wanted = QRect(part.x, part.y, part.width, part.height).intersected(image.rect());
  const std::string path = x.artefacts() + "/" + name + ".png";
  if (image.isNull() || wanted.isEmpty() || !image.copy(wanted).save(QString::fromStdString(path))) return "";
  return path;
}

bool hasInk(const std::string &png, const XGeometry &part) {
  const QImage image(QString::fromStdString(png));
  for (int y = part.y; y < part.y + part.height; y++)
    for (int x = part.x; x < part.x + part.width; x++)
      if (image.valid(x, y) && qGray(image.pixel(x, y)) < 160) return true;
  return false;
}

bool mapped(const XSession &x, const std::string &id) {
  return x.tool({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos;
}

bool waitUntil(const std::function<bool()> &done, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (done()) return true;
    usleep(100000);
  }
  return done();
}

bool clickIn(const XSession &x, const std::string &id, int dx, int dy, int button) {
  // geometry() gives the inside's corner on the screen, so adding the offsets yields the screen
  // point that click() expects.
  auto g = x.geometry(id);
  return g && x.click(g->x + dx, g->y + dy, button);
}

namespace {

// The start of a command line that runs the rest in the user's home:
// a mount namespace of its own with an empty /home where the test's home
// is bound on XHalcyra::kUserHome, HOME and HALCYRA_HOME pointing there.
std::vector<std::string> inUserHome(const std::string &home) {
  const std::string user = XHalcyra::kUserHome;
  // The shell gets the user path as $0 and $1 and the test's home as $2; after the shift, "$@" is
  // the command the caller appends. The tmpfs covers /home before the bind, so the test's home
  // must lie elsewhere. Each step execs the next, so the started pid becomes the program's own.
  return {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
          "mount -t tmpfs -o mode=0755 halcyra-home /home && mkdir -p \"$1\" && mount --bind \"$2\" \"$1\" && "
          "shift 2 && exec env HOME=\"$0\" HALCYRA_HOME=\"$0\" \"$@\"",
          user, user, home};
}

}  // namespace

void XHalcyra::SetUp() {
  ProgramTest::SetUp();
  // Set before writeSettings(), which puts the port into the file.
  port_ = 8868;
  writeSettings();
}

void XHalcyra::writeSettings(int first_run, int update_type) {
  std::filesystem::create_directories(home_.file("Documents/Halcyra"));
  // The folder is created by its path outside the namespace but written into the settings by the
  // path the program sees.
  write_settings(home_.path(), port_, first_run, update_type, userPath("Documents/Halcyra"));
}

void XHalcyra::TearDown() {
  // Empty until start() has run, so a test that never started the program saves nothing.
  if (artefacts_.empty()) return;
  write_file(artefacts_ + "/Halcyra.log", log());
  // A crash's dump file, too.
  for (const auto &entry : std::filesystem::directory_iterator(home_.path()))
    if (entry.path().extension() == ".dmp")
      std::filesystem::copy_file(entry.path(), artefacts_ + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

std::string XHalcyra::log() const { return read_file(home_.file("Halcyra.log")); }

bool XHalcyra::waitForLog(const std::string &text, int seconds) {
  // The whole log is read anew each time, so text written before this call counts too.
  return waitUntil([&] { return log().find(text) != std::string::npos; }, seconds);
}

std::unique_ptr<XClient> XHalcyra::start(const XSession &x, const std::vector<std::string> &args,
                                         std::vector<std::string> env) {
  artefacts_ = x.artefacts();
  std::vector<std::string> argv = inUserHome(home_.path());
  argv.push_back(std::string(HALCYRA_BIN_DIR) + "/halcyra");
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<XClient>(x, argv, env, "halcyra");
}

std::string XHalcyra::waitForRunningWindow(const XSession &x, XClient &app, double scale) {
  std::string id = x.wait_for_window(kHalcyraTitle);
  if (id.empty()) {
    ADD_FAILURE() << "no window\n" << app.errors() << log();
    return "";
  }
  EXPECT_TRUE(waitForLog("Server running on port")) << log();
  // The light's place is given in design units: at scale 1.5 the point (57, 226) is read at pixel
  // (85, 339).
  EXPECT_NE(shotWhen(x, "starting", id,
                     [&](const std::string &shot) { return green(pixel_at(shot, 57 * scale, 226 * scale)); }),
            "")
      << "the status light did not turn green";
  return id;
}

bool XHalcyra::clickTrayIcon(const XSession &x, int button) {
  auto icons = x.wait_for_tray_icons(1);
  if (icons.size() != 1) return false;
  const XGeometry &g = icons[0].geometry;
  return x.click(g.x + g.width / 2, g.y + g.height / 2, button);
}

void XHalcyra::expectCentred(const XSession &x, const std::string &id) {
  auto inside = x.geometry(id);
  auto frame = x.frame_geometry(id);
  auto area = workArea(x);
  ASSERT_TRUE(inside && frame && area);
  // In a work area of 1600x1166+0+34, a 780x580 inside is centred at +410+327; two pixels either
  // way are allowed for rounding.
  EXPECT_NEAR(inside->x + inside->width / 2.0, area->x + area->width / 2.0, 2) << *inside << " in " << *area;
  EXPECT_NEAR(inside->y + inside->height / 2.0, area->y + area->height / 2.0, 2) << *inside << " in " << *area;
  EXPECT_GE(frame->y, area->y) << *frame << " in " << *area;
  EXPECT_LE(frame->y + frame->height, area->y + area->height) << *frame << " in " << *area;
}

RunResult XHalcyra::printers(const std::vector<std::string> &args) {
  std::vector<std::string> argv = inUserHome(home_.path());
  argv.insert(argv.end(), {std::string(HALCYRA_BIN_DIR) + "/halcyra", "printers"});
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

}  // namespace testutil
