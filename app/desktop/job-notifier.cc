/*
 * Turns a job record into a notice and sends it over the session bus as an asynchronous Notify
 * call. jobFinished asks noticeFor whether there is anything to say, and post sends it. A missing
 * bus and an error answer both end in unavailable, which logs the first of them and ignores the
 * rest; toldUnavailable_ is not reset, so that holds for the notifier's lifetime.
 */
#include "job-notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

#include "diagnostics/diagnostics.h"

namespace {

// How long the notification shows: the service's own choice.
constexpr int kServiceTimeout = -1;

// Services that show markup in a body take "&", "<" and ">" as markup.
QString escapedBody(const QString& text) {
  // The ampersand goes first: replaced last, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return out;
}

}  // namespace

std::optional<HXJobNotice> HXJobNotifier::noticeFor(const JobRecord& record, bool completedToo) {
  // Both values go into one arg() call, which fills the places in a single pass, so a "%2" inside
  // a document's name is left as it is.
  const QString job = QStringLiteral("\"%1\" on %2").arg(QString::fromStdString(record.printfilename),
                                                         QString::fromStdString(record.printName));
  if (record.printstate != 0) {
    if (!completedToo) return std::nullopt;
    return HXJobNotice{QStringLiteral("Print job completed"), job + QLatin1Char('.')};
  }
  QString body = job + QStringLiteral(": ") +
                 (record.failreason.empty() ? QStringLiteral("The job failed.")
                                            : QString::fromStdString(record.failreason));
  const QString kept = QString::fromStdString(record.fullfilename);
  if (!kept.isEmpty() && QFileInfo::exists(kept))
    body += QStringLiteral("\nThe document was kept in the work folder: ") + kept;
  return HXJobNotice{QStringLiteral("Print job failed"), body};
}

void HXJobNotifier::jobFinished(const JobRecord& record, bool completedToo) {
  if (std::optional<HXJobNotice> notice = noticeFor(record, completedToo)) post(*notice);
}

void HXJobNotifier::post(const HXJobNotice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    unavailable(QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QString::fromLatin1(kService), QStringLiteral("Notify"));
  // The service expects these types in this order: the 0 is unsigned and, as the id to replace,
  // asks for a new notification; the empty list and map stand for no actions and no hints.
  call << QStringLiteral("Halcyra") << 0u << QString::fromLatin1(kIcon) << notice.summary
       << escapedBody(notice.body) << QStringList() << QVariantMap() << kServiceTimeout;
  // The answer comes later; the window goes on meanwhile.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
    const QDBusPendingReply<uint> reply = *answered;
    if (reply.isError()) unavailable(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    // Deleted later because the watcher is still emitting this signal.
    answered->deleteLater();
  });
}

void HXJobNotifier::unavailable(const QString& why) {
  if (toldUnavailable_) return;
  toldUnavailable_ = true;
  log_printf(M_INF, "No desktop notifications (%s)\n", why.toUtf8().constData());
}
