// A stand-in for the desktop's notification service, for the window tests:
// it takes the name org.freedesktop.Notifications on the session bus of
// DBUS_SESSION_BUS_ADDRESS and writes each notification it is sent as one
// line on standard output,
//   notify<TAB>app<TAB>icon<TAB>summary<TAB>body
// with the body's line feeds written as "\n".  "ready" comes first, once
// the name is taken.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>

namespace {

const char kName[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";

class Notifications : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == QLatin1String("Notify") && args.size() == 8) {
      QString body = args[4].toString();
      body.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
      const QString line = QStringLiteral("notify\t%1\t%2\t%3\t%4\n")
                               .arg(args[0].toString(), args[2].toString(), args[3].toString(), body);
      fputs(line.toUtf8().constData(), stdout);
      fflush(stdout);
      return connection.send(message.createReply(QVariant::fromValue(++last_)));
    }
    if (message.member() == QLatin1String("GetCapabilities"))
      return connection.send(message.createReply(QStringList{QStringLiteral("body")}));
    return false;
  }

 private:
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fprintf(stderr, "no session bus: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }
  Notifications service;
  if (!bus.registerVirtualObject(QString::fromLatin1(kPath), &service) ||
      !bus.registerService(QString::fromLatin1(kName))) {
    fprintf(stderr, "the name is taken: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }
  puts("ready");
  fflush(stdout);
  return app.exec();
}
