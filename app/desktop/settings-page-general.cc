// The settings window's "General" page.
#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/desktop/links.h"
#include "desktop-open.h"
#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "host/printer-host.h"
#include "prompts.h"
#include "settings-dialog.h"
#include "settings-pages.h"
#include "skin/skin-control.h"

namespace {

// An id names a control only within its page: 1000 is the Browse button here and the update check
// on the "Update" page. A lookup by id therefore has to start from the page itself.
enum Control {
  kBrowse = 1000,
  kPort = 1016,
  kWorkFolder = 1017,
  kFormats = 1019,
  kDefaultPort = 1020,
  kOpenFirewall = 1021,
  kFirewallGuide = 1022,
  kReveal = 1023,
  kStartWithDesktop = 1043,
  kEncrypt = 1044,
  kNotifyCompleted = 1045,
  kTitle = 1068,
  kLearnMore = 1069,
};

// The checkbox caption and the note under the port field spell out 8868 as plain text, so a change
// of this number has to be made in those two strings as well.
constexpr int kDefaultPortNumber = 8868;
// Used through addSettingsPageTitle, so it colours the title of the "Update" page too.
const QColor kTitleColor(0x0A, 0x0A, 0x0A);
// Dark enough to read at 4.5:1 on the window's background.
const QColor kNoteColor(0x5A, 0x61, 0x68);
constexpr int kNotePixelSize = 11;

// A fixed text; notes are smaller and grey, and a note longer than its
// line goes on over a second one below it.
QLabel* addText(QWidget* page, const QString& text, const QRect& place, bool note = false) {
  // The id -1 leaves the label without a control id; the fixed texts of this page are not meant to
  // be told apart by number.
  auto* label = addSettingsControl<QLabel>(page, -1, text, place);
  if (note) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kNoteColor);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(kNotePixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width is measured with the smaller note font, not the label's first font, because that
    // is the font the text is drawn in. The label grows downwards by one line only: a height of 20
    // with a line spacing of 14 becomes 34, so a text needing three lines would be cut.
    if (QFontMetrics(font).horizontalAdvance(text) > place.width()) {
      label->setWordWrap(true);
      label->resize(place.width(), place.height() + QFontMetrics(font).lineSpacing());
    }
  }
  return label;
}

// A field shows the start of its text (a long folder or formats list is
// cut at its end, not at its start).
QLineEdit* addField(QWidget* page, int id, const QString& text, const QRect& place) {
  // Built directly instead of through addSettingsControl, so setControlText is not called for an
  // entry field; its text is whatever the user leaves in it.
  auto* field = new QLineEdit(text, page);
  ISkinControl::setControlId(*field, id);
  field->setGeometry(place);
  // A line edit made with a text has its cursor at the end and scrolls there, so the cursor has to
  // be moved back after the text is set.
  field->setCursorPosition(0);
  return field;
}

// What opens the server's port and mDNS when no firewall tool is installed.
QString firewallCommands(int port) {
  // One arg() call fills both places marked %1, since they carry the same number: port 8868 gives
  // "8868/tcp" in the ufw line and in the firewalld line.
  return QStringLiteral(
             "No firewall tool (gufw or firewall-config) is installed. To let phones and tablets "
             "find and reach Halcyra, open its port and mDNS in the firewall.\n\n"
             "With ufw:\n"
             "  sudo ufw allow %1/tcp\n"
             "  sudo ufw allow 5353/udp\n\n"
             "With firewalld:\n"
             "  sudo firewall-cmd --permanent --add-port=%1/tcp\n"
             "  sudo firewall-cmd --permanent --add-service=mdns\n"
             "  sudo firewall-cmd --reload")
      .arg(port);
}

}  // namespace

// Stands outside the unnamed namespace because the "Update" page calls it too. Font and palette
// are copied, changed and set back, so whatever else the label inherited stays as it was.
QLabel* addSettingsPageTitle(QWidget* page, int id, const QString& text) {
  QLabel* title = addSettingsControl<QLabel>(page, id, text, QRect(20, 10, 400, 30));
  QFont font = title->font();
  font.setBold(true);
  font.setPixelSize(18);
  title->setFont(font);
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, kTitleColor);
  title->setPalette(palette);
  return title;
}

