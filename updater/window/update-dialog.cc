#include "updater/window/update-dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <mutex>
#include <set>

#include "base/update-source.h"
#include "diagnostics/diagnostics.h"
#include "skin/picture-ex.h"
#include "skin/skin-control.h"
#include "updater/http-client.h"
#include "updater/update-info.h"
#include "updater/window/update-observer.h"
#include "updater/window/update-setup-link.h"

namespace {

const QColor kBackground(240, 240, 240);
const QColor kTextColor(102, 92, 92);
const QColor kLinkColor(0, 0, 255);
const QRect kLeftPicture(0, 0, 152, 292);
const QRect kPagePicture(200, 80, 280, 60);
// The page area right of the left picture, filled before a page's picture.
const QRect kPageArea(152, 0, CHalcyra_UpdateDlg::kWidth - 152, CHalcyra_UpdateDlg::kHeight);
constexpr const char* kVersionPlaceholder = "0.0.0.0";

// A rectangle given by its corners, as the window's layout lists them.
QRect corners(int x1, int y1, int x2, int y2) {
  return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
}

QRect drawnRect(CHalcyra_UpdateDlg::Drawn area) {
  switch (area) {
    case CHalcyra_UpdateDlg::Drawn::Percent: return corners(260, 40, 300, 60);
    case CHalcyra_UpdateDlg::Drawn::Downloaded: return corners(360, 40, 420, 60);
    case CHalcyra_UpdateDlg::Drawn::Total: return corners(420, 40, 500, 60);
    case CHalcyra_UpdateDlg::Drawn::Speed: return corners(160, 140, 400, 180);
    case CHalcyra_UpdateDlg::Drawn::Remaining: return corners(160, 200, 400, 220);
  }
  return QRect();
}

// The controls each page shows; the others are hidden.
const std::set<int>& visibleOn(int page) {
  static const std::map<int, std::set<int>> pages = {
      {CHalcyra_UpdateDlg::kChecking, {1001, 1002, 1021, 2}},
      {CHalcyra_UpdateDlg::kRelease, {1009, 1003, 1006, 1007, 1000, 1020, 2}},
      {CHalcyra_UpdateDlg::kNoRelease, {1021, 2}},
      {CHalcyra_UpdateDlg::kDownloading, {1010, 1011, 1014, 1016, 1018, 1020, 2}},
      {CHalcyra_UpdateDlg::kCompleted, {1010, 1011, 1018, 1019, 1020, 2}},
      {CHalcyra_UpdateDlg::kFailed, {1010, 1021, 1020, 2}},
      {CHalcyra_UpdateDlg::kAutoRelease, {1009, 1003, 1006, 1007, 1000, 1020, 2}},
  };
  static const std::set<int> none;
  auto found = pages.find(page);
  return found == pages.end() ? none : found->second;
}

// The button Enter presses on each page: the step the page offers ("Try
// again" on a failure page that offers it).
int defaultButtonOn(int page, bool retry) {
  switch (page) {
    case CHalcyra_UpdateDlg::kRelease:
    case CHalcyra_UpdateDlg::kAutoRelease: return 1000;
    case CHalcyra_UpdateDlg::kCompleted: return 1019;
    case CHalcyra_UpdateDlg::kNoRelease:
    case CHalcyra_UpdateDlg::kFailed: return retry ? 1022 : 2;
    default: return 2;
  }
}

// Pages where the work has ended: their button 2 closes rather than cancels.
bool finishedPage(int page) {
  return page == CHalcyra_UpdateDlg::kNoRelease || page == CHalcyra_UpdateDlg::kCompleted ||
         page == CHalcyra_UpdateDlg::kFailed;
}

// The window that another start of the updater brings to the front.
std::mutex openWindowLock;
CHalcyra_UpdateDlg* openWindow = nullptr;

}  // namespace

