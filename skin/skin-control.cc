#include "skin-control.h"

// Writes the object and accessible names that identify controls, so 1052 becomes "ctl1052", and
// gathers one icon from its files of several sizes.
void ISkinControl::setControlId(QWidget& control, int id) {
  control.setObjectName(QStringLiteral("ctl%1").arg(id));
}

void ISkinControl::setControlText(QWidget& control, const QString& text) {
  control.setAccessibleName(text);
}

QIcon ISkinControl::programIcon(int id) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/art/icons/ICON_%1-%2.png").arg(id).arg(size), QSize(size, size));
  return icon;
}
