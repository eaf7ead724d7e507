// The skinned report list: rows of one height, hover and selection
// pictures, check boxes drawn with pictures, state digits never drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "skin/skin-list-ctrl.h"

namespace {

QColor pictureColour(const QString& name, QSize size, QPoint at) {
  CImageEx picture;
  picture.load(name);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  picture.draw(painter, QRect(QPoint(0, 0), size));
  painter.end();
  return image.pixel(at);
}

class SkinList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(list_.setHoverPicture("BG_HOVER"));
    ASSERT_TRUE(list_.setSelectionPicture("BG_SELECTED"));
    ASSERT_TRUE(list_.setCheckBoxPictures("CHECKED", "UNCHECKED"));
    list_.setColumnCount(2);
    list_.setColumnWidth(0, 300);
    list_.setColumnWidth(1, 220);
    list_.insertRow({"Office printer\nLaser, 2nd floor", "Ready1"}, 1);
    list_.insertRow({"Save as PDF", "Ready1"}, 2);
    list_.insertRow({"Photos", "Stopped3"}, 2);
    list_.resize(520, 200);
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  }
  QPoint rowPoint(int row, int x) const {
    return {x, list_.visualItemRect(list_.topLevelItem(row)).center().y()};
  }
  QColor shown(int row, int x) const {
    return list_.viewport()->grab().toImage().pixel(rowPoint(row, x));
  }
  void moveTo(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, list_.viewport()->mapToGlobal(at), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list_.viewport(), &move);
  }
  // A point clear of texts and icons, where only the row background shows.
  static constexpr int kClear = 480;
  CSkinListCtrl list_{1031};
};

TEST_F(SkinList, RowsHaveOneHeightUnderAHiddenHeader) {
  EXPECT_EQ(list_.objectName(), "ctl1031");
  EXPECT_TRUE(list_.header()->isHidden());
  EXPECT_EQ(list_.visualItemRect(list_.topLevelItem(1)).height(), 50);
  list_.setRowHeight(40);
  EXPECT_EQ(list_.visualItemRect(list_.topLevelItem(1)).height(), 40);
  EXPECT_EQ(list_.rowKind(0), 1);
  EXPECT_EQ(list_.rowKind(2), 2);
}

TEST_F(SkinList, TheRowUnderTheMouseShowsTheHoverPictureAndTheSelectedOneTheSelection) {
  const QColor hover = pictureColour("BG_HOVER", {520, 50}, {kClear, 25});
  const QColor selected = pictureColour("BG_SELECTED", {520, 50}, {kClear, 25});
  ASSERT_NE(hover, selected);
  moveTo(rowPoint(1, kClear));
  EXPECT_EQ(list_.hoverRow(), 1);
  EXPECT_EQ(shown(1, kClear), hover);
  EXPECT_EQ(shown(0, kClear), QColor(Qt::white));

  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, rowPoint(1, kClear));
  EXPECT_EQ(list_.currentIndex().row(), 1);
  EXPECT_EQ(shown(1, kClear), selected) << "selection wins over hover";

  moveTo(rowPoint(2, kClear));
  EXPECT_EQ(shown(2, kClear), hover);
  EXPECT_EQ(shown(1, kClear), selected);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&list_, &leave);
  EXPECT_EQ(list_.hoverRow(), -1);
  EXPECT_EQ(shown(2, kClear), QColor(Qt::white));
}

TEST_F(SkinList, ACheckBoxClickTogglesItWithoutSelectingTheRow) {
  QSignalSpy toggles(&list_, &CSkinListCtrl::checkToggled);
  const QRect box = list_.checkBoxRect(2);
  ASSERT_FALSE(box.isEmpty());
  const QImage before = list_.viewport()->grab().toImage().copy(box);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_TRUE(list_.isChecked(2));
  ASSERT_EQ(toggles.count(), 1);
  EXPECT_EQ(toggles.at(0).at(0).toInt(), 2);
  EXPECT_TRUE(toggles.at(0).at(1).toBool());
  EXPECT_TRUE(list_.selectedItems().isEmpty());
  EXPECT_NE(list_.viewport()->grab().toImage().copy(box), before) << "drawn checked";
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_FALSE(list_.isChecked(2));
  EXPECT_EQ(list_.viewport()->grab().toImage().copy(box), before);
}

TEST_F(SkinList, TheStateDigitOfTheSecondColumnIsNeverDrawn) {
  struct Case {
    QString text;
    QString shown;
    int digit;
  };
  for (const Case& c : {Case{"Ready1", "Ready", 1}, Case{"Stopped3", "Stopped", 3},
                        Case{"Ready", "Ready", -1}, Case{"", "", -1}, Case{"7", "", 7}}) {
    const auto [text, digit] = CSkinListCtrl::splitStateDigit(c.text);
    EXPECT_EQ(text, c.shown) << c.text.toStdString();
    EXPECT_EQ(digit, c.digit) << c.text.toStdString();
  }
  const QRect row = list_.visualItemRect(list_.topLevelItem(1));
  const QImage withDigit = list_.viewport()->grab().toImage().copy(row);
  list_.topLevelItem(1)->setText(1, "Ready");
  const QImage withoutDigit = list_.viewport()->grab().toImage().copy(row);
  EXPECT_EQ(withDigit, withoutDigit);
  list_.topLevelItem(1)->setText(1, "Busy");
  EXPECT_NE(list_.viewport()->grab().toImage().copy(row), withoutDigit);
}

