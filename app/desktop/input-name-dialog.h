// The rename dialog: "Please input the new name:" above edit field 1031,
// filled with the current name, and "Okay" and "Cancel".  Okay refuses a
// name with '@' (the dialog stays open); any other text, an empty one
// included, closes it with that name.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class HXInputNameDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kId = 164;
  static constexpr int kEditId = 1031;
  static constexpr int kOkayId = 1;    // the dialog's OK and Cancel
  static constexpr int kCancelId = 2;

  HXInputNameDialog(const QString& currentName, QWidget* parent = nullptr);

  // The name given (after Okay).
  QString name() const { return name_; }
  QLineEdit* edit() const { return edit_; }

  // Okay: checks the text and closes with it, or says why not.
  void onOkay();

 private:
  QLineEdit* edit_ = nullptr;
  QString name_;
};
