/*
 * Asks for a new name in one edit field and hands it back through name(). Okay runs onOkay, which
 * either warns and leaves the dialog open or stores the text and accepts; Cancel goes straight to
 * reject and leaves name_ empty. As an empty name can also be accepted, the caller has to tell the
 * two apart by the dialog's result.
 */
#include "input-name-dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "prompts.h"
#include "skin/skin-control.h"

namespace {

QPushButton* button(QWidget* parent, int id, const QString& text, const QRect& rect) {
  auto* made = new QPushButton(text, parent);
  ISkinControl::setControlId(*made, id);
  ISkinControl::setControlText(*made, text);
  made->setGeometry(rect);
  return made;
}

}  // namespace

HXInputNameDialog::HXInputNameDialog(const QString& currentName, QWidget* parent) : QDialog(parent) {
  ISkinControl::setControlId(*this, kId);
  setWindowTitle(QStringLiteral("Rename"));
  setFixedSize(320, 130);
  auto* text = new QLabel(QStringLiteral("Please enter the new name:"), this);
  ISkinControl::setControlText(*text, text->text());
  text->setGeometry(16, 14, 288, 20);
  edit_ = new QLineEdit(currentName, this);
  ISkinControl::setControlId(*edit_, kEditId);
  edit_->setGeometry(16, 40, 288, 26);
  // With the old name selected, the first key typed replaces it.
  edit_->selectAll();
  QPushButton* okay = button(this, kOkayId, QStringLiteral("Okay"), QRect(124, 84, 86, 28));
  QPushButton* cancel = button(this, kCancelId, QStringLiteral("Cancel"), QRect(218, 84, 86, 28));
  okay->setDefault(true);
  connect(okay, &QPushButton::clicked, this, &HXInputNameDialog::onOkay);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  edit_->setFocus();
}

void HXInputNameDialog::onOkay() {
  const QString text = edit_->text();
  if (text.contains(QLatin1Char('@'))) {
    desktopPrompts().message(this, QMessageBox::Warning, QStringLiteral("ERROR"),
                             QStringLiteral("The printer's name can't contain the character '@'."));
    return;
  }
  // Stored before accept(), so name() is already right when the accepted signal goes out.
  name_ = text;
  accept();
}
