/*
 * Decodes an animation into memory and plays it from a single-shot timer. Loading stops the timer,
 * replaces the frames and goes back to the first one; start() then arms the timer, and showNext()
 * advances, repaints and arms it again. Painting reads just the current frame, so playing and
 * drawing share nothing but frames_ and current_.
 */
#include "picture-ex.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "skin-control.h"

CPictureEx::CPictureEx(int id, QWidget* parent) : QWidget(parent) {
  ISkinControl::setControlId(*this, id);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CPictureEx::showNext);
}

int CPictureEx::frameDelay(int fileDelayMs) {
  // A delay of 40 becomes 100 while 50 stays 50; zero or a negative value also becomes 100, so the
  // timer does not spin.
  return fileDelayMs <= 40 ? 100 : fileDelayMs;
}

bool CPictureEx::load(const QString& name) {
  return load(name, devicePixelRatioF());
}

bool CPictureEx::load(const QString& name, qreal devicePixelRatio) {
  QString path = QStringLiteral(":/art/gif/%1.gif").arg(name);
  const QString dense = QStringLiteral(":/art/gif/%1@2x.gif").arg(name);
  if (devicePixelRatio > 1.0 && QFile::exists(dense)) path = dense;
  // The 2x file counts as scale 2 whatever the exact ratio, so a ratio of 1.25 still gives the
  // same size hint as the plain file.
  return loadFile(path, path == dense ? 2 : 1);
}

bool CPictureEx::loadFile(const QString& path, int designScale) {
  stop();
  frames_.clear();
  current_ = 0;
  QImageReader reader(path);
  while (reader.canRead()) {
    QImage image = reader.read();
    if (image.isNull()) break;
    // Asked after the read, the reader gives the wait before the following frame, which is the
    // time this one stays up.
    const int delay = frameDelay(reader.nextImageDelay());
    frames_.push_back({std::move(image), delay});
  }
  // A read that fails part way keeps the frames decoded before it; only an animation without a
  // first frame is a failure.
  if (frames_.empty()) {
    qWarning("Animation %s cannot be read: %s", qPrintable(path),
             qPrintable(reader.errorString()));
    return false;
  }
  designSize_ = frames_.front().image.size();
  designSize_ /= designScale;
  updateGeometry();
  update();
  return true;
}

void CPictureEx::start() {
  if (frames_.size() < 2) {
    update();  // a single frame is simply drawn
    return;
  }
  // Playing goes on from the current frame, so a start after stop() resumes there.
  timer_.start(frames_[static_cast<size_t>(current_)].delayMs);
}

void CPictureEx::stop() {
  timer_.stop();
}

int CPictureEx::delayOf(int frame) const {
  // No loaded frame has a delay of 0, so 0 can only mean a wrong index.
  if (frame < 0 || frame >= frameCount()) return 0;
  return frames_[static_cast<size_t>(frame)].delayMs;
}

QImage CPictureEx::frame(int index) const {
  if (index < 0 || index >= frameCount()) return {};
  return frames_[static_cast<size_t>(index)].image;
}

QSize CPictureEx::sizeHint() const {
  return designSize_.isValid() ? designSize_ : QWidget::sizeHint();
}

void CPictureEx::showNext() {
  if (frames_.size() < 2) return;
  // With three frames the index runs 0, 1, 2 and back to 0.
  current_ = (current_ + 1) % static_cast<int>(frames_.size());
  update();
  emit frameChanged(current_);
  timer_.start(frames_[static_cast<size_t>(current_)].delayMs);
}

void CPictureEx::paintEvent(QPaintEvent*) {
  if (frames_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), frames_[static_cast<size_t>(current_)].image);
}
