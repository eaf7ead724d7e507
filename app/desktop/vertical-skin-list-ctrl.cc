#include "vertical-skin-list-ctrl.h"

#include <QPainter>
#include <algorithm>

namespace {

constexpr int kStatusSize = 22;
constexpr int kIconSize = 32;
const QColor kName(0, 0, 0);
// Greys dark enough to read at 4.5:1 on the selected row's tint too.
const QColor kGreyName(100, 100, 100);
const QColor kSecondText(106, 96, 88);
// A failed job's reason: a dark red that reads at 4.5:1 on the row tints.
const QColor kReasonText(150, 30, 30);
constexpr int kSmallestSecondText = 10;

}  // namespace

VerticalCSkinListCtrl::VerticalCSkinListCtrl(int id, QWidget* parent) : CSkinListCtrl(id, parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

bool VerticalCSkinListCtrl::setStatusPictures(const QString& success, const QString& failure) {
  return success_.load(success) && failure_.load(failure);
}

// What a screen reader says after the name: the printer and the time, then
// the outcome as the row's tooltip gives it (a failed job's reason, and
// where its document was kept).
QString VerticalCSkinListCtrl::rowDescription(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return {};
  const QString where = item->text(2).simplified();
  QString outcome = item->data(1, Qt::AccessibleDescriptionRole).toString();
  if (outcome.isEmpty()) outcome = item->text(0) == QLatin1String("1") ? QStringLiteral("Completed.") : QStringLiteral("Failed.");
  return where + QStringLiteral(". ") + outcome;
}

void VerticalCSkinListCtrl::drawCell(QPainter& painter, const QRect& cell, int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  if (column == 0) {
    int x = cell.left() + 8;
    const CImageEx& status = item->text(0) == QLatin1String("1") ? success_ : failure_;
    status.draw(painter, QRect(x, cell.center().y() - kStatusSize / 2 + 1, kStatusSize, kStatusSize));
    x += kStatusSize + 6;
    CSkinListCtrl::drawKindIcon(painter, QRect(x, cell.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize),
                                rowKind(row));
    return;
  }
  if (column != 1) return;
  const auto [name, digit] = splitStateDigit(item->text(1));
  const QRect place = cell.adjusted(6, 0, -6, 0);
  const QRect top(place.left(), place.top(), place.width(), place.height() / 2);
  const QRect bottom(place.left(), top.bottom() + 1, place.width(), place.height() - top.height());
  painter.setFont(font());
  painter.setPen(digit == 1 ? kGreyName : kName);
  painter.drawText(top, Qt::AlignBottom | Qt::AlignLeft, painter.fontMetrics().elidedText(name, Qt::ElideMiddle, top.width()));
  // The printer and the time, smaller than the name; a long printer name
  // gives way in its middle, so that the time stays whole.
  QFont second = font();
  if (second.pixelSize() > 0) second.setPixelSize(std::max(kSmallestSecondText, second.pixelSize() * 3 / 4));
  else second.setPointSizeF(second.pointSizeF() * 3 / 4);
  painter.setFont(second);
  painter.setPen(kSecondText);
  const QRect line = bottom.adjusted(0, 2, 0, 0);
  const QString when = painter.fontMetrics().elidedText(item->text(2), Qt::ElideMiddle, line.width());
  painter.drawText(line, Qt::AlignTop | Qt::AlignLeft, when);
  // A failed job's reason takes what the line has left, cut in its middle
  // so that its end (the cause, "Read-only file system.") stays; the
  // tooltip holds it whole.
  const QString reason = item->data(1, kReasonRole).toString();
  const int gap = painter.fontMetrics().horizontalAdvance(QStringLiteral("    "));
  const QRect rest = line.adjusted(painter.fontMetrics().horizontalAdvance(when) + gap, 0, 0, 0);
  if (reason.isEmpty() || rest.width() <= gap) return;
  painter.setPen(kReasonText);
  painter.drawText(rest, Qt::AlignTop | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(reason, Qt::ElideMiddle, rest.width()));
}
