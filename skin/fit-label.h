#pragma once

#include <QLabel>

// One line of text that always fits its label: when the text is wider than
// the label, it is drawn in a smaller font, down to a smallest pixel size,
// and what still does not fit ends in an ellipsis.  text() (and the
// accessible name) keep the whole text.
class CFitLabel : public QLabel {
  Q_OBJECT

 public:
  explicit CFitLabel(QWidget* parent = nullptr);

  void setSmallestPixelSize(int pixels);
  // The font and the text as drawn now.
  QFont shownFont() const;
  QString shownText() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int smallest_ = 10;
};
