/*
 * Fits the text at paint time: paintEvent takes the font from shownFont and the string from
 * shownText, both measured afresh from the current text, font and width.
 */
#include "fit-label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <cmath>

CFitLabel::CFitLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
}

void CFitLabel::setSmallestPixelSize(int pixels) {
  smallest_ = pixels;
  update();
}

// Steps down until the text fits or the floor is reached; a font already below the floor keeps its
// size. At 96 dpi a 10 pixel floor is 7.5 points.
QFont CFitLabel::shownFont() const {
  QFont font = this->font();
  const int room = contentsRect().width();
  auto fits = [&](const QFont& f) { return QFontMetrics(f).horizontalAdvance(text()) <= room; };
  if (font.pixelSize() > 0) {
    while (font.pixelSize() > smallest_ && !fits(font)) font.setPixelSize(font.pixelSize() - 1);
    return font;
  }
  // A font given in points: the same floor, in the points it comes to.
  const double smallestPoints = smallest_ * 72.0 / std::max(1, logicalDpiY());
  while (font.pointSizeF() - 0.5 >= smallestPoints && !fits(font)) font.setPointSizeF(font.pointSizeF() - 0.5);
  return font;
}

QString CFitLabel::shownText() const {
  return QFontMetrics(shownFont()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// Zero width lets a layout make the label narrower than its text, which is when shrinking starts.
QSize CFitLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void CFitLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(shownFont());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}
