#pragma once

#include <QListWidget>

// Owner-drawn list used as a page selector: each item is one page's name,
// drawn in a row of its own height, the current page on the light tint of
// the main colour and the row under the mouse on a lighter one, framed in
// the main colour while the list has the keyboard focus.  Choosing item i
// (a click, or the arrow keys) tells the owner, after the event has been
// handled, to show page i.
class CListBoxEx : public QListWidget {
  Q_OBJECT

 public:
  // `id` < 0: a control without an id.
  explicit CListBoxEx(int id = -1, QWidget* parent = nullptr);

  void setItemHeight(int height);
  int itemHeight() const { return itemHeight_; }
  // Adds a page by its name (also the item's accessible name).
  void addPage(const QString& name);

 signals:
  void pageSelected(int page);

 private:
  int itemHeight_ = 40;
};
