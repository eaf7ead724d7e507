/*
 * Moves or resizes a dialog from presses on its own surface. A left press records the edges under
 * the mouse together with the position and geometry at that moment, and later moves compute the
 * new place from that record. The release ends the drag.
 */
#include "skin-dialog.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kEdge = 3;
constexpr int kCorner = 6;

}  // namespace

CSkinDialog::CSkinDialog(QWidget* parent) : QDialog(parent) {}

void CSkinDialog::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void CSkinDialog::setResizableBorder(bool on) {
  resizable_ = on;
}

// In a resizable 200 by 100 dialog, (5, 4) gives left and top, (2, 50) gives left, and (5, 50)
// gives nothing, being past the 3 pixel edge and away from a corner.
Qt::Edges CSkinDialog::edgesAt(const QPoint& p) const {
  Qt::Edges edges;
  if (!resizable_ || !rect().contains(p)) return edges;
  const int w = width(), h = height();
  const bool nearLeft = p.x() < kCorner, nearRight = p.x() >= w - kCorner;
  const bool nearTop = p.y() < kCorner, nearBottom = p.y() >= h - kCorner;
  // Corners: 6 pixels along both edges.
  if ((nearLeft || nearRight) && (nearTop || nearBottom)) {
    // Left and top win when a dialog is so small that opposite corners overlap.
    edges |= nearLeft ? Qt::LeftEdge : Qt::RightEdge;
    edges |= nearTop ? Qt::TopEdge : Qt::BottomEdge;
    return edges;
  }
  if (p.x() < kEdge) edges |= Qt::LeftEdge;
  if (p.x() >= w - kEdge) edges |= Qt::RightEdge;
  if (p.y() < kEdge) edges |= Qt::TopEdge;
  if (p.y() >= h - kEdge) edges |= Qt::BottomEdge;
  return edges;
}

void CSkinDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QDialog::mousePressEvent(event);
    return;
  }
  tracking_ = true;
  // The edges are fixed for the whole drag, so the mouse may leave the border without turning a
  // resize into a move.
  edges_ = edgesAt(event->position().toPoint());
  pressGlobal_ = event->globalPosition().toPoint();
  pressPosition_ = pos();
  pressGeometry_ = geometry();
  event->accept();
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) {
    QDialog::mouseMoveEvent(event);
    return;
  }
  // Measured from the press and not from the last move, so rounding and clamping do not add up
  // during the drag.
  const QPoint delta = event->globalPosition().toPoint() - pressGlobal_;
  if (!edges_) {
    move(pressPosition_ + delta);
    return;
  }
  QRect g = pressGeometry_;
  // The hint can be invalid, as without a layout; the 12 by 12 floor still gives a usable size and
  // keeps the corners apart.
  const QSize least = minimumSizeHint().expandedTo(minimumSize()).expandedTo(QSize(2 * kCorner, 2 * kCorner));
  // The opposite edge stays put and the moving one stops at the least size. With left 100, right
  // 299 and a least width of 150, a drag of 80 to the right gives min(180, 150), so left is 150.
  if (edges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + delta.x(), g.right() + 1 - least.width()));
  if (edges_ & Qt::RightEdge) g.setRight(std::max(g.right() + delta.x(), g.left() + least.width() - 1));
  if (edges_ & Qt::TopEdge) g.setTop(std::min(g.top() + delta.y(), g.bottom() + 1 - least.height()));
  if (edges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + delta.y(), g.top() + least.height() - 1));
  setGeometry(g);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
  tracking_ = false;
  QDialog::mouseReleaseEvent(event);
}
