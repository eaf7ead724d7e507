// The X session helpers against a real window: the fixture window's size
// and colours on screen, its tray icon in trayer, the icon's menu, the icon
// after the tray went away and came back, and a session that leaves nothing
// behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/x_session.h"

using namespace testutil;

namespace {

const char *const kTitle = "Halcyra X fixture";
const Rgb kBackground{240, 239, 245};
const Rgb kBorder{209, 209, 209};
const Rgb kIcon{0, 120, 215};

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

bool inside(const XGeometry &inner, const XGeometry &outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

XGeometry screen() { return {0, 0, 1600, 1200}; }

}  // namespace

struct ScaleCase {
  const char *scale;  // QT_SCALE_FACTOR, "" for none
  int width, height;  // the window's inside in pixels
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << "scale " << (*c.scale ? c.scale : "1"); }

class XWindowScale : public ::testing::TestWithParam<ScaleCase> {};

// The window shows at its size in pixels at each scale, decorated by the
// window manager, and its background and border have their colours, both in
// a shot of the window and at its absolute place in a shot of the screen.
TEST_P(XWindowScale, SizeAndColours) {
  const ScaleCase &c = GetParam();
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  std::vector<std::string> env;
  if (*c.scale) env.push_back(std::string("QT_SCALE_FACTOR=") + c.scale);
  XClient app(x, {HALCYRA_X_FIXTURE}, env, "fixture");

  std::string id = x.wait_for_window(kTitle);
  ASSERT_FALSE(id.empty()) << app.errors();
  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, c.width);
  EXPECT_EQ(g->height, c.height);
  auto frame = x.frame_geometry(id);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(inside(*g, *frame)) << *g << " in " << *frame;
  EXPECT_GT(frame->height, g->height) << "no title bar";
  EXPECT_TRUE(inside(*frame, screen())) << *frame;

  std::string shot = x.screenshot("window", id);
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(pixel_at(shot, c.width / 2, c.height / 2), kBackground);
  EXPECT_EQ(pixel_at(shot, 0, 0), kBorder);
  EXPECT_EQ(pixel_at(shot, c.width - 1, c.height - 1), kBorder);
  EXPECT_EQ(pixel_at(shot, c.width, c.height), std::nullopt);

  std::string root = x.screenshot("screen");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(pixel_at(root, g->x, g->y), kBorder);
  EXPECT_EQ(pixel_at(root, g->x + g->width - 1, g->y + g->height - 1), kBorder);
  EXPECT_EQ(pixel_at(root, g->x + 5, g->y + 5), kBackground);
  // Just above the inside: the window manager's title bar, not the window.
  EXPECT_NE(pixel_at(root, g->x + g->width / 2, g->y - 1), kBorder);
}

INSTANTIATE_TEST_SUITE_P(Scales, XWindowScale,
                         ::testing::Values(ScaleCase{"", 780, 580}, ScaleCase{"1.5", 1170, 870}),
                         [](const auto &p) { return *p.param.scale ? "x1_5" : "x1"; });

// The tray icon embeds in trayer, shows the icon's colour, and a right click
// on it opens the context menu: a new override-redirect window that Escape
// closes again.
TEST(XTray, IconEmbedsAndRightClickOpensMenu) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  XClient app(x, {HALCYRA_X_FIXTURE}, {}, "fixture");
  ASSERT_TRUE(app.wait_for("tray available: yes")) << app.output() << app.errors();

  auto icons = x.wait_for_tray_icons(1);
  ASSERT_EQ(icons.size(), 1u);
  const XGeometry icon = icons[0].geometry;
  auto panel = x.geometry(x.tray_window());
  ASSERT_TRUE(panel);
  EXPECT_TRUE(inside(icon, *panel)) << icon << " in " << *panel;
  EXPECT_EQ(panel->y, 0) << "the tray docks at the top edge";
  int cx = icon.x + icon.width / 2, cy = icon.y + icon.height / 2;
  std::string shot = x.screenshot("tray");
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(pixel_at(shot, cx, cy), kIcon);

  auto before = x.visible_windows();
  EXPECT_FALSE(x.wait_for_popup(before, 1)) << "a popup before any click";
  ASSERT_TRUE(x.click(cx, cy, 3));
  auto menu = x.wait_for_popup(before);
  ASSERT_TRUE(menu) << app.output();
  EXPECT_TRUE(app.wait_for("menu shown"));
  EXPECT_TRUE(x.override_redirect(menu->id));
  EXPECT_TRUE(inside(menu->geometry, screen())) << menu->geometry;
  x.screenshot("menu");

  ASSERT_TRUE(x.key("Escape"));
  auto after = x.visible_windows();
  for (int i = 0; i < 50 && std::count(after.begin(), after.end(), menu->id); i++) {
    usleep(100000);
    after = x.visible_windows();
  }
  EXPECT_EQ(std::count(after.begin(), after.end(), menu->id), 0) << "the menu stayed open";
}

