/*
 * Draws a popup menu entirely by hand while leaving layout, input and the modal loop to QMenu.
 * Adding an item creates an ordinary action and files its picture under that action's pointer;
 * painting walks the same actions, asks QMenu for each one's rectangle and looks the picture up
 * again. The stripe's width is shared as well: it sets the left content margin that moves the
 * items over and bounds what is drawn in each row.
 */
#include "skin-menu.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kHighlight(0xDC, 0xEB, 0xF4);
const QColor kText(0x44, 0x50, 0x5C);
const QColor kDisabledText(180, 180, 180);
const QColor kSeparator(209, 209, 209);
const QColor kFrame(209, 209, 209);
constexpr int kGap = 8;

}  // namespace

CSkinMenu::CSkinMenu(QWidget* parent) : QMenu(parent) {
  setStyleSheet(QStringLiteral("QMenu { background: white; }"));
}

QAction* CSkinMenu::addItem(int id, const QString& text, const QString& picture,
                            CSkinMenu* subMenu, int pictureSize) {
  // For a sub-menu this is the sub-menu's own menuAction(), so naming it here names the entry that
  // opens it.
  QAction* action = subMenu ? addMenu(subMenu) : addAction(text);
  action->setText(text);
  if (subMenu) subMenu->setTitle(text);
  if (id >= 0) action->setObjectName(QStringLiteral("ctl%1").arg(id));
  if (!picture.isEmpty()) {
    auto image = std::make_unique<CImageEx>();
    if (image->load(picture)) {
      // A blank icon of the picture's size makes the menu leave room for it.
      QPixmap room(pictureSize, pictureSize);
      room.fill(Qt::transparent);
      action->setIcon(QIcon(room));
      pictures_[action] = std::move(image);
    }
  }
  return action;
}

void CSkinMenu::addSeparatorItem() {
  addSeparator();
}

// A picture that fails to load gives width 0, which removes the margin as well as the stripe.
bool CSkinMenu::setLeftStripe(const QString& picture, int width) {
  const bool ok = stripe_.load(picture);
  stripeWidth_ = ok ? width : 0;
  setContentsMargins(stripeWidth_, 0, 0, 0);
  update();
  return ok;
}

// Searches this menu's own actions, not those inside sub-menus; items added with a negative id
// have no name to match.
QAction* CSkinMenu::item(int id) const {
  const QString name = QStringLiteral("ctl%1").arg(id);
  for (QAction* action : actions()) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// Blocks until the menu closes; null when it is dismissed without a choice.
QAction* CSkinMenu::openAt(const QPoint& screenPosition) {
  return exec(screenPosition);
}

void CSkinMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (stripeWidth_ > 0) stripe_.draw(painter, QRect(0, 0, stripeWidth_, height()));
  for (QAction* action : actions()) {
    if (action->isVisible()) drawItem(painter, action);
  }
  // Drawn last so that a highlighted row cannot cover the border.
  painter.setPen(kFrame);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CSkinMenu::drawItem(QPainter& painter, QAction* action) const {
  QRect place = actionGeometry(action);
  place.setLeft(std::max(place.left(), stripeWidth_));
  if (action->isSeparator()) {
    painter.setPen(kSeparator);
    const int y = place.center().y();
    painter.drawLine(place.left() + kGap, y, place.right() - kGap, y);
    return;
  }
  if (action == activeAction() && action->isEnabled()) painter.fillRect(place, kHighlight);
  int x = place.left() + kGap;
  auto picture = pictures_.find(action);
  if (picture != pictures_.end()) {
    // The blank icon set in addItem() gives back the picture's size here.
    const QSize size = action->icon().availableSizes().value(0, QSize(16, 16));
    // The +1 offsets center() rounding down: in a row 24 high from 0, a 16-pixel picture starts at
    // 11 - 8 + 1 = 4, leaving 4 above and below.
    picture->second->draw(painter, QRect(x, place.center().y() - size.height() / 2 + 1,
                                         size.width(), size.height()));
    x += size.width() + kGap;
  } else {
    // Keeps text in line with items that have 16-pixel pictures.
    x += 16 + kGap;
  }
  painter.setPen(action->isEnabled() ? kText : kDisabledText);
  painter.setFont(font());
  painter.drawText(QRect(x, place.top(), place.right() - x - 16, place.height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, action->text());
  if (action->menu()) {
    // The arrow of a sub-menu.
    const int cx = place.right() - 10;
    const int cy = place.center().y();
    QPainterPath arrow;
    arrow.moveTo(cx - 2, cy - 4);
    arrow.lineTo(cx + 2, cy);
    arrow.lineTo(cx - 2, cy + 4);
    // Without save and restore, antialiasing would carry over to the rows and frame drawn next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kText, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
    painter.restore();
  }
}
