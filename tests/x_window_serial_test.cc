// The desktop program itself in a real X session: its main window at each
// scale with its colours and frame, the job page, the tray icon with its
// menu and a tray that restarts, closing to the tray and showing again from
// it, a start with the desktop (-autorun), and the page shown when Avahi is
// missing. Each test's screenshots stay in its artefacts folder;
// scripts/update-screenshots copies those the documentation shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

const char *const kTitle = kHalcyraTitle;
const Rgb kBackground{240, 239, 245};
const Rgb kFrame{209, 209, 209};
constexpr int kWidth = 780, kHeight = 580;

// Whether some pixel within `reach` of (x, y) has the colour: lines one
// design unit wide land on either side of a rounded position when scaled.
bool colourNear(const std::string &png, double x, double y, const Rgb &colour, int reach) {
  for (int dx = -reach; dx <= reach; dx++)
    for (int dy = -reach; dy <= reach; dy++)
      if (pixel_at(png, static_cast<int>(std::floor(x)) + dx, static_cast<int>(std::floor(y)) + dy) == colour)
        return true;
  return false;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace

struct ScaleCase {
  const char *name;   // the screenshots' suffix
  const char *scale;  // QT_SCALE_FACTOR, "" for none
  double factor;
  int width, height;  // the window's inside in pixels
  bool jobPage;       // also show the job page and take its shot
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class XHalcyraScale : public XHalcyra, public ::testing::WithParamInterface<ScaleCase> {};

// The main window maps at 780 x 580 design units in pixels of the scale,
// on its background, with the list's frame; once the server runs (the
// light green) it is shot, and at scale 1 the job page too, after a click
// on the page selector.
TEST_P(XHalcyraScale, MainWindowAndJobPage) {
  const ScaleCase &c = GetParam();
  // The first run after installation fills the list with the computer's
  // printers (the test queues of cupsd).
  writeSettings(1);
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  std::vector<std::string> env;
  if (*c.scale) env.push_back(std::string("QT_SCALE_FACTOR=") + c.scale);
  auto app = start(x, {}, env);
  std::string id = waitForRunningWindow(x, *app, c.factor);
  ASSERT_FALSE(id.empty());
  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, c.width);
  EXPECT_EQ(g->height, c.height);
  EXPECT_TRUE(waitForLog("halcyra-mono")) << log();

  const std::string shot = x.screenshot(std::string("main-window-") + c.name, id);
  ASSERT_FALSE(shot.empty());
  const double s = c.factor;
  // The background beside the list, above it and below it.
  for (auto [dx, dy] : {std::pair{190, 30}, {750, 300}, {600, 540}, {760, 20}})
    EXPECT_EQ(pixel_at(shot, dx * s, dy * s), kBackground) << dx << "," << dy;
  // The list's frame: its four sides and the line above the buttons.
  const int reach = s == 1 ? 0 : 1;
  for (auto [dx, dy] : {std::pair{199, 250}, {720, 250}, {600, 49}, {600, 469}, {600, 440}, {400, 440}})
    EXPECT_TRUE(colourNear(shot, dx * s, dy * s, kFrame, reach)) << dx << "," << dy;

  if (!c.jobPage) return;
  // The page selector (370,20 - 545,43) turns to the job list, which covers
  // the printer buttons.
  const auto button = pixel_at(shot, 230, 455);
  ASSERT_TRUE(x.click(g->x + 457, g->y + 31));
  std::string jobs = shotWhen(x, "job-page", id, [&](const std::string &png) {
    return pixel_at(png, 230, 455) != button;
  });
  EXPECT_FALSE(jobs.empty()) << "the job page did not show";
  EXPECT_TRUE(app->running());
}

INSTANTIATE_TEST_SUITE_P(Scales, XHalcyraScale,
                         ::testing::Values(ScaleCase{"x1", "", 1, kWidth, kHeight, true},
                                           ScaleCase{"x1_5", "1.5", 1.5, kWidth * 3 / 2, kHeight * 3 / 2, false}),
                         [](const auto &p) { return std::string(p.param.name); });

// The icon sits in the tray; a right click opens the menu, whose Help item
// opens its sub-menu, and Escape closes them again.
TEST_F(XHalcyra, TrayMenu) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x);
  ASSERT_FALSE(waitForRunningWindow(x, *app).empty());
  auto icons = x.wait_for_tray_icons(1);
  ASSERT_EQ(icons.size(), 1u) << log();
  EXPECT_EQ(x.tray_icons().size(), 1u);

  auto before = x.visible_windows();
  ASSERT_TRUE(clickTrayIcon(x, 3));
  auto menu = x.wait_for_popup(before);
  ASSERT_TRUE(menu) << app->errors();
  EXPECT_TRUE(x.override_redirect(menu->id));
  const XGeometry &m = menu->geometry;
  // The menu is white, framed in grey; the shot for the manual shows it
  // below the icon.
  std::string screen = shotWhen(x, "screen-menu", "root", [&](const std::string &png) {
    return pixel_at(png, m.x + m.width - 1, m.y + m.height / 2) == kFrame &&
           pixel_at(png, m.x + m.width - 4, m.y + m.height - 4) == (Rgb{255, 255, 255});
  });
  ASSERT_FALSE(screen.empty()) << "the menu is not painted as skinned";
  EXPECT_FALSE(crop(x, screen, around({icons[0].geometry, m}), "tray-menu").empty());

  // Help is the fourth item: its sub-menu opens beside the menu.
  auto withMenu = x.visible_windows();
  for (const char *key : {"Down", "Down", "Down", "Down", "Right"}) ASSERT_TRUE(x.key(key));
  auto help = x.wait_for_popup(withMenu);
  ASSERT_TRUE(help) << "the Help sub-menu did not open";
  const XGeometry &h = help->geometry;
  std::string withHelp = shotWhen(x, "screen-menu-help", "root", [&](const std::string &png) {
    return pixel_at(png, h.x + h.width - 4, h.y + h.height - 4) == (Rgb{255, 255, 255});
  });
  ASSERT_FALSE(withHelp.empty());
  EXPECT_FALSE(crop(x, withHelp, around({icons[0].geometry, m, h}), "tray-menu-help").empty());

  for (const auto &popup : {help->id, menu->id}) {
    ASSERT_TRUE(x.key("Escape"));
    EXPECT_TRUE(waitUntil([&] { return !mapped(x, popup); }, 5)) << "a menu stayed open";
  }
  EXPECT_TRUE(app->running());
  EXPECT_EQ(x.tray_icons().size(), 1u);
}

