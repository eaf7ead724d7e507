// The page shown instead of the printers when the DNS-SD service (Avahi)
// is missing or cannot be started, and its button, which installs or
// starts Avahi through pkexec and ends the program.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "app/desktop/vertical-skin-list-ctrl.h"
#include "diagnostics/diagnostics.h"
#include "halcyra-dlg.h"
#include "platform/desktop/launch.h"
#include "printer-list.h"
#include "prompts.h"
#include "skin/png-button.h"
#include "skin/skin-control.h"
#include "tray-icon.h"

namespace {

// The command that helps for each kind of failure: install Avahi, or start it.
std::vector<std::string> helpCommand(dnssd_check_result kind) {
  if (kind == DNSSD_SERVICE_NOT_STARTED) return {"systemctl", "start", "avahi-daemon"};
  return {"apt-get", "install", "-y", "avahi-daemon"};
}

QString shown(const std::vector<std::string>& words) {
  QString line = QStringLiteral("sudo");
  for (const auto& word : words) line += ' ' + QString::fromStdString(word);
  return line;
}

}  // namespace

void CHalcyraDlg::showFailurePage(dnssd_check_result kind) {
  dnssdFailed_ = true;
  failureKind_ = kind;
  for (QWidget* control : std::initializer_list<QWidget*>{hostOn_, hostOff_, printerPage_, jobPage_, addPrinter_,
                                                           advanced_, removePrinter_, printerList_, jobList_})
    control->hide();
  const bool start = kind == DNSSD_SERVICE_NOT_STARTED;
  installButton_->setText(start ? QStringLiteral("Start Avahi") : QStringLiteral("Install Avahi"));
  installButton_->setAccessibleName(installButton_->text());
  installButton_->show();
  // The keyboard starts on the page's own action: the printer list that
  // had it is hidden, and the next control is the maker's link.
  installButton_->setFocus();
  QLabel* explanation = labels_.at(1037);
  // The explanation can be selected and copied, and the command has a line
  // of its own, never broken, with a button that copies it.
  explanation->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  explanation->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  explanation->setCursor(Qt::IBeamCursor);
  command_->setText(shown(helpCommand(kind)));
  ISkinControl::setControlText(*command_, command_->text());
  command_->setCursorPosition(0);
  command_->show();
  copyCommand_->show();
  // While the server cannot run, the tray offers neither the switch nor
  // the settings.
  tray_->setServerCommandsEnabled(false);
  setControlText(explanation,
                 start ? QStringLiteral("Failed to start the Avahi service (avahi-daemon). Please start or reinstall "
                                        "Avahi: click \"Start Avahi\" or run: sudo systemctl start avahi-daemon")
                       : QStringLiteral("Oops! The Avahi networking service (avahi-daemon) is not installed properly "
                                        "yet.\nClick the \"Install Avahi\" button to install Avahi first (or run: sudo "
                                        "apt install avahi-daemon), then start Halcyra again."));
  explanation->show();
  QLabel* link = labels_.at(1063);
  setControlText(link, QStringLiteral("For more information about Avahi, please click here."));
  link->show();
  update();
}

void CHalcyraDlg::copyCommand() {
  QGuiApplication::clipboard()->setText(command_->text());
  log_printf(M_INF, "Copied the command: %s\n", command_->text().toUtf8().constData());
}

// Installs or starts Avahi through pkexec where both are there; otherwise
// tells the user the command.  Either way the program then quits: it
// checks for Avahi only when it starts.
void CHalcyraDlg::installDnssdService() {
  const std::vector<std::string> command = helpCommand(failureKind_);
  const bool runnable = !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty() &&
                        !QStandardPaths::findExecutable(QString::fromStdString(command[0])).isEmpty();
  if (!runnable || start_detached("pkexec", command) != 0) {
    log_printf(M_ERROR, "Cannot run pkexec %s\n", shown(command).mid(5).toUtf8().constData());
    desktopPrompts().message(this, QMessageBox::Critical, QStringLiteral("Halcyra"),
                             QStringLiteral("Avahi cannot be installed or started from here. Run this command in a "
                                            "terminal, then start Halcyra again:\n\n") +
                                 shown(command));
  }
  quit();
}
