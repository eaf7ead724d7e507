/*
 * Keeps a control's id and text in Qt properties: 128 becomes "ctl128".
 */
#include "skin-control.h"

void ISkinControl::setControlId(QWidget& control, int id) {
  control.setObjectName(QStringLiteral("ctl%1").arg(id));
}

void ISkinControl::setControlText(QWidget& control, const QString& text) {
  control.setAccessibleName(text);
}
