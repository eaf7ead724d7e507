// The tray icon's menu, blinking and the About window, on the offscreen
// platform (the icon's life in a real tray host is checked under Xvfb).
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <algorithm>

#include "app/desktop/about-dialog.h"
#include "app/desktop/tray-icon.h"
#include "skin/skin-menu.h"

namespace {

// Checks the tray icon's menu, its blinking and the About window by driving the real widgets and
// reading back what they show. Menus are flattened into text and id pairs and compared row by row
// with an expected table, first the top level and then the Help sub-menu. Controls are found
// through object names made of "ctl" and a number, which is also where the expected ids come from.
// The choice and blink tests depend on the event loop running, inside the open menu or during a
// timed wait.
struct MenuRow {
  const char* text;
  int id;  // -1: separator or sub-menu
};

// The entries of a menu in order, separators as "-".
std::vector<std::pair<QString, int>> entriesOf(const QMenu& menu) {
  std::vector<std::pair<QString, int>> rows;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      rows.emplace_back(QStringLiteral("-"), -1);
      continue;
    }
    bool ok = false;
    // Drops the three letters of "ctl", so "ctl30009" gives 30009. A name with no number after
    // them leaves ok false, and the entry is reported as -1, as the Help sub-menu is.
    const int id = action->objectName().mid(3).toInt(&ok);
    rows.emplace_back(action->text(), ok ? id : -1);
  }
  return rows;
}

void expectEntries(const QMenu& menu, const std::vector<MenuRow>& expected) {
  auto rows = entriesOf(menu);
  // Stops here on a length mismatch, because the loop indexes both lists with the same i. The
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first.toStdString(), expected[i].text) << "entry " << i;
    EXPECT_EQ(rows[i].second, expected[i].id) << rows[i].first.toStdString();
  }
}

TEST(TrayMenu, HasTheCommandsInOrderWithTheirIds) {
  HXTrayIcon tray;
  std::unique_ptr<CSkinMenu> menu = tray.buildMenu();
  expectEntries(*menu, {{"Turn ON/OFF Server", 30004},
                        {"Show Window", 30005},
                        {"Settings", 30006},
                        {"-", -1},
                        {"Help", -1},
                        {"-", -1},
                        {"About", 30008},
                        {"Quit", 30009}});
  // Separators count as actions too: three commands and one separator come first, so Help is at
  // index 4.
  QAction* help = menu->actions().at(4);
  ASSERT_NE(help->menu(), nullptr);
  expectEntries(*help->menu(), {{"User Manual", 30010},
                                {"Technical Support", 30000},
                                {"Follow us", 30001},
                                {"-", -1},
                                {"Check for Updates", 30002},
                                {"-", -1},
                                {"Open Log", 30011},
                                {"Visit Product Page", 30003}});
  EXPECT_GT(menu->stripeWidth(), 0) << "the left stripe picture MENULEFTCOLOR did not load";
  EXPECT_GT(static_cast<CSkinMenu*>(help->menu())->stripeWidth(), 0);
  // Every item has room for its picture: a picture that failed to load
  // leaves the item without an icon.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
  }
}

TEST(TrayMenu, ChoosingAnItemEmitsItsCommand) {
  HXTrayIcon tray;
  QSignalSpy chosen(&tray, &HXTrayIcon::commandChosen);
  // The menu runs its own loop; the item is chosen once it is open.
  QTimer::singleShot(100, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* quit = menu->findChild<QAction*>(QStringLiteral("ctl30009"));
    ASSERT_NE(quit, nullptr);
    // Return triggers the menu's active action, so Quit has to be made active before the key is
    // sent.
    menu->setActiveAction(quit);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // Returns only after the menu has closed, so the signal count can be read straight away.
  tray.openMenuAt(QPoint(100, 100));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toInt(), 30009);
}

TEST(TrayBlink, AlternatesTheIconsAndEndsOnTheProgramIcon) {
  HXTrayIcon tray;
  EXPECT_EQ(tray.currentIconId(), 128);
  tray.startBlink();
  tray.startBlink();  // a second job arriving does not restart the phase
  std::vector<int> seen;
  for (int tick = 0; tick < 4; ++tick) {
    // The extra 60 ms lets the blink timer fire before each sample. Timing may drift, so the
    // checks below ask only that both icons were seen, not in which order.
    QTest::qWait(HXTrayIcon::kBlinkMs + 60);
    seen.push_back(tray.currentIconId());
  }
  EXPECT_TRUE(tray.isBlinking());
  EXPECT_NE(std::find(seen.begin(), seen.end(), 179), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), 128), seen.end());
  tray.stopBlink();
  EXPECT_FALSE(tray.isBlinking());
  EXPECT_EQ(tray.currentIconId(), 128);
  // Waits past one more blink interval, to show that no late tick changes the icon back.
  QTest::qWait(HXTrayIcon::kBlinkMs + 60);
  EXPECT_EQ(tray.currentIconId(), 128);
}

TEST(AboutWindow, ShowsTheNameVersionAndOk) {
  HXAboutSoftwareDialog about;
  EXPECT_EQ(about.windowTitle().toStdString(), "About");
  auto* version = about.findChild<QLabel*>(QStringLiteral("ctl1053"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), std::string("Version ") + HALCYRA_VERSION);
  EXPECT_EQ(version->accessibleName(), version->text());
  auto* ok = about.findChild<QPushButton*>(QStringLiteral("ctl1"));
  ASSERT_NE(ok, nullptr);
  about.show();
  QTest::mouseClick(ok, Qt::LeftButton);
  // A dialog's result starts as Rejected, so Accepted shows that the click on OK was handled.
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
