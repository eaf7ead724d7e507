// The main window's controls: where they sit, what they show, the painted
// pictures and frames, the clickable areas, and the two pages.
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/desktop/links.h"
#include "app/desktop/vertical-skin-list-ctrl.h"
#include "desktop-open.h"
#include "halcyra-dlg.h"
#include "printer-list.h"
#include "skin/fit-label.h"
#include "skin/picture-ex.h"
#include "skin/png-button.h"
#include "skin/skin-control.h"

namespace {

// The maker's address as the window shows it under the maker's name: a web
// address without its scheme, or, for a page of the manual, what it is.
QString makerAddressText() {
  const QUrl url(QStringLiteral(HALCYRA_MAKER_URL));
  if (url.scheme().isEmpty()) return QStringLiteral("User manual");
  return url.host() + (url.path().length() > 1 ? url.path() : QString());
}

const QColor kFrame(209, 209, 209);
const QColor kLinkColor(0, 0, 204);
const QColor kCaptionColor(0x44, 0x50, 0x5C);
// The left edge of the lists' frame, in design units.
constexpr int kListLeft = 199;
// How soon after a minimised start the window manager maps the window.
constexpr qint64 kMinimiseAfterStartMs = 1500;
constexpr int kSmallestPixelSize = 10;

// Rectangles in design units, given by their corners.
QRect area(int x1, int y1, int x2, int y2) { return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)); }

const QRect kMakerArea = area(10, 490, 185, 526);
const QRect kContactArea = area(20, 420, 300, 442);
const QRect kVendorArea = area(400, 420, 700, 456);

