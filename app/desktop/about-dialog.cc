/*
 * Shows a small fixed-size window: the constructor places the texts and the button as child
 * widgets by hand, and paintEvent draws the picture straight onto the window behind them. No
 * layout is involved, so a longer text or a larger font does not move anything else.
 */
#include "about-dialog.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Design units of the window and its parts.
constexpr int kWidth = 320;
constexpr int kHeight = 130;
// Ends at x = 50 + 48 = 98, which keeps it clear of the texts starting at 120.
const QRect kPicture(50, 24, 48, 48);

QLabel* addText(QWidget* parent, int id, const QString& text, const QRect& place, int points, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("ctl%1").arg(id));
  label->setAccessibleName(text);
  QFont font = label->font();
  font.setPointSize(points);
  font.setBold(bold);
  label->setFont(font);
  label->setGeometry(place);
  return label;
}

}  // namespace

QString HXAboutSoftwareDialog::versionLine() {
  return QStringLiteral("Version ") + QStringLiteral(HALCYRA_VERSION);
}

HXAboutSoftwareDialog::HXAboutSoftwareDialog(QWidget* parent) : CSkinDialog(parent) {
  setObjectName(QStringLiteral("ctl170"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(kWidth, kHeight);
  picture_.load(QStringLiteral("DEFAULT"));
  addText(this, 1052, QStringLiteral("Halcyra"), QRect(120, 26, 180, 24), 13, true);
  addText(this, 1053, versionLine(), QRect(120, 52, 180, 20), 9, false);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ctl1"));
  ok->setAccessibleName(QStringLiteral("OK"));
  // Measured from the bottom right corner: x = 320 - 100 = 220 and y = 130 - 40 = 90, leaving 20
  // units free at the right and 14 below.
  ok->setGeometry(kWidth - 100, kHeight - 40, 80, 26);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void HXAboutSoftwareDialog::paintEvent(QPaintEvent* event) {
  // Comes first, so that whatever the base class paints lies under the picture.
  CSkinDialog::paintEvent(event);
  QPainter painter(this);
  picture_.draw(painter, kPicture);
}
