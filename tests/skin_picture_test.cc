// Pictures drawn stretched with their transparency, and the image button's
// states, caption and click.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "skin/image-ex.h"
#include "skin/png-button.h"

namespace {

// With a transparent background the alpha read back is the picture's own; with an opaque one the
// result shows how the picture blends.
QImage drawPicture(const CImageEx& picture, QColor background, const QRect& target) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  QPainter painter(&image);
  picture.draw(painter, target);
  return image;
}

TEST(SkinPicture, LoadsByResourceNameAndRefusesUnknownNames) {
  CImageEx picture;
  EXPECT_TRUE(picture.load("PNG_ON"));
  EXPECT_EQ(picture.size(), QSize(24, 24));
  CImageEx missing;
  EXPECT_FALSE(missing.load("NO_SUCH_PICTURE"));
  EXPECT_TRUE(missing.isNull());
  // An unknown picture draws nothing.
  QImage image = drawPicture(missing, Qt::transparent, QRect(0, 0, 64, 64));
  EXPECT_EQ(qAlpha(image.pixel(32, 32)), 0);
}

TEST(SkinPicture, DrawsStretchedIntoTheRectangleKeepingTransparency) {
  CImageEx picture;
  ASSERT_TRUE(picture.load("PNG_ON"));
  // 24 x 24 design size drawn at twice its size at 8, 8.
  const QRect target(8, 8, 48, 48);
  // At twice the size a design point (x, y) lands at (8 + 2x, 8 + 2y), so the picture's centre
  // (12, 12) is at pixel (32, 32). The pixels read below are measured from there.
  QImage clear = drawPicture(picture, Qt::transparent, target);
  EXPECT_EQ(qAlpha(clear.pixel(4, 4)), 0) << "outside the rectangle";
  EXPECT_EQ(qAlpha(clear.pixel(60, 60)), 0) << "outside the rectangle";
  EXPECT_EQ(qAlpha(clear.pixel(9, 9)), 0) << "transparent corner of the picture";
  // The filled disc (radius 8.5 units) reaches 17 pixels from the centre.
  QRgb disc = clear.pixel(32, 22);
  // Pixel (32, 22) is 10 pixels above the centre, or 5 design units, well inside the disc.
  EXPECT_EQ(qAlpha(disc), 255);
  EXPECT_EQ(QColor(disc), QColor("#4FA878"));
  // The faint outer ring (radius 11.5, 22% opaque) is half transparent.
  int ring = qAlpha(clear.pixel(32, 12));
  // Pixel (32, 12) is 10 units from the centre, between the disc's edge at 8.5 and the ring's at
  // 11.5. 22% of 255 is about 56; the wide limits leave room for smoothing by the scaling.
  EXPECT_GT(ring, 20);
  EXPECT_LT(ring, 100);

  // Drawn over a background, the background shows through the corner and
  // blends with the ring.
  QImage over = drawPicture(picture, QColor(240, 239, 245), target);
  EXPECT_EQ(QColor(over.pixel(9, 9)), QColor(240, 239, 245));
  // Drawing a translucent ring over an opaque background must change the colour but not make the
  // image translucent.
  EXPECT_EQ(qAlpha(over.pixel(32, 12)), 255);
  EXPECT_NE(QColor(over.pixel(32, 12)), QColor(240, 239, 245));
}

class SkinButton : public ::testing::Test {
 protected:
  void SetUp() override {
    button_.setPicture("HOSTON");
    button_.setCaption("Stop");
    button_.resize(180, 35);
    button_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button_));
  }
  // The event is sent straight to the button and handled before sendEvent returns, so a test can
  // check state() on the next line without moving a real pointer.
  void enter() {
    QEnterEvent event(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&button_, &event);
  }
  void leave() {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&button_, &event);
  }
  CPngButton button_{1024};
};

TEST_F(SkinButton, CarriesItsIdAndCaptionForTestsAndScreenReaders) {
  EXPECT_EQ(button_.objectName(), "ctl1024");
  EXPECT_EQ(button_.accessibleName(), "Stop");
  EXPECT_EQ(button_.text(), "Stop");
  EXPECT_EQ(button_.sizeHint(), QSize(180, 35));
}

TEST_F(SkinButton, FollowsHoverAndPressAndClicksOnReleaseInside) {
  QSignalSpy clicks(&button_, &QAbstractButton::clicked);
  leave();  // wherever the platform's pointer starts
  EXPECT_EQ(button_.state(), CPngButton::State::Normal);
  enter();
  EXPECT_EQ(button_.state(), CPngButton::State::Hover);
  // Grabbed while hovering, so that the comparison after the press differs in the pressed state
  // alone.
  const QImage hovering = button_.grab().toImage();
  QTest::mousePress(&button_, Qt::LeftButton, {}, QPoint(90, 17));
  EXPECT_EQ(button_.state(), CPngButton::State::Pressed);
  EXPECT_NE(button_.grab().toImage(), hovering) << "a pressed button looks pressed";
  QTest::mouseRelease(&button_, Qt::LeftButton, {}, QPoint(90, 17));
  // The release was inside and no Leave event has come, so the button falls back to Hover; only
  // leave() below brings it to Normal.
  EXPECT_EQ(button_.state(), CPngButton::State::Hover);
  EXPECT_EQ(clicks.count(), 1);
  leave();
  EXPECT_EQ(button_.state(), CPngButton::State::Normal);
}

TEST_F(SkinButton, ReleaseOutsideTheButtonDoesNotClick) {
  QSignalSpy clicks(&button_, &QAbstractButton::clicked);
  QTest::mousePress(&button_, Qt::LeftButton, {}, QPoint(90, 17));
  // The pointer leaves the 180 x 35 button while the mouse button is still held; the release at
  // (300, 200) must then cancel the click.
  QTest::mouseMove(&button_, QPoint(300, 200));
  QTest::mouseRelease(&button_, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(SkinButton, DrawsTheCaptionInItsColourOverThePicture) {
  // The same picture at the same size without a caption serves as the baseline for the pixel
  // comparison.
  CPngButton plain(1064);
  plain.setPicture("HOSTON");
  plain.resize(180, 35);
  const QImage withoutCaption = plain.grab().toImage();
  button_.setTextColor(QColor(255, 0, 0));
  const QImage withCaption = button_.grab().toImage();
  ASSERT_EQ(withCaption.size(), withoutCaption.size());
  bool red = false;
  // A pixel counts only if it is pure red and also differs from the baseline, so red that belonged
  // to the picture itself would not pass for the caption. The search ends at the first hit.
  for (int y = 0; y < withCaption.height() && !red; ++y)
    for (int x = 0; x < withCaption.width() && !red; ++x)
      red = withCaption.pixel(x, y) != withoutCaption.pixel(x, y) &&
            QColor(withCaption.pixel(x, y)) == QColor(255, 0, 0);
  EXPECT_TRUE(red);
}

TEST_F(SkinButton, NaturalSizePictureIsCentred) {
  CPngButton button(1025);
  ASSERT_TRUE(button.setPicture("PNG_ON", false));
  button.resize(64, 64);
  const QImage image = button.grab().toImage();
  // The 24 x 24 disc sits in the middle; the edges stay untouched.
  EXPECT_EQ(QColor(image.pixel(32, 26)), QColor("#4FA878"));
  EXPECT_NE(QColor(image.pixel(2, 2)), QColor("#4FA878"));
}

}  // namespace