// A tray that goes away and comes back, at once or after a while, shows
// the icon again, once.
struct TrayGapCase {
  const char *name;
  int gapSeconds;  // between the old tray's end and the new one's start
};

void PrintTo(const TrayGapCase &c, std::ostream *os) { *os << c.name; }

class XHalcyraTrayRestart : public XHalcyra, public ::testing::WithParamInterface<TrayGapCase> {};

TEST_P(XHalcyraTrayRestart, IconComesBackOnce) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x);
  ASSERT_FALSE(waitForRunningWindow(x, *app).empty());
  ASSERT_EQ(x.wait_for_tray_icons(1).size(), 1u);

  x.stop_tray();
  sleep(GetParam().gapSeconds);
  ASSERT_TRUE(x.start_tray()) << x.error();
  ASSERT_EQ(x.wait_for_tray_icons(1).size(), 1u) << "the icon did not come back\n" << log();
  // The program looks for the tray once a second: by then it has seen the
  // new one and must not have added a second icon.
  sleep(3);
  EXPECT_EQ(x.tray_icons().size(), 1u) << log();
  x.screenshot("tray");
  if (GetParam().gapSeconds > 1) {
    EXPECT_EQ(count(log(), "OnTaskbarCreated"), 1u) << log();
  }
  EXPECT_TRUE(app->running());

  // The icon still works: a right click opens the menu.
  auto before = x.visible_windows();
  ASSERT_TRUE(clickTrayIcon(x, 3));
  auto menu = x.wait_for_popup(before);
  EXPECT_TRUE(menu);
  if (menu) x.key("Escape");
}

INSTANTIATE_TEST_SUITE_P(Gaps, XHalcyraTrayRestart,
                         ::testing::Values(TrayGapCase{"AtOnce", 0}, TrayGapCase{"AfterAWhile", 3}),
                         [](const auto &p) { return std::string(p.param.name); });

// The window hidden in the tray, by closing it or by a start with the
// desktop: the program and its icon stay, and a left click on the icon
// shows the window, centred.
struct HiddenCase {
  const char *name;
  bool autorun;  // started with -autorun, else started shown and closed
};

void PrintTo(const HiddenCase &c, std::ostream *os) { *os << c.name; }

