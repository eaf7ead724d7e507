/*
 * Draws and drives a row list on top of QTreeWidget. The tree keeps the items, the selection and
 * the scrolling, while drawRow and drawCell paint whole rows from pictures and text, and the
 * delegate serves just to set the height. Column 0 holds the row's kind and tick, and column 1 may
 * end in a state digit that is cut off before its text is shown. Ticks changed by mouse, Space or
 * an accessibility action meet in toggleCheck, which repaints, notifies and then signals. Column
 * fitting hangs on updateGeometries, so it follows changes of the viewport's size.
 */
#include "skin-list-ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "skin-control.h"
#include "skin-list-accessible.h"

namespace {

// Stored on column 0 of the item, next to the tick.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kCheckSize = 18;
constexpr int kIconSize = 32;
const QColor kText(0x44, 0x50, 0x5C);
const QColor kSecondText(106, 96, 88);
// The keyboard's current row, framed while the list has the focus.
const QColor kFocusFrame(0x2A, 0x67, 0x90);
// The vertical scroll bar: a handle that stands out from its track.
const QColor kScrollTrack(0xF0, 0xEF, 0xF5);
const QColor kScrollHandle(0x9A, 0xA3, 0xAD);
const QColor kScrollHandleHover(0x6F, 0x7A, 0x86);
constexpr int kScrollWidth = 12;

// Rows of the list's height; the cells themselves are drawn by the list.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  // Owned by the list it sizes: it goes with the list.
  explicit RowHeightDelegate(CSkinListCtrl& list) : QStyledItemDelegate(&list), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The height is read from the list at the time of measuring, so a later setRowHeight takes
    // effect at the next layout.
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_.rowHeight()};
  }
  // Empty because drawRow paints the cells directly and does not pass them on to the delegate.
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

 private:
  const CSkinListCtrl& list_;
};

}  // namespace

CSkinListCtrl::CSkinListCtrl(int id, QWidget* parent) : QTreeWidget(parent) {
  installSkinListAccessibility();
  ISkinControl::setControlId(*this, id);
  // The header stays in use though hidden: its sections still hold the column widths.
  header()->hide();
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  setRootIsDecorated(false);
  // The tree measures one row and uses that height for the others, which fits since the delegate
  // gives them all the same.
  setUniformRowHeights(true);
  setItemsExpandable(false);
  // Without tracking, moves arrive only while a button is down, and the hover row would not follow
  // the mouse.
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setFrameShape(QFrame::NoFrame);
  // The columns fit the list; hidden columns of width 0 carry keys.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  header()->setStretchLastSection(false);
  setItemDelegate(new RowHeightDelegate(*this));
  // The bar's own style sheet: a list's "background: white" would
  // otherwise paint its handle white on white.
  verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: %1; width: %3px; margin: 0; border: none; }"
                     "QScrollBar::handle:vertical { background: %2; min-height: 24px; border-radius: 4px;"
                     " margin: 2px; }"
                     "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %4; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(kScrollTrack.name(), kScrollHandle.name(), QString::number(kScrollWidth), kScrollHandleHover.name()));
}

QColor CSkinListCtrl::scrollTrackColor() { return kScrollTrack; }
QColor CSkinListCtrl::scrollHandleColor() { return kScrollHandle; }

void CSkinListCtrl::setEmptyHint(const QString& hint) {
  emptyHint_ = hint;
  viewport()->update();
}

void CSkinListCtrl::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  // The hint appears only in a list without rows, painted over what the base has drawn.
  if (topLevelItemCount() > 0 || emptyHint_.isEmpty()) return;
  QPainter painter(viewport());
  QFont hintFont = font();
  hintFont.setBold(false);
  // The pixel size is -1 for a font set in points, which is then left as it is. A 20 pixel font
  // gives 15; a 14 pixel one gives 10, raised to 12.
  if (hintFont.pixelSize() > 0) hintFont.setPixelSize(std::max(12, hintFont.pixelSize() * 3 / 4));
  painter.setFont(hintFont);
  painter.setPen(kSecondText);
  painter.drawText(viewport()->rect().adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap, emptyHint_);
}

void CSkinListCtrl::setFittedColumn(int column) {
  fittedColumn_ = column;
  // The column may be named before it exists: fitColumns ignores an index out of range, and a
  // later geometry update fits it.
  fitColumns();
}

// The fitted column takes what the others leave of the viewport, so the
// columns never reach past it: a click on a row then has nothing to
// scroll sideways into view.
void CSkinListCtrl::fitColumns() {
  // Setting a width can make the view update its geometries, which leads back here; fitting_ cuts
  // that loop.
  if (fitting_ || fittedColumn_ < 0 || fittedColumn_ >= columnCount()) return;
  fitting_ = true;
  int others = 0;
  for (int column = 0; column < columnCount(); ++column)
    if (column != fittedColumn_) others += columnWidth(column);
  // With a viewport of 300 and other columns of 40 and 60, the fitted one gets 200. When the
  // others need more than the viewport has, it gets 0.
  const int width = std::max(0, viewport()->width() - others);
  if (columnWidth(fittedColumn_) != width) setColumnWidth(fittedColumn_, width);
  horizontalScrollBar()->setValue(0);
  fitting_ = false;
}

