/*
 * Describes a list to assistive tools as a flat set of rows. The factory makes a ListAccessible
 * for a CSkinListCtrl, and that creates a RowAccessible when a row is first asked for and keeps it
 * in rows_. Each row object finds its present row through a persistent index and reads names,
 * ticks and selection from the list at the time of the question. The notify functions send events
 * that carry a row number, which must mean the same as the index given to ListAccessible::child().
 */
#include "skin-list-accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>
#include <utility>
#include <vector>

#include "skin-list-ctrl.h"

namespace {

QRect globalRowRect(const CSkinListCtrl& list, int row) {
  const QTreeWidgetItem* item = list.topLevelItem(row);
  // A row out of range has no item and gives an empty rectangle.
  if (!item) return {};
  QRect rect = list.visualItemRect(item);
  rect.setLeft(0);
  // The right side of a QRect is inclusive, so a viewport 300 wide ends at 299.
  rect.setRight(list.viewport()->width() - 1);
  return QRect(list.viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

// One row of a list. It follows its row through insertions and removals
// above it (a persistent index), and is invalid once the row is gone.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  RowAccessible(CSkinListCtrl* list, const QModelIndex& index) : list_(list), index_(index) {}

  // Either end may go first: list_ turns null with the list, index_ turns invalid with the row.
  bool isValid() const override { return list_ && index_.isValid(); }
  // A row is not a QObject, so Qt cannot tie this interface to an object's lifetime;
  // rowInterface() registers it and its id is used to delete it.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return list_ && list_->window() ? list_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    switch (t) {
      case QAccessible::Name: return list_->rowName(row());
      case QAccessible::Description: return list_->rowDescription(row());
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override { return isValid() ? globalRowRect(*list_, row()) : QRect(); }

  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const int r = row();
    s.selectable = true;
    s.focusable = true;
    s.selected = list_->selectionModel() && list_->selectionModel()->isRowSelected(r, QModelIndex());
    // The current row counts as focused only while the list itself has the focus, the same test
    // drawRow uses for the frame.
    s.focused = list_->hasFocus() && list_->currentIndex().isValid() && list_->currentIndex().row() == r;
    s.multiSelectable = list_->selectionMode() == QAbstractItemView::ExtendedSelection ||
                        list_->selectionMode() == QAbstractItemView::MultiSelection;
    if (list_->hasCheckBoxes()) {
      s.checkable = true;
      s.checked = list_->isChecked(r);
    }
    const QRect shown = list_->viewport()->rect();
    const QTreeWidgetItem* item = list_->topLevelItem(r);
    // A row partly in view is not offscreen: with a viewport 400 high, a row starting at 380 still
    // intersects it and one starting at 400 does not.
    if (!list_->isVisible() || !item || !shown.intersects(list_->visualItemRect(item))) s.offscreen = true;
    if (!list_->isVisible()) s.invisible = true;
    if (!list_->isEnabled()) s.disabled = true;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The caller gets a bare void pointer, so it must already be the address of the action base,
    // which is not that of the whole object.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override {
    if (!isValid()) return {};
    QStringList names{setFocusAction()};
    if (list_->hasCheckBoxes()) names << toggleAction();
    return names;
  }
  void doAction(const QString& name) override {
    if (!isValid()) return;
    const int r = row();
    if (name == setFocusAction()) {
      // The focus comes first because the list's currentChanged() reports the new row only when
      // the list has the focus.
      list_->setFocus(Qt::OtherFocusReason);
      list_->setCurrentItem(list_->topLevelItem(r));
    } else if (name == toggleAction() && list_->hasCheckBoxes()) {
      // Goes the same way as the mouse and the Space key, so the owner gets checkToggled here too.
      list_->toggleCheck(r);
    }
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == toggleAction()) return {QStringLiteral("Space")};
    return {};
  }

  bool holds(const QModelIndex& index) const { return index_.isValid() && index_ == index; }
  bool gone() const { return !index_.isValid(); }
  // Where the row is now; -1 once it is gone.
  int row() const { return index_.isValid() ? index_.row() : -1; }

 private:

  QPointer<CSkinListCtrl> list_;
  QPersistentModelIndex index_;
};