// Builds the page from `opened` and keeps a constant copy of it, which apply() compares with and
// validate() takes refused fields back to. That copy is not refreshed after apply(), so a second
// apply() on the same page would still compare with the values it opened with. The owner is held
// by reference and must outlive the page.
HXSettingsDialog_Printer::HXSettingsDialog_Printer(HXSettingsOwner& owner, const HXSettings& opened,
                                                   QWidget* parent)
    : QWidget(parent), owner_(owner), opened_(opened) {
  ISkinControl::setControlId(*this, 131);
  setFixedSize(kSettingsPageWidth, kSettingsPageHeight);
  addSettingsPageTitle(this, kTitle, QStringLiteral("General Settings"));

  addText(this, QStringLiteral("Port Number :"), QRect(20, 55, 110, 24));
  portField_ = addField(this, kPort, QString::number(opened.portNumber), QRect(130, 55, 100, 24));
  // The validator only keeps non-digits from being typed. An empty field or a number such as 99999
  // still gets through, so the range is checked in validate().
  portField_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portField_));
  defaultPort_ = addSettingsControl<QCheckBox>(this, kDefaultPort, QStringLiteral("Use Default Port (8868)"),
                                       QRect(245, 55, 220, 24));
  addText(this, QStringLiteral("The default network port number is 8868; you can choose one from 1024 to 65535."),
          QRect(130, 82, 370, 20), true);

  addText(this, QStringLiteral("Work Directory:  "), QRect(20, 110, 110, 24));
  folderField_ = addField(this, kWorkFolder, QString::fromStdString(opened.workFolder), QRect(130, 110, 222, 24));
  auto* browse = addSettingsControl<QPushButton>(this, kBrowse, QStringLiteral("Browse"), QRect(358, 110, 70, 24));
  auto* reveal = addSettingsControl<QPushButton>(this, kReveal, QStringLiteral("Reveal"), QRect(432, 110, 70, 24));
  addText(this, QStringLiteral("Received files are saved here."), QRect(130, 137, 370, 20), true);

  addText(this, QStringLiteral("Print Formats:"), QRect(20, 162, 110, 24));
  formatsField_ = addField(this, kFormats, QString::fromStdString(opened.printFormats), QRect(130, 162, 372, 24));
  addText(this, QStringLiteral("Add \"image/urf\" to print from an iPhone."), QRect(130, 189, 370, 20), true);

  startWithDesktop_ = addSettingsControl<QCheckBox>(this, kStartWithDesktop, QStringLiteral(" Start with the desktop"),
                                            QRect(20, 215, 250, 24));
  auto* learnMore =
      addSettingsControl<QPushButton>(this, kLearnMore, QStringLiteral("Learn more..."), QRect(280, 215, 110, 24));
  learnMore->setFlat(true);
  learnMore->setCursor(Qt::PointingHandCursor);
  // A flat button draws no focus of its own: a frame in the main colour
  // shows the keyboard's place.
  learnMore->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 3px; }"
                                          "QPushButton:focus { border-color: #2A6790; }"));

  encrypt_ = addSettingsControl<QCheckBox>(this, kEncrypt, QStringLiteral(" Encrypt connections (IPPS)"),
                                           QRect(20, 242, 250, 24));
  addText(this, QStringLiteral("Clients see a certificate Halcyra made itself."), QRect(280, 244, 220, 20), true);

  notifyCompleted_ = addSettingsControl<QCheckBox>(
      this, kNotifyCompleted, QStringLiteral(" Notify me when a job is completed"), QRect(20, 273, 250, 24));
  addText(this, QStringLiteral("A job that fails is always notified."), QRect(280, 275, 220, 20), true);

  addText(this, QStringLiteral("Please allow Halcyra's port (TCP) and mDNS (UDP 5353) through the firewall."),
          QRect(20, 299, 480, 20));
  auto* firewall =
      addSettingsControl<QPushButton>(this, kOpenFirewall, QStringLiteral("Open Firewall"), QRect(20, 319, 140, 28));
  auto* guide = addSettingsControl<QPushButton>(this, kFirewallGuide, QStringLiteral("Visit Firewall Guide"),
                                        QRect(170, 319, 170, 28));

  // The stored values go in before the signals are connected. Otherwise ticking the box here would
  // run onDefaultPortToggled and replace the stored port in the field with 8868. For the same
  // reason the next line sets the field's enabled state itself.
  defaultPort_->setChecked(opened.isDefaultPortNumber != 0);
  portField_->setEnabled(opened.isDefaultPortNumber == 0);
  startWithDesktop_->setChecked(opened.isAppPowerboot != 0);
  encrypt_->setChecked(opened.isEncryptConnections != 0);
  notifyCompleted_->setChecked(opened.isNotifyCompletedJobs != 0);

  // Connected after the checkbox has its opening state, so that only later changes reach the
  // handler.
  connect(defaultPort_, &QCheckBox::toggled, this, &HXSettingsDialog_Printer::onDefaultPortToggled);
  connect(browse, &QPushButton::clicked, this, &HXSettingsDialog_Printer::onBrowse);
  connect(reveal, &QPushButton::clicked, this, &HXSettingsDialog_Printer::onReveal);
  connect(firewall, &QPushButton::clicked, this, &HXSettingsDialog_Printer::onOpenFirewall);
  connect(learnMore, &QPushButton::clicked, this, [this] { openLink(HALCYRA_SETTINGS_HELP_URL); });
  connect(guide, &QPushButton::clicked, this, [this] { openLink(HALCYRA_FIREWALL_GUIDE_URL); });
}