// When the tray goes away and a new one starts (trayer restarted, or the
// tray coming up after the program), Qt's XEmbed icon docks into the new
// tray by itself: it watches for the MANAGER announcement of
// _NET_SYSTEM_TRAY_S0. A tray that appears only after the program started
// is the same case as a restarted one.
struct TrayCase {
  const char *name;
  bool tray_at_start;
};

void PrintTo(const TrayCase &c, std::ostream *os) { *os << c.name; }

class XTrayReturn : public ::testing::TestWithParam<TrayCase> {};

TEST_P(XTrayReturn, IconDocksIntoNewTray) {
  XSession x({.tray = GetParam().tray_at_start});
  ASSERT_TRUE(x.ok()) << x.error();
  XClient app(x, {HALCYRA_X_FIXTURE}, {}, "fixture");
  ASSERT_TRUE(app.wait_for("tray available: "));
  if (GetParam().tray_at_start) {
    ASSERT_EQ(x.wait_for_tray_icons(1).size(), 1u);
    x.stop_tray();
    EXPECT_EQ(x.tray_window(), "");
    EXPECT_TRUE(x.tray_icons().empty());
  } else {
    EXPECT_NE(app.output().find("tray available: no"), std::string::npos) << app.output();
    ASSERT_TRUE(x.wait_for_window(kTitle).size());
  }
  ASSERT_TRUE(x.start_tray()) << x.error();
  auto icons = x.wait_for_tray_icons(1);
  ASSERT_EQ(icons.size(), 1u) << "the icon did not come back";
  x.screenshot("tray");
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Cases, XTrayReturn,
                         ::testing::Values(TrayCase{"Restarted", true}, TrayCase{"Late", false}),
                         [](const auto &p) { return std::string(p.param.name); });

// Two sessions at once use two displays; when they end, their X servers,
// window managers, trays and clients are gone, and so are the display's
// socket and lock file.
TEST(XSessionLifetime, ConcurrentSessionsLeaveNothing) {
  std::vector<pid_t> pids;
  std::vector<std::string> displays;
  {
    XSession a, b;
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a.display(), b.display());
    XClient app(a, {HALCYRA_X_FIXTURE}, {}, "fixture");
    ASSERT_FALSE(a.wait_for_window(kTitle).empty());
    EXPECT_TRUE(b.wait_for_window(kTitle, 1).empty()) << "a window showed on the other display";
    pids = a.pids();
    auto more = b.pids();
    pids.insert(pids.end(), more.begin(), more.end());
    pids.push_back(app.pid());
    displays = {a.display().substr(1), b.display().substr(1)};
    EXPECT_EQ(pids.size(), 7u);
  }
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << "process " << pid << " is still there";
  struct stat st;
  for (const auto &n : displays) {
    EXPECT_NE(stat(("/tmp/.X11-unix/X" + n).c_str(), &st), 0) << "socket of :" << n;
    EXPECT_NE(stat(("/tmp/.X" + n + "-lock").c_str(), &st), 0) << "lock of :" << n;
  }
}
