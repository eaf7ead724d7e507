/*
 * Paints a picture button from its state: the base class tracks pressing, the enter and leave
 * events keep hover_, and the focus events ask for a repaint. Setters store their value and call
 * update(), and paintEvent works out the rest each time.
 */
#include "png-button.h"

#include <QEnterEvent>
#include <QPainter>

#include "skin-control.h"

namespace {

const QColor kFocusFrame(0x2A, 0x67, 0x90);

}  // namespace

CPngButton::CPngButton(int id, QWidget* parent) : QAbstractButton(parent) {
  ISkinControl::setControlId(*this, id);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

QColor CPngButton::focusColor() { return kFocusFrame; }

bool CPngButton::setPicture(const QString& name, bool stretch) {
  stretch_ = stretch;
  const bool ok = picture_.load(name);
  // The size hint is the picture's natural size, so the layout has to ask for it again.
  updateGeometry();
  update();
  return ok;
}

void CPngButton::setCaption(const QString& caption) {
  setText(caption);
  ISkinControl::setControlText(*this, caption);
  update();
}

void CPngButton::setTextColor(const QColor& color) {
  textColor_ = color;
  update();
}

CPngButton::State CPngButton::state() const {
  // Pressed is tested first because a button held down usually has the mouse over it as well.
  if (isDown()) return State::Pressed;
  if (hover_) return State::Hover;
  return State::Normal;
}

QSize CPngButton::sizeHint() const {
  if (picture_.isNull()) return QAbstractButton::sizeHint();
  return picture_.size();
}

void CPngButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect place = rect();
  if (!stretch_ && !picture_.isNull()) {
    place = QRect(QPoint(0, 0), picture_.size());
    // A 60 by 20 picture in a 100 by 40 button lands at (20, 10).
    place.moveCenter(rect().center());
  }
  // The caption is laid out in the same rectangle, so it shifts together with the picture.
  if (state() == State::Pressed) place.translate(1, 1);
  picture_.draw(painter, place);
  if (!text().isEmpty()) {
    painter.setPen(textColor_);
    painter.setFont(font());
    painter.drawText(place, Qt::AlignCenter, text());
  }
  if (hasFocus()) {
    painter.setPen(QPen(kFocusFrame, 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // The two pixel pen is centred on its line; an inset of one keeps the frame inside the button.
    // It uses rect() and not place, so a press does not move it.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
  }
}

void CPngButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CPngButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CPngButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  update();
}

void CPngButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  update();
}
