#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

// An animated picture of the program's artwork (a GIF by its resource name,
// "1052"), drawn stretched to the control.  A picture of several frames
// plays in an endless loop, each frame shown for its own delay; a single
// frame is drawn once.  The frames come out of the decoder whole: each one
// already has the previous frames' disposal (kept, cleared to the
// background, or put back as it was before) applied.  Playing stops when
// the control goes away.
class CPictureEx : public QWidget {
  Q_OBJECT

 public:
  explicit CPictureEx(int id, QWidget* parent = nullptr);

  // How long a frame stays up for the delay its file gives, in
  // milliseconds: the file counts hundredths of a second, and a delay of 4
  // hundredths or less (which old viewers could not show) means 100 ms.
  static int frameDelay(int fileDelayMs);

  // Loads the animation `name`; false (and a warning) when there is none or
  // it cannot be decoded.
  bool load(const QString& name);
  bool load(const QString& name, qreal devicePixelRatio);
  // Loads the animation from a GIF file (`designScale` 2 for a 2x file).
  bool loadFile(const QString& path, int designScale = 1);
  void start();
  void stop();
  bool isPlaying() const { return timer_.isActive(); }
  int frameCount() const { return static_cast<int>(frames_.size()); }
  int currentFrame() const { return current_; }
  int delayOf(int frame) const;
  QImage frame(int index) const;
  QSize sizeHint() const override;

 signals:
  void frameChanged(int frame);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Frame {
    QImage image;
    int delayMs;
  };
  void showNext();

  std::vector<Frame> frames_;
  int current_ = 0;
  QSize designSize_;
  QTimer timer_;
};
