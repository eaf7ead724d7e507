#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <memory>

class QSvgRenderer;

// A picture of the program's artwork, by its resource name ("PNG_ON"),
// drawn stretched into any rectangle with its transparency kept.  The
// vector source is drawn when it exists, so the picture stays sharp at any
// screen scale; otherwise the rendered PNG (or the 2x one on dense screens).
class CImageEx {
 public:
  CImageEx();
  ~CImageEx();
  CImageEx(const CImageEx&) = delete;
  CImageEx& operator=(const CImageEx&) = delete;

  // Loads the picture named `name`; false (and a warning) when the program
  // has no picture of that name.
  bool load(const QString& name);
  bool isNull() const;
  QString name() const { return name_; }
  // The design size of the picture, in device-independent pixels.
  QSize size() const;
  // Draws the picture stretched into `target`, blending with what is below.
  void draw(QPainter& painter, const QRect& target) const;
  void draw(QPainter& painter, int x, int y, int width, int height) const {
    draw(painter, QRect(x, y, width, height));
  }

 private:
  QString name_;
  std::unique_ptr<QSvgRenderer> vector_;
  QPixmap pixmap_;
  QPixmap pixmap2x_;
};
