/*
 * Lists the host's printers, each row with a kind icon, a check box and a name drawn above its
 * state. The second column's text packs two things, the printer's name and one state digit;
 * nameText writes it, and drawCell, stateText and printerName take it apart again. Whether a
 * printer is shared is kept in the row's check box instead, and an unchecked row shows as not
 * shared whatever its digit says. fillFrom rebuilds the rows from the host.
 */
#include "printer-list.h"

#include <QPainter>

#include "host/printer-host.h"

namespace {

const QColor kNameColor(0x44, 0x50, 0x5C);
const QColor kStateColor(106, 96, 88);
const QColor kNotSharedColor(100, 100, 100);
const QString kNotShared = QStringLiteral("Not shared");
const QString kNotSharedPicture = QStringLiteral("STATUS_GREY");
constexpr int kStatePictureSize = 12;

}  // namespace

CPrinterListCtrl::CPrinterListCtrl(const QString& fontFace, QWidget* parent) : CSkinListCtrl(kId, parent) {
  QFont bold(fontFace);
  bold.setPixelSize(19);
  bold.setBold(true);
  setFont(bold);
  stateFont_ = QFont(fontFace);
  stateFont_.setPixelSize(14);
  setColumnCount(2);
  setColumnWidth(0, 90);
  setColumnWidth(1, 430);
  setRowHeight(50);
  setHoverPicture(QStringLiteral("BG_HOVER"));
  setSelectionPicture(QStringLiteral("BG_SELECTED"));
  setCheckBoxPictures(QStringLiteral("CHECKED"), QStringLiteral("UNCHECKED"));
  setKindIcon(WindowsPrinter, QStringLiteral("PNG_PRINTER_PRINTER"));
  setKindIcon(OpenOnPc, QStringLiteral("PNG_PREVIEW"));
  setKindIcon(SaveInFolder, QStringLiteral("PNG_FINDER"));
  setKindIcon(OpenWithApp, QStringLiteral("PNG_APPS"));
  // drawCell looks these up with at(), which throws for a name not loaded, so a picture added to
  // statePicture has to be added here too. State 2 stands for the default case.
  for (const QString& name : {statePicture(0), statePicture(1), statePicture(2), kNotSharedPicture}) {
    auto picture = std::make_unique<CImageEx>();
    picture->load(name);
    statePictures_[name] = std::move(picture);
  }
  setStyleSheet(QStringLiteral("background: white;"));
  setEmptyHint(QStringLiteral("No printers are shared yet. Add one with the + button below."));
}

QString CPrinterListCtrl::stateWord(int state) {
  switch (state) {
    case 0: return QStringLiteral("Idle");
    case 1: return QStringLiteral("Printing");
    default: return QStringLiteral("offline");
  }
}

QString CPrinterListCtrl::statePicture(int state) {
  switch (state) {
    case 0: return QStringLiteral("STATUS_GREEN");
    case 1: return QStringLiteral("STATUS_YELLOW");
    default: return QStringLiteral("STATUS_RED");
  }
}

QString CPrinterListCtrl::stateWord(int state, bool shared) {
  return shared ? stateWord(state) : kNotShared;
}

QString CPrinterListCtrl::statePicture(int state, bool shared) {
  return shared ? statePicture(state) : kNotSharedPicture;
}

QString CPrinterListCtrl::stateText(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return {};
  return stateWord(splitStateDigit(item->text(1)).second, isChecked(row));
}

// Gives "Office1" for "Office" in state 1 and "Office2" for state 12. A second digit would stay
// behind in the name when printerName cuts off the last character.
QString CPrinterListCtrl::nameText(const PrinterInfo& info) {
  // One digit: a state beyond 9 (or below 0) is offline, as 2 is.
  const int digit = info.state >= 0 && info.state <= 9 ? info.state : 2;
  return QString::fromStdString(info.name) + QString::number(digit);
}

void CPrinterListCtrl::appendPrinter(const PrinterInfo& info, int kind) {
  const int row = insertRow({QString(), nameText(info)}, kind);
  setChecked(row, info.isEnabled != 0);
}

void CPrinterListCtrl::fillFrom(const HXPrinterHost& host) {
  clear();
  for (const PrinterInfo& info : host.printerInfos()) {
    // An unnamed entry would show as a bare state, with an empty printerName.
    if (info.name.empty()) continue;
    appendPrinter(info, host.printerKindOf(info.name));
  }
  viewport()->update();
}

QString CPrinterListCtrl::printerName(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item ? item->text(1).chopped(1) : QString();
}

void CPrinterListCtrl::drawCell(QPainter& painter, const QRect& cell, int row, int column) const {
  if (column != 1) {
    CSkinListCtrl::drawCell(painter, cell, row, column);
    return;
  }
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  const auto [name, state] = splitStateDigit(item->text(1));
  // A cell of 430 by 50 gives an area 420 wide, split into 25 above and 25 below; an odd height
  // leaves the extra pixel to the lower half. QRect's bottom() is the last line inside, hence the
  // + 1 below.
  const QRect place = cell.adjusted(4, 0, -6, 0);
  const QRect top(place.left(), place.top(), place.width(), place.height() / 2);
  const QRect bottom(place.left(), top.bottom() + 1, place.width(), place.height() - top.height());
  painter.setFont(font());
  painter.setPen(kNameColor);
  painter.drawText(top.adjusted(0, 0, 0, -1), Qt::AlignBottom | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(name, Qt::ElideRight, top.width()));
  const bool shared = isChecked(row);
  const QRect mark(bottom.left(), bottom.top() + 4, kStatePictureSize, kStatePictureSize);
  statePictures_.at(statePicture(state, shared))->draw(painter, mark);
  // The font is set before fontMetrics() is asked, which measures with the painter's current font;
  // otherwise the state would be shortened by the widths of the larger name font.
  painter.setFont(stateFont_);
  painter.setPen(shared ? kStateColor : kNotSharedColor);
  const QRect word(mark.right() + 6, bottom.top(), bottom.width() - kStatePictureSize - 6, bottom.height());
  painter.drawText(word, Qt::AlignTop | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(stateWord(state, shared), Qt::ElideRight, word.width()));
}
