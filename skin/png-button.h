#pragma once

#include <QAbstractButton>
#include <QColor>

#include "image-ex.h"

// Push button drawn as a picture of the program's artwork, stretched to the
// button or at its natural size (centred), with its caption centred on top
// in one solid colour.  It follows the mouse entering and leaving (hover)
// and the button going down and up (pressed); a pressed button draws its
// picture one pixel lower and to the right.  The picture covers the whole
// button: nothing below it is erased first.  The button takes the focus
// from the keyboard only (Tab), and a button with the focus is framed, so
// that Space presses only a button that shows it has the focus.
class CPngButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class State { Normal, Hover, Pressed };

  explicit CPngButton(int id, QWidget* parent = nullptr);

  // Sets the picture by its resource name; false when there is no such one.
  bool setPicture(const QString& name, bool stretch = true);
  // Sets the caption; it is also the button's accessible name.
  void setCaption(const QString& caption);
  void setTextColor(const QColor& color);
  State state() const;
  QSize sizeHint() const override;
  // The colour of the focus frame.
  static QColor focusColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CImageEx picture_;
  bool stretch_ = true;
  bool hover_ = false;
  QColor textColor_ = Qt::white;
};