CHalcyra_UpdateDlg::CHalcyra_UpdateDlg(const UpdaterArguments& args, CAutoUpdater& engine, int status,
                                       QWidget* parent)
    : CSkinDialog(parent), args_(args), engine_(engine), observer_(std::make_unique<Observer>(*this)),
      status_(status) {
  setObjectName(QStringLiteral("ctl102"));
  setBackgroundColor(kBackground);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QString::fromStdString(args_.productName) + QStringLiteral(" - Renovo"));
  setWindowIcon(ISkinControl::programIcon());
  leftPicture_.load(QStringLiteral("LEFTMAINPIC"));
  noRelease_.load(QStringLiteral("NORELEASE"));
  errorPicture_.load(QStringLiteral("ERRORPIC"));
  resetBuffer();
  createControls();
  waitClock_.setInterval(1000);
  connect(&waitClock_, &QTimer::timeout, this, &CHalcyra_UpdateDlg::showWaiting);
  engine_.setObserver(observer_.get());
  {
    std::lock_guard<std::mutex> hold(openWindowLock);
    openWindow = this;
  }
  if (args_.mode != 0 && !release_address_configured(args_.baseAddress)) {
    log_printf(M_INF, "No release folder: updates come from the package manager\n");
    showOutcome(kNoRelease, QString(), QString::fromUtf8(kPackageManagerUpdates));
  } else if (args_.mode != 0) {
    showPage(kChecking);
    startCheck();
  } else {
    showRelease(kAutoRelease);
  }
}

void CHalcyra_UpdateDlg::createControls() {
  auto text = [this](int id, const QString& caption, const QRect& place) {
    auto* label = new QLabel(caption, this);
    label->setGeometry(place);
    label->setAutoFillBackground(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kTextColor);
    label->setPalette(palette);
    controls_[id] = label;
    return label;
  };
  auto button = [this](int id, const QString& caption, const QRect& place) {
    auto* push = new QPushButton(caption, this);
    push->setGeometry(place);
    controls_[id] = push;
    return push;
  };
  loading_ = new CPictureEx(1001, this);
  loading_->setGeometry(corners(180, 22, 196, 38));
  loading_->load(QStringLiteral("LOADING"));
  controls_[1001] = loading_;
  text(1002, QStringLiteral("Checking For Updates..."), corners(210, 22, 410, 38));
  text(1009, QStringLiteral("New Release Of ") + QString::fromStdString(args_.productName) + QStringLiteral(":"),
       corners(160, 10, 360, 26));
  // The installed version and the release's: "Installed: 2.8.3.0 — New: 2.9.0.0".
  text(1003, QString::fromLatin1(kVersionPlaceholder), corners(180, 30, 495, 46));
  text(1006, QStringLiteral("What is new:"), corners(160, 60, 260, 76));
  notes_ = new QPlainTextEdit(this);
  notes_->setReadOnly(true);
  notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  notes_->setGeometry(corners(160, 80, 495, 230));
  controls_[1007] = notes_;
  text(1010, QStringLiteral("Downloading..."), corners(160, 10, 360, 26));
  text(1011, QStringLiteral("Total Progress:"), corners(160, 40, 260, 56));
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setRange(0, 0);
  progress_->setGeometry(corners(160, 70, 500, 80));
  controls_[1018] = progress_;
  text(1014, QStringLiteral("Current Speed:"), corners(160, 120, 360, 136));
  text(1016, QStringLiteral("Remaining Time:"), corners(160, 180, 360, 196));
  // What a check found or why a download failed, under the page's picture.
  QLabel* outcome = text(1021, QString(), corners(160, 150, 495, 225));
  outcome->setWordWrap(true);
  outcome->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

  link_ = text(1020, QString(), corners(160, 230, 460, 258));
  QPalette linkPalette = link_->palette();
  linkPalette.setColor(QPalette::WindowText, kLinkColor);
  link_->setPalette(linkPalette);
  QFont underlined = link_->font();
  underlined.setUnderline(true);
  link_->setFont(underlined);
  link_->setAttribute(Qt::WA_TranslucentBackground);
  link_->installEventFilter(this);

  connect(button(1000, QStringLiteral("Update"), corners(160, 260, 235, 282)), &QPushButton::clicked, this,
          &CHalcyra_UpdateDlg::onUpdate);
  connect(button(1019, QStringLiteral("Install and Relaunch"), corners(250, 260, 400, 282)), &QPushButton::clicked,
          this, &CHalcyra_UpdateDlg::onInstall);
  connect(button(1022, QStringLiteral("Try again"), corners(330, 260, 405, 282)), &QPushButton::clicked, this,
          &CHalcyra_UpdateDlg::onTryAgain);
  // "Cancel" while there is work to stop or a step to decline, "Close" once
  // it has ended (showPage).
  connect(button(2, QStringLiteral("Cancel"), corners(420, 260, 495, 282)), &QPushButton::clicked, this,
          &QDialog::reject);

  for (auto& [id, widget] : controls_) {
    ISkinControl::setControlId(*widget, id);
    if (auto* label = qobject_cast<QLabel*>(widget)) ISkinControl::setControlText(*widget, label->text());
    if (auto* push = qobject_cast<QPushButton*>(widget)) ISkinControl::setControlText(*widget, push->text());
  }
  setControlText(1007, QStringLiteral("No release info available"));
  setLinkText(QString::fromUtf8(kDefaultSetupAddress));
}

