// The printer list of the main window (control 1022): one row per
// published printer, its kind's icon and check box in the first column,
// its name with the state below ("Idle", "Printing", "offline") beside a
// status picture in the second; a printer whose box is unticked is not
// shared whatever its state, and says so in grey beside a grey dot.
#pragma once

#include <QFont>
#include <map>
#include <vector>

#include "host/printer-records.h"
#include "skin/skin-list-ctrl.h"

class HXPrinterHost;

class CPrinterListCtrl : public CSkinListCtrl {
  Q_OBJECT

 public:
  static constexpr int kId = 1022;

  explicit CPrinterListCtrl(const QString& fontFace, QWidget* parent = nullptr);

  // The word and the picture of a printer's state: 0 idle, 1 printing,
  // anything else offline.
  static QString stateWord(int state);
  static QString statePicture(int state);
  // What a row shows below the name: its state's word, or "Not shared"
  // (picture "STATUS_GREY") for a printer whose box is unticked.
  static QString stateWord(int state, bool shared);
  static QString statePicture(int state, bool shared);
  QString stateText(int row) const;
  // The second column's text: the name followed by the state digit.
  static QString nameText(const PrinterInfo& info);

  // Appends a row for a printer of kind `kind`.
  void appendPrinter(const PrinterInfo& info, int kind);
  // Replaces every row with the host's printers (those with a name).
  void fillFrom(const HXPrinterHost& host);
  // The printer name of a row (its second column without the state digit).
  QString printerName(int row) const;
  // The state drawn under the name ("Idle", "Not shared").
  QString rowDescription(int row) const override { return stateText(row); }

 protected:
  void drawCell(QPainter& painter, const QRect& cell, int row, int column) const override;

 private:
  QFont stateFont_;
  std::map<QString, std::unique_ptr<CImageEx>> statePictures_;
};
