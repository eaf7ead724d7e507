// Animated pictures: frame timing, disposal of frames, playing and stopping.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "skin/picture-ex.h"

namespace {

// A GIF frame of a 2 x 1 picture of four colours (0 red, 1 green, 2 blue,
// 3 white): the pixels it paints from `left`, how long it stays up
// (hundredths of a second) and what happens to its area afterwards.
struct GifFrame {
  int left;
  std::vector<int> pixels;
  int delay;
  int disposal;
};

// LZW data of a few pixels with a 2-bit code size: clear, the pixels,
// end; too few codes for the code width to grow past 3 bits.
QByteArray lzw(const std::vector<int>& pixels) {
  std::vector<int> codes{4};
  codes.insert(codes.end(), pixels.begin(), pixels.end());
  codes.push_back(5);
  QByteArray bytes;
  unsigned bits = 0, count = 0;
  for (int code : codes) {
    bits |= static_cast<unsigned>(code) << count;
    count += 3;
    while (count >= 8) {
      bytes.append(static_cast<char>(bits & 0xff));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) bytes.append(static_cast<char>(bits & 0xff));
  return bytes;
}

QByteArray makeGif(const std::vector<GifFrame>& frames) {
  QByteArray gif("GIF89a");
  auto word = [&gif](int v) {
    gif.append(static_cast<char>(v & 0xff));
    gif.append(static_cast<char>(v >> 8));
  };
  word(2);
  word(1);
  gif.append("\x81\x00\x00", 3);
  gif.append("\xff\x00\x00" "\x00\xff\x00" "\x00\x00\xff" "\xff\xff\xff", 12);
  for (const GifFrame& f : frames) {
    gif.append("\x21\xf9\x04", 3);
    gif.append(static_cast<char>(f.disposal << 2));
    word(f.delay);
    gif.append("\x00\x00", 2);
    gif.append('\x2c');
    word(f.left);
    word(0);
    word(static_cast<int>(f.pixels.size()));
    word(1);
    gif.append('\x00');
    gif.append('\x02');
    const QByteArray data = lzw(f.pixels);
    gif.append(static_cast<char>(data.size()));
    gif.append(data);
    gif.append('\x00');
  }
  gif.append('\x3b');
  return gif;
}

QString writeGif(const QTemporaryDir& dir, const std::vector<GifFrame>& frames) {
  const QString path = dir.filePath("test.gif");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(makeGif(frames));
  return path;
}

TEST(SkinAnimation, FrameDelayFollowsTheFileWithShortDelaysAsATenthOfASecond) {
  struct Case {
    int fileMs;
    int shownMs;
  };
  for (const Case& c : {Case{0, 100}, Case{10, 100}, Case{40, 100}, Case{50, 50},
                        Case{80, 80}, Case{250, 250}}) {
    EXPECT_EQ(CPictureEx::frameDelay(c.fileMs), c.shownMs) << c.fileMs;
  }
}

TEST(SkinAnimation, FramesKeepTheirDelaysAndDisposal) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Red everywhere, kept; green on the left, restored to what was before
  // it; blue on the right, kept.  The last frame is red then blue: the
  // green was put back to red.
  const QString path = writeGif(dir, {{0, {0, 0}, 3, 1}, {0, {1}, 25, 3}, {1, {2}, 5, 1}});
  CPictureEx picture(1052);
  ASSERT_TRUE(picture.loadFile(path));
  ASSERT_EQ(picture.frameCount(), 3);
  EXPECT_EQ(picture.delayOf(0), 100);
  EXPECT_EQ(picture.delayOf(1), 250);
  EXPECT_EQ(picture.delayOf(2), 50);
  EXPECT_EQ(picture.sizeHint(), QSize(2, 1));
  EXPECT_EQ(QColor(picture.frame(1).pixel(0, 0)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(picture.frame(1).pixel(1, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(picture.frame(2).pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(picture.frame(2).pixel(1, 0)), QColor(0, 0, 255));
}

TEST(SkinAnimation, PlaysTheProgramsAnimationInALoopUntilStopped) {
  CPictureEx picture(1052);
  ASSERT_TRUE(picture.load("1052", 1.0));
  EXPECT_EQ(picture.objectName(), "ctl1052");
  ASSERT_EQ(picture.frameCount(), 12);
  EXPECT_EQ(picture.sizeHint(), QSize(20, 20));
  for (int i = 0; i < picture.frameCount(); ++i) EXPECT_EQ(picture.delayOf(i), 80) << i;
  QSignalSpy frames(&picture, &CPictureEx::frameChanged);
  picture.start();
  EXPECT_TRUE(picture.isPlaying());
  // Twelve frames and one more: the loop goes round to the first again.
  for (int expected = 1; expected <= 13; ++expected) {
    ASSERT_TRUE(frames.count() >= expected || frames.wait(2000)) << expected;
  }
  EXPECT_EQ(frames.at(11).at(0).toInt(), 0);
  picture.stop();
  EXPECT_FALSE(picture.isPlaying());
  const int shown = picture.currentFrame();
  QTest::qWait(250);
  EXPECT_EQ(picture.currentFrame(), shown);
}

TEST(SkinAnimation, ASingleFrameIsDrawnWithoutPlaying) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CPictureEx picture(1054);
  ASSERT_TRUE(picture.loadFile(writeGif(dir, {{0, {2, 2}, 10, 1}})));
  picture.start();
  EXPECT_FALSE(picture.isPlaying());
  picture.resize(4, 2);
  const QImage shown = picture.grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(shown.pixel(3, 1)), QColor(0, 0, 255));
}

TEST(SkinAnimation, RefusesMissingOrBrokenFilesAndStopsWhenDestroyed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CPictureEx missing(1);
  EXPECT_FALSE(missing.load("NO_SUCH_ANIMATION", 1.0));
  QFile broken(dir.filePath("broken.gif"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("GIF89a\x02");
  broken.close();
  EXPECT_FALSE(missing.loadFile(broken.fileName()));
  EXPECT_EQ(missing.frameCount(), 0);

  auto playing = std::make_unique<CPictureEx>(1052);
  ASSERT_TRUE(playing->load("1052", 1.0));
  playing->start();
  playing.reset();
  QTest::qWait(200);  // no frame is due to a control that is gone
}

}  // namespace
