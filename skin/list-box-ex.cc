/*
 * Draws a list of page names and reports the chosen one. PageDelegate paints whole rows in place
 * of the style and reads the row height from the list that owns it. A change of current row
 * travels through a queued call to pageSelected.
 */
#include "list-box-ex.h"

#include <QPainter>
#include <QStyledItemDelegate>

#include "skin-control.h"

namespace {

const QColor kSelected(0xDC, 0xEB, 0xF4);
const QColor kHover(0xEE, 0xF5, 0xFA);
const QColor kSelectedText(0x2A, 0x67, 0x90);
const QColor kText(0x44, 0x50, 0x5C);

class PageDelegate : public QStyledItemDelegate {
 public:
  // Owned by the list it sizes: it goes with the list.
  explicit PageDelegate(CListBoxEx& list) : QStyledItemDelegate(&list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base returns the size hint addPage stored on the item; its width is kept, and its height
    // gives way to the list's present one.
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_.itemHeight()};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    painter->save();
    painter->fillRect(option.rect, selected ? kSelected : hover ? kHover : Qt::white);
    if (selected) painter->fillRect(QRect(option.rect.topLeft(), QSize(3, option.rect.height())), kSelectedText);
    if ((option.state & QStyle::State_HasFocus) && list_.hasFocus()) {
      // The keyboard's place: a frame in the main colour.
      painter->setPen(QPen(kSelectedText, 1));
      // A one pixel outline reaches one pixel past the given width and height, so a 100 by 40 row
      // passes 99 by 39.
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->setPen(selected ? kSelectedText : kText);
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(12, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  const CListBoxEx& list_;
};

}  // namespace

CListBoxEx::CListBoxEx(int id, QWidget* parent) : QListWidget(parent) {
  if (id >= 0) ISkinControl::setControlId(*this, id);
  setItemDelegate(new PageDelegate(*this));
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A click or the arrow keys choose the page; the owner is told after the
  // event is handled, like a message posted to it.
  connect(this, &QListWidget::currentRowChanged, this, [this](int page) {
    // The row is -1 when no item is current, as after clearing the list.
    if (page < 0) return;
    // The page is captured by value, so two quick changes give two signals in order; a call still
    // waiting is dropped if the list is destroyed.
    QMetaObject::invokeMethod(this, [this, page] { emit pageSelected(page); },
                              Qt::QueuedConnection);
  });
}

void CListBoxEx::setItemHeight(int height) {
  itemHeight_ = height;
  // The new layout asks the delegate again, so rows already added change height too.
  doItemsLayout();
}

void CListBoxEx::addPage(const QString& name) {
  auto* item = new QListWidgetItem(name, this);
  item->setData(Qt::AccessibleTextRole, name);
  item->setSizeHint(QSize(0, itemHeight_));
}
