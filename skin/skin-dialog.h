#pragma once

#include <QColor>
#include <QDialog>

// Dialog that paints its background in one solid colour and can be dragged
// by its body (wherever no child control takes the mouse).  Optionally its
// border offers resizing: 3-pixel edges and 6-pixel corners.
class CSkinDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CSkinDialog(QWidget* parent = nullptr);

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }
  void setResizableBorder(bool on);

  // The edges a press at `point` (in the dialog) would resize: none (0)
  // inside the body or without the resizable border.
  Qt::Edges edgesAt(const QPoint& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor background_{240, 239, 245};
  bool resizable_ = false;
  bool tracking_ = false;
  Qt::Edges edges_;
  QPoint pressGlobal_;
  QPoint pressPosition_;  // with the frame, as move() takes it
  QRect pressGeometry_;
};