// Rows enough for a vertical scroll bar, in the printer list's columns
// (90 + 430 on a list 520 wide): the bar takes its width from the second
// column, so a click on any row never scrolls the list sideways and the
// check boxes stay whole.  The bar's handle stands out from its track.
TEST(SkinListScrolling, AScrollBarNeverScrollsTheListSideways) {
  CSkinListCtrl list(1022);
  list.setCheckBoxPictures("CHECKED", "UNCHECKED");
  list.setColumnCount(2);
  list.setColumnWidth(0, 90);
  list.setColumnWidth(1, 430);
  for (int i = 0; i < 12; ++i) list.insertRow({QString(), QStringLiteral("Printer %1\nIdle0").arg(i)}, 0);
  list.resize(520, 390);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  ASSERT_TRUE(list.verticalScrollBar()->isVisible());
  for (int row : {0, 6, 2}) {
    list.scrollToItem(list.topLevelItem(row));
    const QRect cell = list.visualItemRect(list.topLevelItem(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(300, cell.center().y()));
    EXPECT_EQ(list.currentIndex().row(), row);
    // The view scrolls the clicked cell into view once a double click can
    // no longer come.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(list.horizontalScrollBar()->value(), 0) << "row " << row;
    EXPECT_GE(list.checkBoxRect(row).left(), 0) << "row " << row;
  }
  EXPECT_LE(list.columnWidth(0) + list.columnWidth(1), list.viewport()->width());

  // The handle is drawn in its own colour on the track, not white on white.
  QScrollBar* bar = list.verticalScrollBar();
  const QImage shot = bar->grab().toImage();
  int handle = 0, track = 0;
  for (int y = 0; y < shot.height(); ++y) {
    const QColor c = shot.pixelColor(bar->width() / 2, y);
    handle += c == CSkinListCtrl::scrollHandleColor();
    track += c == CSkinListCtrl::scrollTrackColor();
  }
  EXPECT_GT(handle, 20);
  EXPECT_GT(track, 20);
}

// The keys of the list on its current row: Space ticks the check box, and
// Delete, F2, Enter and the Menu key are handed on; a key with nothing
// selected selects the current row first.
TEST_F(SkinList, KeysActOnTheCurrentRow) {
  QSignalSpy toggles(&list_, &CSkinListCtrl::checkToggled);
  QSignalSpy deletes(&list_, &CSkinListCtrl::deletePressed);
  QSignalSpy renames(&list_, &CSkinListCtrl::renamePressed);
  QSignalSpy enters(&list_, &CSkinListCtrl::enterPressed);
  QSignalSpy menus(&list_, &QWidget::customContextMenuRequested);
  list_.setContextMenuPolicy(Qt::CustomContextMenu);
  list_.setFocus();
  list_.setCurrentIndex(list_.model()->index(1, 0));
  list_.clearSelection();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QSignalSpy* spy;
  };
  for (const Case& c : {Case{Qt::Key_Space, {}, &toggles}, Case{Qt::Key_Delete, {}, &deletes},
                        Case{Qt::Key_F2, {}, &renames}, Case{Qt::Key_Return, {}, &enters},
                        Case{Qt::Key_Menu, {}, &menus}, Case{Qt::Key_F10, Qt::ShiftModifier, &menus}}) {
    const int before = c.spy->count();
    QTest::keyClick(&list_, c.key, c.modifiers);
    EXPECT_EQ(c.spy->count(), before + 1) << c.key;
  }
  EXPECT_TRUE(list_.isChecked(1));
  EXPECT_EQ(toggles.at(0).at(0).toInt(), 1);
  EXPECT_EQ(deletes.at(0).at(0).toInt(), 1);
  EXPECT_EQ(enters.at(0).at(0).toInt(), 1);
  EXPECT_TRUE(list_.topLevelItem(1)->isSelected());
  EXPECT_EQ(menus.at(0).at(0).toPoint(), list_.visualItemRect(list_.topLevelItem(1)).center());
}

// The current row is framed while the list has the focus, and an empty
// list shows its hint.
TEST_F(SkinList, FocusFrameAndEmptyHint) {
  list_.setCurrentIndex(list_.model()->index(2, 0));
  list_.clearFocus();
  const QRect row = list_.visualItemRect(list_.topLevelItem(2));
  const QImage unfocused = list_.viewport()->grab().toImage().copy(row);
  list_.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_.hasFocus(); }));
  const QImage focused = list_.viewport()->grab().toImage().copy(row);
  EXPECT_NE(focused, unfocused);
  EXPECT_NE(focused.pixelColor(kClear, 1), unfocused.pixelColor(kClear, 1)) << "no frame along the row's top";

  list_.clear();
  const QImage blank = list_.viewport()->grab().toImage();
  list_.setEmptyHint("Add a printer");
  EXPECT_NE(list_.viewport()->grab().toImage(), blank) << "the hint is not drawn";
}

}  // namespace