CHalcyra_UpdateDlg::~CHalcyra_UpdateDlg() {
  {
    std::lock_guard<std::mutex> hold(openWindowLock);
    if (openWindow == this) openWindow = nullptr;
  }
  // A check or download under way stops (asked again until it has: an
  // operation that is only starting clears the engine's flag); the engine
  // hears no more of us.
  while (working_) {
    engine_.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (worker_.joinable()) worker_.join();
  engine_.setObserver(nullptr);
}

QWidget* CHalcyra_UpdateDlg::control(int id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void CHalcyra_UpdateDlg::setControlText(int id, const QString& text) {
  QWidget* widget = control(id);
  if (!widget) return;
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) edit->setPlainText(text);
  if (auto* push = qobject_cast<QPushButton*>(widget)) push->setText(text);
  ISkinControl::setControlText(*widget, text);
}

void CHalcyra_UpdateDlg::setLinkText(const QString& address) {
  // An address too long for the link's place is shortened in the middle,
  // with an ellipsis, rather than cut; the whole one is its tool tip.
  linkAddress_ = address;
  link_->setText(QFontMetrics(link_->font()).elidedText(address, Qt::ElideMiddle, link_->width()));
  link_->setToolTip(address);
  ISkinControl::setControlText(*link_, address);
  link_->setCursor(address.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void CHalcyra_UpdateDlg::showPage(int page) {
  page_ = page;
  std::set<int> visible = visibleOn(page);
  const bool retry = (page == kNoRelease || page == kFailed) && retry_ != Retry::None;
  if (retry) visible.insert(1022);
  for (auto& [id, widget] : controls_) widget->setVisible(visible.count(id) != 0);
  setControlText(2, finishedPage(page) ? QStringLiteral("Close") : QStringLiteral("Cancel"));
  if (page == kChecking) {
    loading_->start();
  } else {
    loading_->stop();
  }
  switch (page) {
    case kChecking:
    case kDownloading:
      // Tried again: the failure's picture goes.
      if (!pagePicture_.isEmpty()) fillPageArea(QString());
      break;
    case kNoRelease:
    case kFailed: fillPageArea(outcomePicture_); break;
    case kCompleted:
      drawText(Drawn::Speed, QString());
      drawText(Drawn::Remaining, QString());
      break;
    default: break;
  }
  // Enter does what the page offers, Esc cancels (QDialog's own).
  const int chosen = defaultButtonOn(page, retry);
  for (int id : {1000, 1019, 1022, 2}) {
    auto* push = qobject_cast<QPushButton*>(control(id));
    push->setAutoDefault(false);
    push->setDefault(id == chosen);
    if (id == chosen && push->isVisibleTo(this)) push->setFocus();
  }
  log_printf(M_INF, "Updater window: page %d\n", page);
  emit pageShown(page);
}

void CHalcyra_UpdateDlg::showOutcome(int page, const QString& picture, const QString& words) {
  outcomePicture_ = picture;
  setControlText(1021, words);
  log_printf(M_INF, "Updater window: %s\n", words.toUtf8().constData());
  showPage(page);
}

// The release of a check: its version and notes, the setup link, and the
// release page (or, for an automatic start, the same page as it opens).
void CHalcyra_UpdateDlg::showRelease(int page) {
  const UpdateInfo& info = engine_.updateInfo();
  setControlText(1007, QString::fromStdString(release_notes_for_display(info.notes)));
  setLinkText(QString::fromStdString(info.setupAddress));
  setControlText(1003, QStringLiteral("Installed: %1 \u2014 New: %2")
                           .arg(QString::fromStdString(args_.currentVersion), QString::fromStdString(info.version)));
  showPage(page);
}

void CHalcyra_UpdateDlg::bringToFront() {
  // Hidden while the administrator's copy runs: that one is the window now.
  if (elevating_) return;
  log_printf(M_INF, "Another start of the updater brings its window to the front\n");
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void CHalcyra_UpdateDlg::raiseOpenWindow() {
  std::lock_guard<std::mutex> hold(openWindowLock);
  if (!openWindow) return;
  QMetaObject::invokeMethod(openWindow, &CHalcyra_UpdateDlg::bringToFront, Qt::QueuedConnection);
}

QString CHalcyra_UpdateDlg::drawnText(Drawn area) const {
  auto found = drawn_.find(area);
  return found == drawn_.end() ? QString() : found->second;
}

void CHalcyra_UpdateDlg::resetBuffer() {
  const qreal ratio = devicePixelRatioF();
  buffer_ = QImage(QSize(kWidth, kHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
  buffer_.setDevicePixelRatio(ratio);
  buffer_.fill(kBackground);
  QPainter painter(&buffer_);
  leftPicture_.draw(painter, kLeftPicture);
}

void CHalcyra_UpdateDlg::drawText(Drawn area, const QString& text) {
  const QRect place = drawnRect(area);
  QPainter painter(&buffer_);
  painter.fillRect(place, kBackground);
  QFont font(QStringLiteral("MS Shell Dlg"));
  font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
  font.setWeight(QFont::Normal);
  // Our faces run wider than the one the places were measured for: a text
  // too wide for its place is drawn smaller rather than cut.
  for (int pixels = 15; pixels >= 9; pixels--) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).horizontalAdvance(text) <= place.width()) break;
  }
  painter.setFont(font);
  painter.setPen(kTextColor);
  // The downloaded size leans on the total beside it: "(1.25MB/3.50MB)".
  const Qt::Alignment side = area == Drawn::Downloaded ? Qt::AlignRight : Qt::AlignLeft;
  painter.drawText(place, side | Qt::AlignVCenter | Qt::TextSingleLine, text);
  drawn_[area] = text;
  update(place);
}

void CHalcyra_UpdateDlg::fillPageArea(const QString& picture) {
  QPainter painter(&buffer_);
  painter.fillRect(kPageArea, kBackground);
  if (picture == QStringLiteral("NORELEASE")) noRelease_.draw(painter, kPagePicture);
  if (picture == QStringLiteral("ERRORPIC")) errorPicture_.draw(painter, kPagePicture);
  pagePicture_ = picture;
  drawn_.clear();
  update();
}

void CHalcyra_UpdateDlg::paintEvent(QPaintEvent* event) {
  CSkinDialog::paintEvent(event);
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), buffer_);
}

bool CHalcyra_UpdateDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link_ && event->type() == QEvent::MouseButtonRelease) {
    onLinkClicked();
    return true;
  }
  return CSkinDialog::eventFilter(watched, event);
}