// Ticking the box overwrites the number in the field. Unticking it only unlocks the field, which
// then still holds 8868; a number typed earlier is not brought back.
void HXSettingsDialog_Printer::onDefaultPortToggled(bool on) {
  portField_->setEnabled(!on);
  if (on) portField_->setText(QString::number(kDefaultPortNumber));
}

// Only the field changes here; the folder is checked in validate() and stored in apply(). An empty
// answer means that no folder was picked, and the field keeps its text.
void HXSettingsDialog_Printer::onBrowse() {
  const QString folder = desktopPrompts().pickFolder(this, QStringLiteral("Select folder"), folderField_->text());
  if (!folder.isEmpty()) folderField_->setText(folder);
}

void HXSettingsDialog_Printer::onReveal() {
  // The folder comes from the stored settings, not from the field, so a folder that was typed or
  // browsed to but not yet applied is not the one opened.
  const QString folder = QString::fromStdString(owner_.settingsFile().settings().workFolder);
  if (desktopOpener().openFile(folder)) return;
  // The byte array made by toUtf8() lives until the end of this statement, which is long enough
  // for the log call; its pointer must not be kept beyond that.
  log_printf(M_ERROR, "Unable to open the work folder %s\n", folder.toUtf8().constData());
  warn(QStringLiteral("The folder %1 cannot be opened.").arg(folder));
}

// Starts the firewall tool when one is found, and otherwise shows commands to type. The commands
// name the port in the stored settings, so a number still waiting in the field is not used.
void HXSettingsDialog_Printer::onOpenFirewall() {
  const QString tool = desktopPrompts().firewallTool();
  if (tool.isEmpty()) {
    desktopPrompts().message(this, QMessageBox::Information, QStringLiteral("Halcyra"),
                              firewallCommands(owner_.settingsFile().settings().portNumber));
    return;
  }
  if (!desktopPrompts().startProgram(tool)) warn(QStringLiteral("The firewall tool cannot be opened."));
}

// A link that does not open is only logged, while a folder that fails in onReveal also brings up a
// message.
void HXSettingsDialog_Printer::openLink(const char* link) {
  if (!desktopOpener().openLink(QString::fromUtf8(link))) log_printf(M_ERROR, "Unable to open %s\n", link);
}

void HXSettingsDialog_Printer::warn(const QString& text) {
  desktopPrompts().message(this, QMessageBox::Warning, QStringLiteral("Halcyra"), text);
}

