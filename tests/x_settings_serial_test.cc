// The settings window of the real program in an X session: opened by a
// click on "Advanced", its two pages, Cancel that keeps the settings file
// as it was and OK that writes what was changed on either page (and
// restarts the server for a change of its formats). The shots of both
// pages are the manual's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/x_halcyra.h"

using namespace testutil;

namespace {

const char kSettingsTitle[] = "Settings";
constexpr int kWidth = 640, kHeight = 480;

// Points of the settings window, in design units (pixels at scale 1).
const XGeometry kAdvanced{20, 360, 160, 25};  // on the main window
constexpr int kOkX = 465, kOkY = 441;         // OK: 420,426 - 510,456
constexpr int kCancelX = 575, kCancelY = 441;  // Cancel: 530,426 - 620,456
constexpr int kUpdateX = 65, kUpdateY = 80;  // the page selector's second item: 0,60 - 130,100
constexpr int kFormatsX = 300, kFormatsY = 194;  // the formats field: 260,182 - 632,206
constexpr int kManualX = 200, kManualY = 172;    // "Manual Update": 150,160 - 370,184

// The pages' titles (their place, 20,10 - 420,40 of the page).
const XGeometry kPageTitle{150, 30, 400, 30};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class XSettings : public XHalcyra {
 protected:
  std::string settingsFile() const { return read_file(home_.file("Configuration/Settings.xml")); }
  // Clicks "Advanced" and waits for the settings window; its id.
  std::string openSettings(const XSession &x, const std::string &main) {
    if (!clickIn(x, main, kAdvanced.x + kAdvanced.width / 2, kAdvanced.y + kAdvanced.height / 2)) return "";
    return x.wait_for_window(kSettingsTitle);
  }
  // Shows a page by a click on its item; the shot once the item's row
  // (left of its text) no longer looks as in `before`.
  std::string showPage(const XSession &x, const std::string &id, int itemX, int itemY, const std::string &before,
                       const std::string &name) {
    if (!clickIn(x, id, itemX, itemY)) return "";
    return shotWhen(x, name, id, [&](const std::string &png) { return pixel_at(png, 8, itemY) != pixel_at(before, 8, itemY); });
  }
};

}  // namespace

// "Advanced" opens the 640 x 480 settings window on its General page; a
// click on "Update" turns the page. Cancel closes it with the file as it
// was; OK, after a new formats list and "Manual Update", writes both into
// Configuration/Settings.xml (the update choice only where the build checks
// for updates itself) and restarts the server on the new formats.
TEST_F(XSettings, OpensFromAdvancedAndOkWritesTheFile) {
  // Weekly update checks, so that "Manual Update" is a change.
  writeSettings(0, 2);
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto app = start(x);
  const std::string main = waitForRunningWindow(x, *app);
  ASSERT_FALSE(main.empty());
  const std::string opened = settingsFile();
  ASSERT_EQ(opened.find("<updatetypeflag>0<"), std::string::npos) << opened;

  std::string id = openSettings(x, main);
  ASSERT_FALSE(id.empty()) << "no settings window\n" << app->errors();
  auto g = x.geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, kWidth);
  EXPECT_EQ(g->height, kHeight);
  // The page's title is painted once the window is.
  std::string general =
      shotWhen(x, "settings-general", id, [](const std::string &png) { return hasInk(png, kPageTitle); });
  ASSERT_FALSE(general.empty()) << "the General page did not paint its title";
  std::string update = showPage(x, id, kUpdateX, kUpdateY, general, "settings-update");
  ASSERT_FALSE(update.empty()) << "the Update item was not selected";

  ASSERT_TRUE(clickIn(x, id, kManualX, kManualY));
  ASSERT_TRUE(clickIn(x, id, kCancelX, kCancelY));
  EXPECT_TRUE(waitUntil([&] { return !mapped(x, id); }, 5)) << "Cancel did not close the window";
  sleep(1);
  EXPECT_EQ(settingsFile(), opened) << "Cancel changed the settings file";

  id = openSettings(x, main);
  ASSERT_FALSE(id.empty()) << "the settings window did not open again";
  ASSERT_FALSE(
      shotWhen(x, "general-again", id, [](const std::string &png) { return hasInk(png, kPageTitle); }).empty());
  const std::string formats = "application/pdf,image/jpeg,image/urf";
  ASSERT_TRUE(clickIn(x, id, kFormatsX, kFormatsY));
  ASSERT_TRUE(x.key("ctrl+a"));
  ASSERT_EQ(x.tool({"xdotool", "type", "--delay", "20", formats}).status, 0);
  const std::string typed = x.screenshot("formats-typed", id);
  ASSERT_FALSE(showPage(x, id, kUpdateX, kUpdateY, typed, "update-again").empty());
  ASSERT_TRUE(clickIn(x, id, kManualX, kManualY));
  x.screenshot("manual-chosen", id);
  ASSERT_TRUE(clickIn(x, id, kOkX, kOkY));
  EXPECT_TRUE(waitUntil([&] { return !mapped(x, id); }, 5)) << "OK did not close the window\n" << log();

  // A build whose updates come from the package manager (it logs so at
  // start) greys the choice: the weekly checks stay.
  const bool packaged = log().find("updates come from the package manager") != std::string::npos;
  const std::string flag = std::string("<updatetypeflag>") + (packaged ? "2" : "0") + "</updatetypeflag>";
  ASSERT_TRUE(waitUntil([&] { return settingsFile().find(flag) != std::string::npos; }, 10)) << settingsFile();
  EXPECT_NE(settingsFile().find("<printFormats>" + formats + "</printFormats>"), std::string::npos) << settingsFile();
  EXPECT_TRUE(waitUntil([&] { return count(log(), "Server running on port") >= 2; }, 30))
      << "the server did not start again on its new formats\n"
      << log();
  EXPECT_NE(log().find("change print formats"), std::string::npos) << log();
  EXPECT_TRUE(app->running());
}
