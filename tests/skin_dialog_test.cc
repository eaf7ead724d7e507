// Skinned dialogs: their painted background, dragging by the body, and the
// resize edges and corners of the border.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "skin/skin-dialog.h"

namespace {

// Gives each test a shown dialog and a drag made of mouse events sent straight to a widget, so the
// real pointer plays no part.
class SkinDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_.setGeometry(100, 100, 300, 200);
    dialog_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    // Read back after the window is up, since the window system may have placed it elsewhere than
    // asked; the tests measure from here.
    start_ = dialog_.geometry();
  }
  // Presses at `from` (dialog coordinates), moves by `by`, releases.
  void drag(QWidget& target, QPoint from, QPoint by) {
    // Taken once, before the press: the dialog may move during the drag, and mapping again later
    // would count that movement twice.
    const QPoint global = target.mapToGlobal(from);
    auto send = [&target](QEvent::Type type, QPoint local, QPoint globalAt, Qt::MouseButtons held) {
      QMouseEvent event(type, local, globalAt, Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(&target, &event);
    };
    send(QEvent::MouseButtonPress, from, global, Qt::LeftButton);
    send(QEvent::MouseMove, from + by, global + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, global + by, Qt::NoButton);
  }
  CSkinDialog dialog_;
  QRect start_;
};

TEST_F(SkinDialog, PaintsItsBackgroundInItsColour) {
  EXPECT_EQ(QColor(dialog_.grab().toImage().pixel(150, 100)), QColor(240, 239, 245));
  dialog_.setBackgroundColor(QColor(240, 240, 240));
  EXPECT_EQ(QColor(dialog_.grab().toImage().pixel(150, 100)), QColor(240, 240, 240));
}

TEST_F(SkinDialog, DraggingTheBodyMovesTheDialogButNotItsControls) {
  drag(dialog_, {150, 100}, {30, 40});
  EXPECT_EQ(dialog_.geometry(), start_.translated(30, 40));
  // A press on a button is the button's.
  QPushButton button("OK", &dialog_);
  button.setGeometry(10, 10, 80, 30);
  button.show();
  const QRect before = dialog_.geometry();
  drag(button, {20, 10}, {50, 50});
  EXPECT_EQ(dialog_.geometry(), before);
}

TEST_F(SkinDialog, TheBorderResizesOnlyWhenOffered) {
  drag(dialog_, {299, 100}, {20, 0});
  EXPECT_EQ(dialog_.geometry(), start_.translated(20, 0)) << "without the border, a drag";
  dialog_.setGeometry(start_);
  dialog_.setResizableBorder(true);
  struct Case {
    QPoint at;
    Qt::Edges edges;
  };
  // A band of 3 pixels along the sides resizes: x from 0 to 2 is the left edge, 3 is not, and with
  // a height of 200 the bottom starts at 197. Corners reach 6 pixels along a side: at the top, x =
  // 5 gives left and top, x = 6 only the top.
  for (const Case& c : {Case{{150, 100}, {}}, Case{{0, 100}, Qt::LeftEdge},
                        Case{{2, 100}, Qt::LeftEdge}, Case{{3, 100}, {}},
                        Case{{299, 100}, Qt::RightEdge}, Case{{150, 0}, Qt::TopEdge},
                        Case{{150, 197}, Qt::BottomEdge}, Case{{150, 196}, {}},
                        Case{{5, 0}, Qt::LeftEdge | Qt::TopEdge},
                        Case{{0, 5}, Qt::LeftEdge | Qt::TopEdge},
                        Case{{294, 199}, Qt::RightEdge | Qt::BottomEdge},
                        Case{{6, 0}, Qt::TopEdge}}) {
    EXPECT_EQ(dialog_.edgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();
  }
  drag(dialog_, {299, 100}, {20, 0});
  EXPECT_EQ(dialog_.geometry(), start_.adjusted(0, 0, 20, 0));
  dialog_.setGeometry(start_);
  // Left and top follow the mouse while right and bottom stay, so the dialog grows by 10 and 15.
  drag(dialog_, {0, 0}, {-10, -15});
  EXPECT_EQ(dialog_.geometry(), start_.adjusted(-10, -15, 0, 0));
  dialog_.setGeometry(start_);
  // 400 is more than the width of 300, so the left edge has to stop short of the right one; 12 is
  // two corners of 6 pixels.
  drag(dialog_, {0, 100}, {400, 0});
  EXPECT_GE(dialog_.width(), 12) << "never smaller than its corners";
  EXPECT_EQ(dialog_.geometry().right(), start_.right());
}

}  // namespace
