#pragma once

#include "skin/skin-list-ctrl.h"

// The job list: a skinned list whose rows show, at the left, the job's
// outcome picture beside its document type icon, and to the right the
// document's name above the printer and time.  Columns: "Icon", "Name",
// "printName" and "printid", the last two not shown:
//   0: "1" succeeded / "0" failed;  1: file name + "1" grey / "0" black;
//   2: "printer    time" (drawn under the name);  3: the record's key.
// Only "1" in column 0 shows the success tick.  A failed job's reason
// (column 1's kReasonRole) follows the printer and time, cut to the line.
class VerticalCSkinListCtrl : public CSkinListCtrl {
  Q_OBJECT

 public:
  static constexpr int kReasonRole = Qt::UserRole + 1;

  explicit VerticalCSkinListCtrl(int id, QWidget* parent = nullptr);

  bool setStatusPictures(const QString& success, const QString& failure);
  // The printer and time drawn under the name, then the outcome ("Completed.",
  // or "Failed: " and why, with where the document was kept).
  QString rowDescription(int row) const override;

 protected:
  void drawCell(QPainter& painter, const QRect& cell, int row, int column) const override;

 private:
  CImageEx success_;
  CImageEx failure_;
};
