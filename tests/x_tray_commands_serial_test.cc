// Every command of the tray menu, clicked with the mouse in a real X
// session as a person does: right click on the icon, a left click on the
// item (Help's items through its sub-menu).  Without a tray the window's
// own Menu button opens the same menu, and every item is clicked there
// too.  Quit ends the program with status 0 and leaves no crash dump; the
// next start keeps the log of the run that quit as Halcyra.log.1.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

// A stand-in for xdg-open, first in PATH: it records what it was asked to
// open, one line a call.
std::string fakeOpener(const TempDir &dir) {
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  write_file(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >>\"" + dir.file("opened") + "\"\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  return bin;
}

// The vertical centres of a menu's items: the bands of rows that hold
// text (dark, or the grey of a disabled item) right of the pictures.
// Separators are lighter than either and are not counted.
std::vector<int> itemCentres(const std::string &png, const XGeometry &menu) {
  const QImage image(QString::fromStdString(png));
  std::vector<int> centres;
  int top = -1, last = -1;
  for (int y = menu.y + 2; y < menu.y + menu.height - 2; y++) {
    bool ink = false;
    for (int x = menu.x + 36; x < menu.x + menu.width - 24 && !ink; x++)
      ink = image.valid(x, y) && qGray(image.pixel(x, y)) < 195;
    if (!ink) continue;
    if (top >= 0 && y - last > 3) {
      centres.push_back((top + last) / 2);
      top = -1;
    }
    if (top < 0) top = y;
    last = y;
  }
  if (top >= 0) centres.push_back((top + last) / 2);
  return centres;
}

struct OpenMenu {
  XWindow window;
  std::vector<int> items;  // centres, top to bottom
};

// Waits for a menu that was not there in `before` and reads its items
// once it shows `count` of them (it may still be painting).
std::optional<OpenMenu> waitForMenu(const XSession &x, const std::vector<std::string> &before, size_t count,
                                    const std::string &name) {
  auto popup = x.wait_for_popup(before);
  if (!popup) return std::nullopt;
  OpenMenu menu{*popup, {}};
  const std::string shot = shotWhen(x, name, "root", [&](const std::string &png) {
    menu.items = itemCentres(png, popup->geometry);
    return menu.items.size() == count;
  });
  if (shot.empty()) return std::nullopt;
  return menu;
}

constexpr size_t kMainItems = 6;  // Turn ON/OFF Server, Show Window, Settings, Help, About, Quit
constexpr size_t kHelpItems = 6;  // User Manual, Technical Support, Follow us, Check for Updates, Open Log,
                                  // Visit Product Page
enum MainItem { kToggle, kShow, kSettings, kHelp, kAbout, kQuit };

struct MenuWay {
  const char *name;
  bool tray;  // the tray's icon opens the menu; else the window's Menu button
};

void PrintTo(const MenuWay &w, std::ostream *os) { *os << w.name; }

class XTrayCommands : public XHalcyra, public ::testing::WithParamInterface<MenuWay> {
 protected:
  // Opens the menu and clicks its item `item`, or Help's item `helpItem`
  // through the sub-menu.
  void choose(const XSession &x, const std::string &window, size_t item,
              std::optional<size_t> helpItem = std::nullopt) {
    auto before = x.visible_windows();
    // The Menu button sits below Advanced, at 20, 390 - 180, 415.
    ASSERT_TRUE(GetParam().tray ? clickTrayIcon(x, 3) : clickIn(x, window, 100, 402));
    auto menu = waitForMenu(x, before, kMainItems, "menu");
    ASSERT_TRUE(menu) << "the menu did not open with its " << kMainItems << " items";
    const XGeometry &m = menu->window.geometry;
    if (!helpItem) {
      ASSERT_TRUE(x.click(m.x + m.width / 2, menu->items[item]));
      EXPECT_TRUE(waitUntil([&] { return !mapped(x, menu->window.id); }, 5)) << "the menu stayed open";
      return;
    }
    auto withMenu = x.visible_windows();
    ASSERT_TRUE(x.click(m.x + m.width / 2, menu->items[kHelp]));
    auto help = waitForMenu(x, withMenu, kHelpItems, "help-menu");
    ASSERT_TRUE(help) << "the Help sub-menu did not open with its " << kHelpItems << " items";
    const XGeometry &h = help->window.geometry;
    ASSERT_TRUE(x.click(h.x + h.width / 2, help->items[*helpItem]));
    EXPECT_TRUE(waitUntil([&] { return !mapped(x, menu->window.id); }, 5)) << "the menu stayed open";
  }

  // A window that the command opened, closed again with `key`.
  void expectWindow(const XSession &x, const std::string &title, const char *key) {
    std::string id = x.wait_for_window(title);
    EXPECT_FALSE(id.empty()) << "no window \"" << title << "\"";
    if (id.empty()) return;
    ASSERT_TRUE(x.key(key));
    EXPECT_TRUE(waitUntil([&] { return !mapped(x, id); }, 10)) << title << " stayed open";
  }

  std::vector<std::string> dumps() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(home_.path()))
      if (entry.path().extension() == ".dmp") found.push_back(entry.path().filename());
    return found;
  }

  std::string opened() const { return read_file(home_.file("opened")); }
  size_t openCalls() const {
    const std::string text = opened();
    return size_t(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_P(XTrayCommands, EveryItemByMouseAndQuitEndsCleanly) {
  XSession x(XSessionOptions{.tray = GetParam().tray});
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string bin = fakeOpener(home_);
  auto app = start(x, {}, {"PATH=" + bin + ":" + getenv("PATH")});
  const std::string id = waitForRunningWindow(x, *app);
  ASSERT_FALSE(id.empty());
  if (!GetParam().tray) {
    ASSERT_TRUE(waitForLog("No system tray")) << log();
  }

  // The switch: off (the light turns grey), and on again (green).
  auto light = [&](const std::string &shot) { return pixel_at(shot, 57, 226); };
  choose(x, id, kToggle);
  EXPECT_FALSE(shotWhen(x, "stopped", id, [&](const std::string &shot) {
                 auto c = light(shot);  // grey
                 return c && !green(c) && std::abs(c->r - c->g) < 24 && std::abs(c->g - c->b) < 24;
               }, 30).empty())
      << "the server did not stop\n" << log();
  choose(x, id, kToggle);
  EXPECT_FALSE(shotWhen(x, "started", id, [&](const std::string &shot) { return green(light(shot)); }, 30).empty())
      << "the server did not start again\n" << log();

  // Show Window brings back the window closed into the tray (without a
  // tray the window stays where its Menu button is).
  if (GetParam().tray) {
    ASSERT_TRUE(x.key("alt+F4"));
    ASSERT_TRUE(waitUntil([&] { return !mapped(x, id); }, 10)) << "the window did not hide";
  }
  choose(x, id, kShow);
  EXPECT_TRUE(waitUntil([&] { return mapped(x, id); }, 10)) << "Show Window did not show the window";

  // Settings and About open their windows.
  choose(x, id, kSettings);
  expectWindow(x, "Settings", "Escape");
  choose(x, id, kAbout);
  expectWindow(x, "About", "Escape");

  // Help's pages and the log go to the desktop's opener.
  const struct {
    size_t item;
    const char *opens;
  } pages[] = {{0, "manual/index.html"},
               {1, "manual/troubleshooting.html#getting-help"},
               {2, "manual/index.html"},
               {4, XHalcyra::kUserHome},
               {5, "manual/index.html"}};
  for (const auto &page : pages) {
    SCOPED_TRACE(page.item);
    const size_t calls = openCalls();
    choose(x, id, kHelp, page.item);
    EXPECT_TRUE(waitUntil([&] { return openCalls() > calls; }, 10)) << "nothing was opened";
    EXPECT_NE(opened().find(page.opens), std::string::npos) << opened();
  }
  // Check for Updates: this build's updates come from the package manager,
  // which a message box says.
  choose(x, id, kHelp, 3);
  expectWindow(x, "Halcyra", "Return");

  ASSERT_TRUE(app->running()) << "the program ended before Quit";
  choose(x, id, kQuit);
  EXPECT_TRUE(waitUntil([&] { return !app->running(); }, 20)) << "Quit did not end the program";
  EXPECT_EQ(app->stop(), 0) << "Quit ended the program with a crash\n" << app->errors();
  EXPECT_TRUE(dumps().empty()) << dumps().front();
  EXPECT_NE(log().find("Quit\n"), std::string::npos);
  EXPECT_TRUE(x.tray_icons().empty()) << "the icon stayed in the tray";
  const std::string quitRun = log();
  // A normal run logs no error.
  EXPECT_EQ(quitRun.find("[M_ERROR]"), std::string::npos) << quitRun;
  if (!GetParam().tray) return;

  // The next start keeps the log of the run that quit.
  auto again = start(x);
  ASSERT_FALSE(waitForRunningWindow(x, *again).empty());
  EXPECT_EQ(read_file(home_.file("Halcyra.log.1")), quitRun);
  EXPECT_NE(log().find("The previous log " + userPath("Halcyra.log") + " is kept as " +
                       userPath("Halcyra.log.1")),
            std::string::npos)
      << log();
}

INSTANTIATE_TEST_SUITE_P(Ways, XTrayCommands,
                         ::testing::Values(MenuWay{"TrayIcon", true}, MenuWay{"WindowMenuWithoutATray", false}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
