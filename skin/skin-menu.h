#pragma once

#include <QMenu>
#include <map>
#include <memory>

#include "image-ex.h"

// Owner-drawn popup menu: white background, a coloured stripe picture
// along the left edge, each item with its picture at the left and its text
// after it, an arrow for sub-menus, the item under the mouse highlighted.
// Items carry their command id as object name ("ctl30009").
class CSkinMenu : public QMenu {
  Q_OBJECT

 public:
  explicit CSkinMenu(QWidget* parent = nullptr);

  // Adds an item; `picture` is a picture name ("" for none), drawn in a
  // square of `pictureSize`.  With a sub-menu the item opens it (and `id`
  // may be -1).  Returns the item's action.
  QAction* addItem(int id, const QString& text, const QString& picture,
                   CSkinMenu* subMenu = nullptr, int pictureSize = 16);
  void addSeparatorItem();
  bool setLeftStripe(const QString& picture, int width);
  int stripeWidth() const { return stripeWidth_; }
  // The item of command `id`, or null.
  QAction* item(int id) const;
  // Opens the menu at a screen position and returns the chosen item.
  QAction* openAt(const QPoint& screenPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawItem(QPainter& painter, QAction* action) const;

  int stripeWidth_ = 0;
  CImageEx stripe_;
  std::map<QAction*, std::unique_ptr<CImageEx>> pictures_;
};