void CSkinListCtrl::updateGeometries() {
  // The base goes first because it may show or hide the vertical bar, and that changes the
  // viewport width the fitting reads.
  QTreeWidget::updateGeometries();
  fitColumns();
}

bool CSkinListCtrl::setHoverPicture(const QString& name) {
  return hover_.load(name);
}

bool CSkinListCtrl::setSelectionPicture(const QString& name) {
  return selection_.load(name);
}

bool CSkinListCtrl::setCheckBoxPictures(const QString& checked, const QString& unchecked) {
  const bool ok = checked_.load(checked) && unchecked_.load(unchecked);
  // Both pictures must load. Otherwise boxes are off as a whole: not drawn, not clickable and not
  // offered to a screen reader.
  checkBoxes_ = ok;
  viewport()->update();
  return ok;
}

void CSkinListCtrl::setRowHeight(int height) {
  rowHeight_ = height;
  // Needed to measure the rows again, since the tree keeps the heights it has already taken.
  doItemsLayout();
}

bool CSkinListCtrl::setKindIcon(int kind, const QString& name) {
  // The lookup creates the entry before loading, and drawCell leaves room for an icon wherever a
  // kind has an entry.
  return kindIcons_[kind].load(name);
}

int CSkinListCtrl::insertRow(const QStringList& texts, int kind) {
  auto* item = new QTreeWidgetItem(this, texts);
  item->setData(0, kKindRole, kind);
  item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
  // Asked of the tree and not assumed to be the last, so it is right wherever the item ended up.
  return indexOfTopLevelItem(item);
}

void CSkinListCtrl::insertRowAt(int position, const QStringList& texts, int kind) {
  // Filled before it joins the tree, so the kind and tick are in place when the insertion is
  // announced. The position must lie between 0 and the row count.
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
  // Sets the tick without checkToggled or a notification; toggleCheck adds those for changes the
  // user makes.
  if (QTreeWidgetItem* item = topLevelItem(row)) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

QRect CSkinListCtrl::checkBoxRect(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  // The empty rectangle contains no point, so callers can test a click against it without asking
  // whether boxes are on.
  if (!checkBoxes_ || !item) return {};
  const QRect cell = visualItemRect(item);
  // In a 40 pixel row at the top, the centre is 19 and the box starts at 19 - 9 + 1 = 11, leaving
  // 11 pixels above and below.
  return {cell.left() + 8, cell.center().y() - kCheckSize / 2 + 1, kCheckSize, kCheckSize};
}

// "Ann2" gives "Ann" and 2, and "Ann" gives "Ann" and -1. Just one digit is taken, so "Room 12"
// gives "Room 1" and 2; a text whose last digit belongs to it needs a state digit after it.
std::pair<QString, int> CSkinListCtrl::splitStateDigit(const QString& text) {
  if (text.isEmpty() || !text.back().isDigit()) return {text, -1};
  return {text.chopped(1), text.back().digitValue()};
}

// The text of the column that fills the row, without a state digit.
QString CSkinListCtrl::fittedText(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item || fittedColumn_ < 0 || fittedColumn_ >= columnCount()) return {};
  QString text = item->text(fittedColumn_);
  // Column 1 is the one drawCell treats this way, so the spoken text matches the drawn one.
  return fittedColumn_ == 1 ? splitStateDigit(text).first : text;
}

// The first line is the name and the second the description: "Ann\nAway" gives "Ann" and "Away".
// With a single line the description is empty.
QString CSkinListCtrl::rowName(int row) const { return fittedText(row).section(QLatin1Char('\n'), 0, 0); }

QString CSkinListCtrl::rowDescription(int row) const { return fittedText(row).section(QLatin1Char('\n'), 1, 1); }

void CSkinListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const int row = index.row();
  QRect rowRect = option.rect;
  // The row is painted across the full viewport, past the end of its columns if they are narrower.
  rowRect.setLeft(0);
  rowRect.setRight(viewport()->width() - 1);
  painter->fillRect(rowRect, Qt::white);
  // Selection is tested before hover, so a selected row keeps its look under the mouse.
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
    // The clip stops long text from running into the next column and lets a column of width 0 draw
    // nothing. It has to be undone before the next cell, hence the save and restore around it.
    painter->setClipRect(cell);
    drawCell(*painter, cell, row, column);
    painter->restore();
  }
  // Drawn after the cells so that they cannot cover the frame.
  if (hasFocus() && currentIndex().isValid() && currentIndex().row() == row) {
    painter->save();
    painter->setPen(QPen(kFocusFrame, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rowRect.adjusted(1, 1, -1, -1));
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
      // From a cell starting at 0, the box spans 8 to 25 and what follows starts at 33; an icon
      // then takes 33 to 64 and the text begins at 73.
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
  // The digit ends the whole text, so it is cut before the split and does not show up in the
  // second line.
  if (column == 1) text = splitStateDigit(text).first;
  const QStringList lines = text.split('\n');
  painter.setFont(font());
  // Splitting gives at least one part even for an empty text, so the first line can be read
  // without a test. Lines after the second are not drawn.
  if (lines.size() == 1) {
    painter.setPen(kText);
    painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft, lines[0]);
    return;
  }
  const QRect top(place.left(), place.top(), place.width(), place.height() / 2);
  // Takes the odd pixel: a row of 41 splits into 20 and 21. Aligning the upper line down and the
  // lower one up makes them meet in the middle.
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
  // A press on the box does not reach the base class, so ticking a row leaves the selection and
  // current row alone.
  if (index.isValid() && checkBoxRect(index.row()).contains(event->position().toPoint())) {
    toggleCheck(index.row());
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

void CSkinListCtrl::toggleCheck(int row) {
  if (!checkBoxes_ || !topLevelItem(row)) return;
  // The new tick is stored before the notification, whose listeners read it back from the list.
  // The signal comes last, when the screen reader has been told, as its receivers may change the
  // rows.
  const bool checked = !isChecked(row);
  setChecked(row, checked);
  viewport()->update();
  notifySkinListChecked(*this, row);
  emit checkToggled(row, checked);
}

void CSkinListCtrl::keyPressEvent(QKeyEvent* event) {
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  // A key acts on the selection; the framed row, when nothing is selected.
  auto selectCurrent = [&] {
    if (row >= 0 && selectedItems().isEmpty()) setCurrentItem(topLevelItem(row));
  };
  // Shift and the keypad flag are let through, so Enter on the numeric pad counts as plain.
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  switch (event->key()) {
    case Qt::Key_Space:
      if (checkBoxes_ && plain && row >= 0) {
        toggleCheck(row);
        event->accept();
        return;
      }
      break;
    case Qt::Key_Delete:
      if (plain) {
        selectCurrent();
        // With no current row this sends -1, as renamePressed does; enterPressed is held back in
        // that case.
        emit deletePressed(row);
        event->accept();
        return;
      }
      break;
    case Qt::Key_F2:
      if (plain) {
        selectCurrent();
        emit renamePressed(row);
        event->accept();
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (plain) {
        selectCurrent();
        if (row >= 0) emit enterPressed(row);
        event->accept();
        return;
      }
      break;
    case Qt::Key_F10:
      // Only Shift+F10 goes on to the Menu key's code; F10 with other modifiers is left to the
      // base class.
      if (event->modifiers() != Qt::ShiftModifier) break;
      [[fallthrough]];
    case Qt::Key_Menu:
      if (row >= 0) {
        // The menu of the current row, as a right click on it would open it.
        if (!topLevelItem(row)->isSelected()) setCurrentItem(topLevelItem(row));
        // Scrolling comes first because the position sent below is where the row stands in the
        // viewport after it.
        scrollToItem(topLevelItem(row));
        emit customContextMenuRequested(visualItemRect(topLevelItem(row)).center());
      }
      event->accept();
      return;
    default:
      break;
  }
  QTreeWidget::keyPressEvent(event);
}

void CSkinListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Not QTreeView's: its focus event names a child of Qt's table interface.
  QAbstractItemView::currentChanged(current, previous);
  // The whole viewport is repainted, as the frame leaves one row and appears on another.
  viewport()->update();
  if (current.isValid() && hasFocus()) notifySkinListFocus(*this, current.row());
}

void CSkinListCtrl::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  // Not QTreeView's either, for the same reason.
  QAbstractItemView::selectionChanged(selected, deselected);
  // A selected row brings an index for each of its columns; the first is enough to name the row.
  // An empty selection gives an invalid index and no event.
  const QModelIndex added = selected.indexes().value(0);
  if (added.isValid()) notifySkinListSelection(*this, added.row(), true);
  const QModelIndex removed = deselected.indexes().value(0);
  if (removed.isValid()) notifySkinListSelection(*this, removed.row(), false);
}

void CSkinListCtrl::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  // The frame depends on hasFocus(), so gaining or losing the focus must redraw the current row.
  viewport()->update();
}

void CSkinListCtrl::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  viewport()->update();
}

void CSkinListCtrl::setHoverRow(int row) {
  // Mouse moves within one row end here without a repaint.
  if (row == hoverRow_) return;
  hoverRow_ = row;
  viewport()->update();
}
