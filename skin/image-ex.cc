/*
 * Loads a picture's SVG and PNG forms from the program's resources and picks one at each draw: a
 * valid SVG first, else a PNG chosen by the device's pixel ratio.
 */
#include "image-ex.h"

#include <QFile>
#include <QSvgRenderer>
#include <QtGlobal>


// Defined here because unique_ptr needs the complete QSvgRenderer to delete it, and the header
// only declares that class.
CImageEx::CImageEx() = default;
CImageEx::~CImageEx() = default;

bool CImageEx::load(const QString& name) {
  name_ = name;
  // Cleared first, so a failed load leaves no earlier picture behind.
  vector_.reset();
  pixmap_ = QPixmap();
  pixmap2x_ = QPixmap();
  const QString svg = QStringLiteral(":/art/svg/%1.svg").arg(name);
  if (QFile::exists(svg)) {
    auto renderer = std::make_unique<QSvgRenderer>(svg);
    if (renderer->isValid()) vector_ = std::move(renderer);
  }
  const QString png = QStringLiteral(":/art/%1.png").arg(name);
  if (QFile::exists(png)) pixmap_.load(png);
  const QString png2x = QStringLiteral(":/art/%1@2x.png").arg(name);
  if (QFile::exists(png2x)) pixmap2x_.load(png2x);
  if (isNull()) {
    qWarning("Picture \"%s\" not found among the program's pictures", qPrintable(name));
    return false;
  }
  return true;
}

// The 2x pixmap does not count: a picture with only that form is null.
bool CImageEx::isNull() const {
  return !vector_ && pixmap_.isNull();
}

QSize CImageEx::size() const {
  if (vector_) return vector_->defaultSize();
  return pixmap_.size();
}

void CImageEx::draw(QPainter& painter, const QRect& target) const {
  if (target.isEmpty()) return;
  if (vector_) {
    vector_->render(&painter, QRectF(target));
    return;
  }
  if (pixmap_.isNull()) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap& source = ratio > 1.0 && !pixmap2x_.isNull() ? pixmap2x_ : pixmap_;
  // Keeps the smoothing hint from reaching the caller's later drawing.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, source);
  painter.restore();
}
