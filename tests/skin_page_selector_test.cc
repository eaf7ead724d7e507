// The owner-drawn page selector: rows of their own height, clicks telling
// the owner which page to show, the current page drawn apart.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "skin/list-box-ex.h"

namespace {

class SkinPageSelector : public ::testing::Test {
 protected:
  // The height of 80 holds exactly two rows of 40 pixels, so row 0 covers y 0 to 39 and row 1
  // covers y 40 to 79. The pixel positions in the tests rest on this.
  void SetUp() override {
    list_.addPage("General");
    list_.addPage("Update");
    list_.setCurrentRow(0);
    list_.resize(130, 80);
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  }
  // visualItemRect answers in viewport coordinates, which is why the clicks are sent to viewport()
  // and not to the list.
  QPoint centreOf(int row) { return list_.visualItemRect(list_.item(row)).center(); }
  CListBoxEx list_{1070};
};

TEST_F(SkinPageSelector, RowsHaveTheirHeightAndNames) {
  EXPECT_EQ(list_.objectName(), "ctl1070");
  EXPECT_EQ(list_.visualItemRect(list_.item(0)).height(), 40);
  EXPECT_EQ(list_.visualItemRect(list_.item(1)).top(), 40);
  EXPECT_EQ(list_.item(1)->data(Qt::AccessibleTextRole).toString(), "Update");
}

TEST_F(SkinPageSelector, AClickOnAnItemAsksForItsPageAfterTheClick) {
  QSignalSpy pages(&list_, &CListBoxEx::pageSelected);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, centreOf(1));
  EXPECT_EQ(pages.count(), 0) << "told only once the click is handled";
  // wait() runs the event loop, which delivers the pending signal. takeFirst then empties the spy,
  // so the next reading can only see the second click.
  ASSERT_TRUE(pages.wait(1000));
  EXPECT_EQ(pages.takeFirst().at(0).toInt(), 1);
  EXPECT_EQ(list_.currentRow(), 1);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, centreOf(0));
  ASSERT_TRUE(pages.wait(1000));
  EXPECT_EQ(pages.takeFirst().at(0).toInt(), 0);
}

// The keyboard chooses pages as clicks do (the page must follow the item
// drawn as current), and the focused list frames the current row.
TEST_F(SkinPageSelector, ArrowKeysAskForThePageAndFocusIsFramed) {
  // A widget receives keyboard focus only in an active window, so activation has to come before
  // setFocus.
  list_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list_));
  list_.setFocus(Qt::TabFocusReason);
  QSignalSpy pages(&list_, &CListBoxEx::pageSelected);
  QTest::keyClick(&list_, Qt::Key_Down);
  ASSERT_TRUE(pages.wait(1000));
  EXPECT_EQ(pages.takeFirst().at(0).toInt(), 1);
  const QColor frame(0x2A, 0x67, 0x90);
  const QImage focused = list_.grab().toImage();
  // Key_Down made row 1 current, and its first line of pixels is y 40; row 0 starts at y 0.
  EXPECT_EQ(QColor(focused.pixel(100, 40)), frame) << "the current row's top edge";
  EXPECT_NE(QColor(focused.pixel(100, 0)), frame) << "the other row's top edge";
  QTest::keyClick(&list_, Qt::Key_Up);
  ASSERT_TRUE(pages.wait(1000));
  EXPECT_EQ(pages.takeFirst().at(0).toInt(), 0);
}

TEST_F(SkinPageSelector, AClickBelowTheItemsAsksForNoPage) {
  QSignalSpy pages(&list_, &CListBoxEx::pageSelected);
  // The taller list leaves 40 free pixels under the last row, and y 100 falls among them.
  list_.resize(130, 120);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, QPoint(60, 100));
  // The signal comes after the click is handled, so counting at once would pass even if a page had
  // been asked for.
  QTest::qWait(50);
  EXPECT_EQ(pages.count(), 0);
}

TEST_F(SkinPageSelector, TheCurrentPageIsDrawnInTheMainColourTint) {
  const QImage image = list_.grab().toImage();
  // y 20 and y 60 are the middles of the two rows.
  EXPECT_EQ(QColor(image.pixel(100, 20)), QColor(0xDC, 0xEB, 0xF4));
  EXPECT_EQ(QColor(image.pixel(100, 60)), QColor(Qt::white));
  list_.setCurrentRow(1);
  const QImage after = list_.grab().toImage();
  EXPECT_EQ(QColor(after.pixel(100, 60)), QColor(0xDC, 0xEB, 0xF4));
}

}  // namespace
