#pragma once

#include <QColor>
#include <QTreeWidget>
#include <map>

#include "image-ex.h"

// Owner-drawn report list (the printer and job lists): no visible header,
// rows of one height (50 by default), the row under the mouse filled with
// the hover picture and the selected row with the selection picture, an
// optional check box drawn with two pictures at the left of the first
// column, and per-column drawing that subclasses refine.  Each row carries
// a kind number that picks its icon.  The columns always fit the list's
// width (the second one gives way to the vertical scroll bar), so the list
// never scrolls sideways.  From the keyboard: Space ticks the current
// row's check box, Delete, F2 and Enter are handed on as signals, and the
// Menu key (or Shift+F10) asks for the current row's context menu; the
// current row is framed while the list has the focus.  A screen reader is
// shown a list of the rows (skin-list-accessible.h), each named by its
// rowName() and described by its rowDescription().
class CSkinListCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CSkinListCtrl(int id, QWidget* parent = nullptr);

  bool setHoverPicture(const QString& name);
  bool setSelectionPicture(const QString& name);
  // Shows check boxes drawn with these pictures ("CHECKED", "UNCHECKED").
  bool setCheckBoxPictures(const QString& checked, const QString& unchecked);
  bool hasCheckBoxes() const { return checkBoxes_; }
  void setRowHeight(int height);
  int rowHeight() const { return rowHeight_; }
  // The picture drawn for rows of kind `kind`.
  bool setKindIcon(int kind, const QString& name);

  // Appends a row of texts (one per column) of kind `kind`; its index.
  int insertRow(const QStringList& texts, int kind);
  // Inserts a row of texts of kind `kind` at `position` (0 is the top).
  void insertRowAt(int position, const QStringList& texts, int kind);
  int rowKind(int row) const;
  bool isChecked(int row) const;
  void setChecked(int row, bool checked);
  // Ticks or clears a row's check box as a click on it does (checkToggled).
  void toggleCheck(int row);
  int hoverRow() const { return hoverRow_; }
  // Where row `row`'s check box is drawn, in viewport coordinates.
  QRect checkBoxRect(int row) const;

  // A text of the second column ends with one digit that picks its state or
  // colour and is not drawn: "Ready1" -> ("Ready", 1); -1 without a digit.
  static std::pair<QString, int> splitStateDigit(const QString& text);

  // What a screen reader says of a row: the first line of its fitted
  // column as drawn, and the line below it.
  virtual QString rowName(int row) const;
  virtual QString rowDescription(int row) const;

  // The words shown in an empty list: what to do to fill it.
  void setEmptyHint(const QString& hint);
  QString emptyHint() const { return emptyHint_; }

  // The column that takes the width the other columns leave (1 unless set).
  void setFittedColumn(int column);

  // The colours of the skin's vertical scroll bar: its track and handle.
  static QColor scrollTrackColor();
  static QColor scrollHandleColor();

 signals:
  void checkToggled(int row, bool checked);
  // Keys on the current row (-1 when there is none).
  void deletePressed(int row);
  void renamePressed(int row);
  void enterPressed(int row);

 protected:
  // Draws one cell's contents over the row's background; the default draws
  // the kind icon and check box in column 0 and one or two lines of text.
  virtual void drawCell(QPainter& painter, const QRect& cell, int row, int column) const;
  // Draws the icon of rows of kind `kind` into `target` (nothing without one).
  void drawKindIcon(QPainter& painter, const QRect& target, int kind) const;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // The accessibility events name the row as the list's child, as the
  // list's accessible interface counts them (QTreeView's own count a
  // header row and every column).
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  QString fittedText(int row) const;
  void setHoverRow(int row);
  void fitColumns();

  int rowHeight_ = 50;
  int hoverRow_ = -1;
  bool checkBoxes_ = false;
  int fittedColumn_ = 1;
  QString emptyHint_;
  bool fitting_ = false;
  CImageEx hover_;
  CImageEx selection_;
  CImageEx checked_;
  CImageEx unchecked_;
  std::map<int, CImageEx> kindIcons_;
};