// The list itself: its children are its rows (not its scroll bars, header
// or viewport).
class ListAccessible : public QAccessibleWidget {
 public:
  explicit ListAccessible(CSkinListCtrl* list) : QAccessibleWidget(list, QAccessible::List) {}

  ~ListAccessible() override {
    // These interfaces were registered by hand and have no object whose end would remove them, so
    // the list deletes them by id.
    for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
  }

  // The cast holds because skinListFactory makes this class for a CSkinListCtrl and nothing else.
  CSkinListCtrl* list() const { return static_cast<CSkinListCtrl*>(widget()); }

  int childCount() const override { return list()->topLevelItemCount(); }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return rowInterface(index);
  }

  // Looks among the rows already handed out and answers with the present position: an interface
  // made for row 2 gives 3 after a row is inserted above it. A stranger gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const auto& [row, id] : rows_)
      if (row == child) return row->row();
    return -1;
  }

  QAccessibleInterface* childAt(int x, int y) const override {
    // The point comes in screen coordinates while itemAt() expects those of the viewport.
    const QPoint inside = list()->viewport()->mapFromGlobal(QPoint(x, y));
    QTreeWidgetItem* item = list()->itemAt(inside);
    return item ? child(list()->indexOfTopLevelItem(item)) : nullptr;
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiSelectable = list()->selectionMode() == QAbstractItemView::ExtendedSelection ||
                        list()->selectionMode() == QAbstractItemView::MultiSelection;
    return s;
  }

 private:
  // The row's interface, made once and kept while the row lasts; those of
  // rows deleted since are let go here.
  QAccessibleInterface* rowInterface(int r) const {
    // The predicate also deletes the interface it condemns. That works because it is asked once
    // for each entry, and the entry with its dangling pointer is erased straight after.
    std::erase_if(rows_, [](const std::pair<RowAccessible*, QAccessible::Id>& entry) {
      if (!entry.first->gone()) return false;
      QAccessible::deleteAccessibleInterface(entry.second);
      return true;
    });
    const QModelIndex index = list()->model()->index(r, 0);
    // A row that has moved is found by its index and keeps its interface, so a client holding the
    // old pointer and one asking anew see the same object.
    for (const auto& [row, id] : rows_)
      if (row->holds(index)) return row;
    auto* row = new RowAccessible(list(), index);
    // Registering gives the id that deletion needs; it must be done once per interface.
    rows_.emplace_back(row, QAccessible::registerAccessibleInterface(row));
    return row;
  }

  // Mutable because child() is const yet fills and trims this cache.
  mutable std::vector<std::pair<RowAccessible*, QAccessible::Id>> rows_;
};

QAccessibleInterface* skinListFactory(const QString&, QObject* object) {
  if (auto* list = qobject_cast<CSkinListCtrl*>(object)) return new ListAccessible(list);
  // Null lets Qt go on to its other factories for this object.
  return nullptr;
}

void send(QAccessibleEvent& event) { QAccessible::updateAccessibility(&event); }

}  // namespace

void installSkinListAccessibility() {
  // A local static is initialised once, so later lists do not add the factory again. Qt asks the
  // factory installed last before the earlier ones, which puts this one ahead of its own.
  static const bool installed = [] {
    QAccessible::installFactory(skinListFactory);
    return true;
  }();
  (void)installed;
}

void notifySkinListFocus(CSkinListCtrl& list, int row) {
  // Nothing is built when no assistive tool is active. The range test also matters because a
  // negative child would make the event speak of the list itself.
  if (!QAccessible::isActive() || row < 0 || row >= list.topLevelItemCount()) return;
  QAccessibleEvent event(&list, QAccessible::Focus);
  event.setChild(row);
  send(event);
}

void notifySkinListSelection(CSkinListCtrl& list, int row, bool selected) {
  if (!QAccessible::isActive() || row < 0 || row >= list.topLevelItemCount()) return;
  QAccessibleEvent event(&list, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
  event.setChild(row);
  send(event);
}

void notifySkinListChecked(CSkinListCtrl& list, int row) {
  if (!QAccessible::isActive() || row < 0 || row >= list.topLevelItemCount()) return;
  QAccessible::State changed;
  // This marks which flag changed and not its new value; the value is read from the row's state(),
  // so the tick must be set before this call.
  changed.checked = true;
  QAccessibleStateChangeEvent event(&list, changed);
  event.setChild(row);
  send(event);
}
