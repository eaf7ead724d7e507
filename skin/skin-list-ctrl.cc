#include "skin-list-ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "skin-control.h"

namespace {

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kCheckSize = 18;
constexpr int kIconSize = 32;
const QColor kText(0x44, 0x50, 0x5C);
const QColor kSecondText(140, 127, 118);

// Rows of the list's height; the cells themselves are drawn by the list.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  explicit RowHeightDelegate(const CSkinListCtrl& list) : list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_.rowHeight()};
  }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

 private:
  const CSkinListCtrl& list_;
};

}  // namespace

CSkinListCtrl::CSkinListCtrl(int id, QWidget* parent) : QTreeWidget(parent) {
  ISkinControl::setControlId(*this, id);
  header()->hide();
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setFrameShape(QFrame::NoFrame);
  // The columns fit the list; hidden columns of width 0 carry keys.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  header()->setStretchLastSection(false);
  setItemDelegate(new RowHeightDelegate(*this));
}

bool CSkinListCtrl::setHoverPicture(const QString& name) {
  return hover_.load(name);
}

bool CSkinListCtrl::setSelectionPicture(const QString& name) {
  return selection_.load(name);
}

bool CSkinListCtrl::setCheckBoxPictures(const QString& checked, const QString& unchecked) {
  const bool ok = checked_.load(checked) && unchecked_.load(unchecked);
  checkBoxes_ = ok;
  viewport()->update();
  return ok;
}

void CSkinListCtrl::setRowHeight(int height) {
  rowHeight_ = height;
  doItemsLayout();
}

bool CSkinListCtrl::setKindIcon(int kind, const QString& name) {
  return kindIcons_[kind].load(name);
}

int CSkinListCtrl::insertRow(const QStringList& texts, int kind) {
  auto* item = new QTreeWidgetItem(this, texts);
  item->setData(0, kKindRole, kind);
  item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
  return indexOfTopLevelItem(item);
}

void CSkinListCtrl::insertRowAt(int position, const QStringList& texts, int kind) {
  auto* item = new QTreeWidgetItem(texts);
  item->setData(0, kKindRole, kind);
  item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
  insertTopLevelItem(position, item);
}

int CSkinListCtrl::rowKind(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item ? item->data(0, kKindRole).toInt() : -1;
}

bool CSkinListCtrl::isChecked(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

void CSkinListCtrl::setChecked(int row, bool checked) {
  if (QTreeWidgetItem* item = topLevelItem(row)) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

QRect CSkinListCtrl::checkBoxRect(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!checkBoxes_ || !item) return {};
  const QRect cell = visualItemRect(item);
  return {cell.left() + 8, cell.center().y() - kCheckSize / 2 + 1, kCheckSize, kCheckSize};
}

std::pair<QString, int> CSkinListCtrl::splitStateDigit(const QString& text) {
  if (text.isEmpty() || !text.back().isDigit()) return {text, -1};
  return {text.chopped(1), text.back().digitValue()};
}

void CSkinListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const int row = index.row();
  QRect rowRect = option.rect;
  rowRect.setLeft(0);
  rowRect.setRight(viewport()->width() - 1);
  painter->fillRect(rowRect, Qt::white);
  if (selectionModel()->isRowSelected(row, index.parent())) {
    selection_.draw(*painter, rowRect);
  } else if (row == hoverRow_) {
    hover_.draw(*painter, rowRect);
  }
  for (int column = 0; column < columnCount(); ++column) {
    QRect cell = visualRect(model()->index(row, column, index.parent()));
    cell.setTop(rowRect.top());
    cell.setHeight(rowRect.height());
    painter->save();
    painter->setClipRect(cell);
    drawCell(*painter, cell, row, column);
    painter->restore();
  }
}

void CSkinListCtrl::drawCell(QPainter& painter, const QRect& cell, int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  QRect place = cell.adjusted(6, 0, -6, 0);
  if (column == 0) {
    if (checkBoxes_) {
      (isChecked(row) ? checked_ : unchecked_).draw(painter, checkBoxRect(row));
      place.setLeft(checkBoxRect(row).right() + 8);
    }
    auto icon = kindIcons_.find(rowKind(row));
    if (icon != kindIcons_.end()) {
      icon->second.draw(painter, QRect(place.left(), cell.center().y() - kIconSize / 2 + 1,
                                       kIconSize, kIconSize));
      place.setLeft(place.left() + kIconSize + 8);
    }
  }
  QString text = item->text(column);
  if (column == 1) text = splitStateDigit(text).first;
  const QStringList lines = text.split('\n');
  painter.setFont(font());
  if (lines.size() == 1) {
    painter.setPen(kText);
    painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft, lines[0]);
    return;
  }
  const QRect top(place.left(), place.top(), place.width(), place.height() / 2);
  const QRect bottom(place.left(), top.bottom() + 1, place.width(), place.height() - top.height());
  painter.setPen(kText);
  painter.drawText(top, Qt::AlignBottom | Qt::AlignLeft, lines[0]);
  painter.setPen(kSecondText);
  painter.drawText(bottom, Qt::AlignTop | Qt::AlignLeft, lines[1]);
}

void CSkinListCtrl::drawKindIcon(QPainter& painter, const QRect& target, int kind) const {
  auto icon = kindIcons_.find(kind);
  if (icon != kindIcons_.end()) icon->second.draw(painter, target);
}

void CSkinListCtrl::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && checkBoxRect(index.row()).contains(event->position().toPoint())) {
    const bool checked = !isChecked(index.row());
    setChecked(index.row(), checked);
    viewport()->update();
    emit checkToggled(index.row(), checked);
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void CSkinListCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  setHoverRow(index.isValid() ? index.row() : -1);
  QTreeWidget::mouseMoveEvent(event);
}

void CSkinListCtrl::leaveEvent(QEvent* event) {
  setHoverRow(-1);
  QTreeWidget::leaveEvent(event);
}

void CSkinListCtrl::setHoverRow(int row) {
  if (row == hoverRow_) return;
  hoverRow_ = row;
  viewport()->update();
}