// A picture drawn over the list (the first run's "looking for printers").
class PictureArea : public QWidget {
 public:
  PictureArea(const QString& name, QWidget* parent) : QWidget(parent) {
    picture_.load(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    picture_.draw(painter, rect());
  }

 private:
  CImageEx picture_;
};

// What the fonts of this desktop would otherwise spoil: the settings
// button's caption dark on its white picture; the help line in a font small
// enough to end before the list (which would cover the rest); the failure
// page's explanation from its top, so that its last line ends above the
// button below it.
void fitTextsToLayout(CPngButton* advanced, QLabel* help, QLabel* explanation, const QString& face) {
  advanced->setTextColor(kCaptionColor);
  QFont advancedFont(face);
  advancedFont.setPixelSize(13);
  advanced->setFont(advancedFont);

  const int room = kListLeft - help->x() - 2;
  QFont helpFont = help->font();
  while (helpFont.pixelSize() > kSmallestPixelSize && QFontMetrics(helpFont).horizontalAdvance(help->text()) > room)
    helpFont.setPixelSize(helpFont.pixelSize() - 1);
  help->setFont(helpFont);
  help->setWordWrap(false);
  help->resize(room, help->height());

  explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

CPngButton* imageButton(int id, const QString& picture, const QString& name, const QRect& rect, QWidget* parent) {
  auto* button = new CPngButton(id, parent);
  button->setPicture(picture);
  button->setGeometry(rect);
  button->setAccessibleName(name);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

QLabel* CHalcyraDlg::addLabel(int id, const QString& text, const QRect& rect, bool oneLine) {
  QLabel* label = oneLine ? new CFitLabel(this) : new QLabel(this);
  ISkinControl::setControlId(*label, id);
  label->setGeometry(rect);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setWordWrap(!oneLine);
  QFont font(fontFace_);
  font.setPixelSize(13);
  label->setFont(font);
  setControlText(label, text);
  labels_[id] = label;
  return label;
}

void CHalcyraDlg::setControlText(QLabel* label, const QString& text) {
  label->setText(text);
  ISkinControl::setControlText(*label, text);
  update(label->geometry());
}

void CHalcyraDlg::createControls() {
  QLabel* name = addLabel(1023, QStringLiteral("Halcyra"), area(20, 175, 185, 205));
  QFont title(fontFace_);
  title.setPointSize(15);
  title.setBold(true);
  name->setFont(title);
  name->setAlignment(Qt::AlignCenter);
  // The status and the activity line end before the list, which would
  // cover them; a text longer than that is drawn smaller, or elided.
  addLabel(1029, QString(), area(70, 230, kListLeft - 2, 250), true);
  addLabel(1051, QString(), area(40, 270, kListLeft - 2, 290), true);
  QLabel* help = addLabel(1069, QString::fromUtf8("\xF0\x9F\x99\x8B Need help? Contact us now."), kContactArea);
  help->setCursor(Qt::PointingHandCursor);
  QLabel* maker = addLabel(1032, QStringLiteral(HALCYRA_MAKER_NAME "\n") + makerAddressText(), area(45, 490, 195, 526));
  QFont small(fontFace_);
  small.setPointSize(8);
  maker->setFont(small);
  addLabel(1053, QString(), area(20, 450, 185, 470));

  hostOn_ = imageButton(1024, QStringLiteral("HOSTON"), QStringLiteral("Turn the server off"),
                        area(5, 300, 185, 335), this);
  hostOff_ = imageButton(1025, QStringLiteral("HOSTOFF"), QStringLiteral("Turn the server on"),
                         area(5, 300, 185, 335), this);
  hostOff_->hide();
  connect(hostOn_, &CPngButton::clicked, this, &CHalcyraDlg::stopServer);
  connect(hostOff_, &CPngButton::clicked, this, &CHalcyraDlg::startServer);
  activity_ = new CPictureEx(1052, this);
  activity_->load(QStringLiteral("1052"));
  activity_->setGeometry(area(20, 272, 40, 292));
  activity_->hide();
  advanced_ = imageButton(1064, QStringLiteral("ADVANCED"), QStringLiteral("Advanced"), area(20, 360, 180, 385), this);
  advanced_->setCaption(QStringLiteral("Advanced"));
  connect(advanced_, &CPngButton::clicked, this, &CHalcyraDlg::showSettings);
  windowMenu_ = imageButton(1041, QStringLiteral("WINDOWMENU"), QStringLiteral("Menu"), area(20, 390, 180, 415), this);
  windowMenu_->setCaption(QStringLiteral("Menu"));
  windowMenu_->hide();
  // Queued, like the tray's menu: the menu's own event loop does not run
  // inside the button's mouse handler.
  connect(windowMenu_, &CPngButton::clicked, this, &CHalcyraDlg::showWindowMenu, Qt::QueuedConnection);
  printerPage_ = imageButton(1028, QStringLiteral("PRINTERPNG"), QStringLiteral("Printers"),
                             area(370, 20, 545, 43), this);
  jobPage_ = imageButton(1027, QStringLiteral("PRINTERJOBPNG"), QStringLiteral("Print Jobs"),
                         area(370, 20, 545, 43), this);
  jobPage_->hide();
  connect(printerPage_, &CPngButton::clicked, this, &CHalcyraDlg::showJobPage);
  connect(jobPage_, &CPngButton::clicked, this, &CHalcyraDlg::showPrinterPage);

  printerList_ = new CPrinterListCtrl(fontFace_, this);
  printerList_->setGeometry(area(200, 50, 720, 440));
  jobList_ = new VerticalCSkinListCtrl(1008, this);
  jobList_->setGeometry(area(200, 50, 720, 469));
  QFont listFont(fontFace_);
  listFont.setPixelSize(19);
  jobList_->setFont(listFont);
  jobList_->hide();
  addPrinter_ = imageButton(32790, QStringLiteral("ADDPRINTER"), QStringLiteral("Add Printer"),
                            area(199, 440, 263, 470), this);
  removePrinter_ = imageButton(1010, QStringLiteral("DELETEPRINTER"), QStringLiteral("Remove Printer"),
                               area(262, 440, 310, 470), this);
  busy_ = new CPictureEx(1054, this);
  busy_->load(QStringLiteral("180"));
  busy_->setGeometry(area(460, 170, 495, 205));
  busy_->hide();
  loadingPicture_ = new PictureArea(QStringLiteral("LOADINGPIC"), this);
  loadingPicture_->setGeometry(378, 215, 160, 50);
  loadingPicture_->hide();
  maker_ = imageButton(1050, QStringLiteral("BEEICON"), QStringLiteral(HALCYRA_MAKER_NAME), area(9, 495, 41, 519),
                       this);
  connect(maker_, &CPngButton::clicked, this, [] { desktopOpener().openLink(QStringLiteral(HALCYRA_MAKER_URL)); });

  // The DNS-SD failure page's controls, hidden until it is shown.
  installButton_ = new QPushButton(QStringLiteral("Install Avahi"), this);
  ISkinControl::setControlId(*installButton_, 1035);
  ISkinControl::setControlText(*installButton_, installButton_->text());
  installButton_->setGeometry(area(420, 250, 520, 274));
  installButton_->hide();
  connect(installButton_, &QPushButton::clicked, this, &CHalcyraDlg::installDnssdService);
  addLabel(1037, QStringLiteral("Avahi Error!"), area(270, 182, 670, 257))->hide();
  command_ = new QLineEdit(this);
  ISkinControl::setControlId(*command_, 1038);
  command_->setReadOnly(true);
  command_->setFont(labels_.at(1037)->font());
  command_->setGeometry(area(270, 290, 596, 314));
  command_->hide();
  copyCommand_ = new QPushButton(QStringLiteral("Copy"), this);
  ISkinControl::setControlId(*copyCommand_, 1039);
  ISkinControl::setControlText(*copyCommand_, copyCommand_->text());
  copyCommand_->setGeometry(area(600, 290, 670, 314));
  copyCommand_->setAutoDefault(false);
  copyCommand_->hide();
  connect(copyCommand_, &QPushButton::clicked, this, &CHalcyraDlg::copyCommand);
  QLabel* link = addLabel(1063, QString(), kVendorArea);
  link->setStyleSheet(QStringLiteral("color: rgb(0, 0, 204);"));
  link->hide();
  downloadButton_ = new QPushButton(QStringLiteral("Download"), this);
  ISkinControl::setControlId(*downloadButton_, 1036);
  ISkinControl::setControlText(*downloadButton_, downloadButton_->text());
  downloadButton_->hide();

  setMouseTracking(true);
  picture_.load(QStringLiteral("DEFAULT"));
  indicatorOn_.load(QStringLiteral("PNG_ON"));
  indicatorOff_.load(QStringLiteral("PNG_OFF"));
  dnssdPicture_.load(QStringLiteral("BONJOURPIC"));
  fitTextsToLayout(advanced_, labels_.at(1069), labels_.at(1037), fontFace_);
  windowMenu_->setTextColor(kCaptionColor);
  windowMenu_->setFont(advanced_->font());
}

void CHalcyraDlg::setStatusText(const QString& text) {
  setControlText(labels_.at(1029), text);
  emit statusTextChanged(text);
}

void CHalcyraDlg::setActivity(const QString& text, bool animate) {
  setControlText(labels_.at(1051), text);
  emit activityChanged(text);
  activity_->setVisible(animate);
  if (animate) activity_->start();
  else activity_->stop();
}

void CHalcyraDlg::setStatusIndicator(int value) {
  statusIndicator_ = value;
  update(45, 220, 24, 24);
}

// The two page selectors stand in one place, one shown at a time.  A
// selector pressed from the keyboard hands its focus to the one shown in
// its place: otherwise the focus would move on to the next control (the
// maker's link), where the next Space would press it.
void CHalcyraDlg::showJobPage() {
  const bool selectorFocused = printerPage_->hasFocus();
  jobPage_->show();
  if (selectorFocused) jobPage_->setFocus(Qt::TabFocusReason);
  printerPage_->hide();
  jobList_->show();
  printerList_->hide();
  addPrinter_->hide();
  removePrinter_->hide();
}

void CHalcyraDlg::showPrinterPage() {
  const bool selectorFocused = jobPage_->hasFocus();
  printerPage_->show();
  if (selectorFocused) printerPage_->setFocus(Qt::TabFocusReason);
  jobPage_->hide();
  jobList_->hide();
  printerList_->show();
  addPrinter_->show();
  removePrinter_->show();
}

void CHalcyraDlg::paintEvent(QPaintEvent*) {
  if (minimiseWhenPainted_) {
    // Painted means mapped: the window manager now takes the request.  A
    // first paint long after the start is the user bringing back a window
    // that stayed minimised: it stays shown.
    minimiseWhenPainted_ = false;
    if (minimiseAsked_.elapsed() < kMinimiseAfterStartMs) {
      QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        showMinimized();
      });
    }
  }
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColor());
  picture_.draw(painter, 32, 40, 128, 128);
  if (statusIndicator_ == 1) indicatorOn_.draw(painter, 45, 220, 24, 24);
  else if (statusIndicator_ == 2) indicatorOff_.draw(painter, 45, 220, 24, 24);
  if (dnssdFailed_) {
    dnssdPicture_.draw(painter, 420, 80, 90, 90);
    return;
  }
  // The frames' lines lie inside their areas (a QRect's outline would
  // stand one pixel right of and below it, apart from the lists).
  painter.setPen(kFrame);
  painter.drawRect(area(199, 49, 721, 470).adjusted(0, 0, -1, -1));
  painter.drawRect(area(199, 440, 721, 470).adjusted(0, 0, -1, -1));
}

// The link of the clickable area at `point`, or none.
QString CHalcyraDlg::linkAt(const QPoint& point) const {
  if (kMakerArea.contains(point)) return QStringLiteral(HALCYRA_MAKER_URL);
  if (kContactArea.contains(point)) return QStringLiteral(HALCYRA_CONTACT_URL);
  if (dnssdFailed_ && kVendorArea.contains(point)) return QStringLiteral(HALCYRA_DNSSD_VENDOR_URL);
  return {};
}

void CHalcyraDlg::mousePressEvent(QMouseEvent* event) {
  const QString link = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QString();
  if (link.isEmpty()) {
    CSkinDialog::mousePressEvent(event);
    return;
  }
  desktopOpener().openLink(link);
}

void CHalcyraDlg::mouseMoveEvent(QMouseEvent* event) {
  if (linkAt(event->position().toPoint()).isEmpty()) unsetCursor();
  else setCursor(Qt::PointingHandCursor);
  CSkinDialog::mouseMoveEvent(event);
}