// Stops at the first field refused, so the user sees one message at a time. port_ is written even
// when the port is refused, so apply() may run only after this has returned true.
bool HXSettingsDialog_Printer::validate() {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
  const QString port = portField_->text();
  // At most five digits are accepted, which keeps toInt() far from overflow, and anything else
  // becomes 0 and fails the range check. So "08868" gives 8868 and passes, "70000" is read but is
  // above 65535, and "123456" or an empty field becomes 0.
  port_ = digits.match(port).hasMatch() ? port.toInt() : 0;
  if (port_ < 1024 || port_ > 65535) {
    warn(QStringLiteral("The port number must be from 1024 to 65535."));
    return false;
  }
  // An empty path is not a directory and is refused here too. A relative path is looked up from
  // the program's current directory.
  if (!QFileInfo(folderField_->text()).isDir()) {
    warn(QStringLiteral("The work directory does not exist. Please enter an existing directory."));
    folderField_->setText(QString::fromStdString(opened_.workFolder));
    return false;
  }
  // Only the length is looked at: five characters are refused and six are accepted, whatever they
  // say.
  if (formatsField_->text().size() <= 5) {
    warn(QStringLiteral("The print formats are not valid. Please enter valid print formats."));
    formatsField_->setText(QString::fromStdString(opened_.printFormats));
    return false;
  }
  return true;
}

// Each value is compared with its opening one, and only a changed one is written to the settings
// and, where the server uses it, passed on to the server. The restart is collected in a flag and
// done once at the end, so changing folder, formats and port together restarts the server a single
// time.
void HXSettingsDialog_Printer::apply() {
  HXSettingsFile& settings = owner_.settingsFile();
  HXIPPServer& server = owner_.ippServer();
  // A folder typed anew is stored as the printers' folders are: canonical.
  const std::string typed = folderField_->text().toStdString();
  // An untouched field is compared as it stands, without storedPath, so a stored folder that is
  // not in canonical form does not count as a change and cause a restart.
  const std::string folder = typed == opened_.workFolder ? typed : HXPrinterHost::storedPath(SaveInFolder, typed);
  const std::string formats = formatsField_->text().toStdString();
  const int defaultPort = defaultPort_->isChecked() ? 1 : 0;
  const int startWithDesktop = startWithDesktop_->isChecked() ? 1 : 0;
  const int encrypt = encrypt_->isChecked() ? 1 : 0;
  const int notifyCompleted = notifyCompleted_->isChecked() ? 1 : 0;
  bool restart = false;

  if (folder != opened_.workFolder) {
    settings.update([&](HXSettings& values) { values.workFolder = folder; });
    server.setWorkDirectory(folder);
    log_printf(M_INF, "change word folder\n");
    restart = true;
  }
  if (formats != opened_.printFormats) {
    settings.update([&](HXSettings& values) { values.printFormats = formats; });
    server.setPrintFormats(formats);
    log_printf(M_INF, "change print formats\n");
    restart = true;
  }
  if (port_ != opened_.portNumber) {
    settings.update([&](HXSettings& values) { values.portNumber = port_; });
    server.setServerPort(port_);
    log_printf(M_INF, "change port number: %d\n", port_);
    restart = true;
  }
  // The flag counts as a change by itself: with 8868 already in the field, ticking the box leaves
  // the port alone but still restarts the server.
  if (defaultPort != opened_.isDefaultPortNumber) {
    settings.update([&](HXSettings& values) { values.isDefaultPortNumber = defaultPort; });
    log_printf(M_INF, "change defualt port number\n");
    restart = true;
  }
  // Both sides are reduced to on or off first, so a stored value of 2 with the box ticked is no
  // change, although `encrypt` is 1.
  if ((encrypt != 0) != (opened_.isEncryptConnections != 0)) {
    settings.update([&](HXSettings& values) { values.isEncryptConnections = encrypt; });
    server.setEncryption(encrypt != 0, certificateFolder(settings.path()));
    log_printf(M_INF, "change encryption: %s\n", encrypt ? "on" : "off");
    restart = true;
  }
  // This setting and the next one leave `restart` alone: nothing is passed to the server for them,
  // so running connections need not be broken.
  if (notifyCompleted != opened_.isNotifyCompletedJobs) {
    settings.update([&](HXSettings& values) { values.isNotifyCompletedJobs = notifyCompleted; });
    log_printf(M_INF, "change notifications of completed jobs: %s\n", notifyCompleted ? "on" : "off");
  }
  if (startWithDesktop != opened_.isAppPowerboot) {
    settings.update([&](HXSettings& values) { values.isAppPowerboot = startWithDesktop; });
    owner_.applyStartWithDesktop(startWithDesktop != 0);
  }
  // Has to stay last, so that the server comes back with all the new values already stored and
  // set.
  if (restart) {
    log_printf(M_INF, "restart IPP Host...\n");
    owner_.restartServer();
  }
}
