// The skinned popup menu: items by command id with their pictures, the
// left stripe, the highlighted item, sub-menus and choosing an item.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "skin/skin-menu.h"

namespace {

// The tests find items by id through item(), or by position in actions(), so the order of the
// addItem calls below matters.
class SkinMenu : public ::testing::Test {
 protected:
  // The menu is filled before popup and the tests start only once it is exposed, because they read
  // item geometry and pixels that exist only after layout.
  void SetUp() override {
    ASSERT_TRUE(menu_.setLeftStripe("MENULEFTCOLOR", 6));
    menu_.addItem(30004, "Turn ON/OFF Server", "MENU_SwITCH");
    menu_.addSeparatorItem();
    help_.addItem(30010, "User Manual", "MENU_MANUAL");
    menu_.addItem(-1, "Help", "MENU_HELP", &help_);
    menu_.addItem(30009, "Quit", "MENU_QUIT");
    menu_.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu_));
  }
  // Each call grabs the widget afresh, so a change such as a new active item shows in the next
  // reading.
  QColor shown(QPoint at) { return menu_.grab().toImage().pixel(at); }
  CSkinMenu menu_;
  CSkinMenu help_;
};

TEST_F(SkinMenu, ItemsCarryTheirIdsTextsAndSubMenus) {
  ASSERT_NE(menu_.item(30004), nullptr);
  EXPECT_EQ(menu_.item(30004)->text(), "Turn ON/OFF Server");
  EXPECT_EQ(menu_.item(30009)->text(), "Quit");
  EXPECT_EQ(menu_.item(30010), nullptr) << "in the sub-menu only";
  ASSERT_NE(help_.item(30010), nullptr);
  EXPECT_EQ(help_.item(30010)->text(), "User Manual");
  const QList<QAction*> actions = menu_.actions();
  // Sub-menu entry and separator count as actions: 0 is the server switch, 1 the separator, 2
  // Help, 3 Quit.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->menu(), &help_);
  EXPECT_EQ(help_.title(), "Help");
}

TEST_F(SkinMenu, TheStripeRunsDownTheLeftEdgeAndTheBackgroundIsWhite) {
  CImageEx stripe;
  ASSERT_TRUE(stripe.load("MENULEFTCOLOR"));
  QImage reference(6, menu_.height(), QImage::Format_ARGB32_Premultiplied);
  reference.fill(Qt::white);
  QPainter painter(&reference);
  stripe.draw(painter, reference.rect());
  painter.end();
  const int middle = menu_.height() / 2;
  EXPECT_EQ(shown({3, middle}), QColor(reference.pixel(3, middle)));
  // Without this check, a stripe that drew nothing would leave both menu and reference white and
  // pass the line above.
  EXPECT_NE(shown({3, middle}), QColor(Qt::white));
  const QRect quit = menu_.actionGeometry(menu_.item(30009));
  EXPECT_GE(quit.left() + 8, 6) << "items start right of the stripe";
  EXPECT_EQ(shown({quit.right() - 4, quit.center().y()}), QColor(Qt::white));
}

TEST_F(SkinMenu, TheItemUnderTheMouseIsHighlightedAndItsPictureDrawn) {
  QAction* quit = menu_.item(30009);
  const QRect place = menu_.actionGeometry(quit);
  // Taken before the item is made active, so a non-white pixel found below comes from the picture
  // and not from the highlight.
  const QImage before = menu_.grab().toImage().copy(place);
  menu_.setActiveAction(quit);
  EXPECT_EQ(shown({place.right() - 4, place.center().y()}), QColor(0xDC, 0xEB, 0xF4));
  // The picture sits at the left of the item: not plain background there.
  bool drawn = false;
  // x counts from the menu's left edge, starting right of the 6 pixel stripe; subtracting
  // place.left() turns it into a column of the cropped image.
  for (int x = 6; x < 6 + 8 + 16 && !drawn; ++x)
    drawn = before.pixel(x - place.left(), place.height() / 2) != QColor(Qt::white).rgb();
  EXPECT_TRUE(drawn);
}

TEST_F(SkinMenu, ClickingAnItemChoosesIt) {
  QSignalSpy chosen(&menu_, &QMenu::triggered);
  QAction* quit = menu_.item(30009);
  QTest::mouseClick(&menu_, Qt::LeftButton, {}, menu_.actionGeometry(quit).center());
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).value<QAction*>(), quit);
}

}  // namespace