class XHalcyraHidden : public XHalcyra, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(XHalcyraHidden, LeftClickOnTheIconShowsTheWindowCentred) {
  const HiddenCase &c = GetParam();
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x, c.autorun ? std::vector<std::string>{"-autorun"} : std::vector<std::string>{});
  ASSERT_TRUE(waitForLog("Server running on port")) << log();
  ASSERT_EQ(x.wait_for_tray_icons(1).size(), 1u) << log();
  if (c.autorun) {
    EXPECT_EQ(x.wait_for_window(kTitle, 3), "") << "the window showed at a start with the desktop";
  } else {
    std::string id = x.wait_for_window(kTitle);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(x.tool({"xdotool", "windowactivate", "--sync", id}).status, 0);
    ASSERT_TRUE(x.key("alt+F4"));
    EXPECT_TRUE(waitUntil([&] { return !mapped(x, id); }, 5)) << "the window did not hide";
  }
  x.screenshot("hidden");
  EXPECT_TRUE(app->running());
  EXPECT_EQ(x.tray_icons().size(), 1u);

  ASSERT_TRUE(clickTrayIcon(x, 1));
  std::string id = x.wait_for_window(kTitle);
  ASSERT_FALSE(id.empty()) << "the window did not show again";
  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, kWidth);
  EXPECT_EQ(g->height, kHeight);
  // The window manager may settle its place a moment after mapping it.
  usleep(500000);
  expectCentred(x, id);
  x.screenshot("shown");
}

INSTANTIATE_TEST_SUITE_P(Ways, XHalcyraHidden,
                         ::testing::Values(HiddenCase{"Closed", false}, HiddenCase{"Autorun", true}),
                         [](const auto &p) { return std::string(p.param.name); });

// Without a system bus (so without Avahi) the window shows the failure
// page alone: the picture, the explanation and its button, no list frame.
TEST_F(XHalcyra, FailurePage) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x, {}, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no-bus")});
  std::string id = x.wait_for_window(kTitle);
  ASSERT_FALSE(id.empty()) << app->errors();
  EXPECT_TRUE(waitForLog("Failed to connect to the system D-Bus!")) << log();
  std::string shot = shotWhen(x, "failure-page", id, [](const std::string &png) {
    return pixel_at(png, 465, 125) != kBackground;  // the picture (420,80 - 510,170)
  });
  ASSERT_FALSE(shot.empty()) << "the failure picture did not show";
  EXPECT_EQ(pixel_at(shot, 199, 150), kBackground) << "the list's frame shows";
  EXPECT_EQ(pixel_at(shot, 600, 49), kBackground) << "the list's frame shows";
  EXPECT_EQ(log().find("Server running on port"), std::string::npos);
  EXPECT_TRUE(app->running());
}

// A desktop with no system tray (no tray process in the session): a start
// with the desktop leaves the window minimised, not hidden, so the taskbar
// (here xdotool) brings it back; closing it minimises it again; its own
// menu button stands in for the tray's menu.
TEST_F(XHalcyra, WithoutATrayAutorunStaysReachable) {
  XSessionOptions options;
  options.tray = false;
  XSession x(options);
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x, {"-autorun"});
  ASSERT_TRUE(waitForLog("Server running on port")) << log();
  EXPECT_TRUE(waitForLog("No system tray")) << log();
  std::string id;
  ASSERT_TRUE(waitUntil([&] {
    const auto found = x.tool({"xdotool", "search", "--name", std::string("^") + kTitle + "$"}).out;
    id = found.substr(0, found.find('\n'));
    return !id.empty();
  }, 15)) << "the window does not exist";
  EXPECT_EQ(x.wait_for_window(kTitle, 2), "") << "the window showed at a start with the desktop";
  auto iconic = [&](const std::string &window) {
    return x.tool({"xprop", "-id", window, "WM_STATE"}).out.find("Iconic") != std::string::npos;
  };
  EXPECT_TRUE(iconic(id)) << x.tool({"xprop", "-id", id, "WM_STATE"}).out;

  ASSERT_EQ(x.tool({"xdotool", "windowactivate", "--sync", id}).status, 0);
  std::string shown = x.wait_for_window(kTitle);
  ASSERT_FALSE(shown.empty()) << "the window could not be brought back";
  std::string shot = shotWhen(x, "no-tray", shown, [](const std::string &png) {
    return hasInk(png, {40, 392, 120, 20});  // the menu button's caption (20,390 - 180,415)
  });
  EXPECT_FALSE(shot.empty()) << "no menu button";

  ASSERT_TRUE(x.key("alt+F4"));
  EXPECT_TRUE(waitUntil([&] { return iconic(shown); }, 5)) << "closing did not minimise the window";
  EXPECT_TRUE(app->running());
  ASSERT_EQ(x.tool({"xdotool", "windowactivate", "--sync", shown}).status, 0);
  EXPECT_FALSE(x.wait_for_window(kTitle).empty()) << "the window did not come back after closing";
}
