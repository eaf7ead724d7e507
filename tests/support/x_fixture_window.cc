// A small window for the X session's own tests: a fixed 780 x 580 window in
// the desktop window's colours (background RGB(240,239,245), a one-unit
// RGB(209,209,209) border) and a tray icon, filled RGB(0,120,215), with a
// context menu. It writes what it does to standard output, one line each:
//   tray available: yes|no   once, at start
//   menu shown               each time the tray menu is about to show
//   activated: N             a click on the tray icon (the reason's number)
// and ends on "Quit" in the menu or on a signal.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdio>

namespace {

const QColor kBackground(240, 239, 245);
const QColor kBorder(209, 209, 209);
const QColor kIcon(0, 120, 215);

class FixtureWindow : public QWidget {
 public:
  FixtureWindow() {
    setWindowTitle(QStringLiteral("Halcyra X fixture"));
    setFixedSize(780, 580);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    // The border as four filled bands, so each is exactly one unit wide at
    // any scale.
    p.fillRect(QRect(0, 0, width(), 1), kBorder);
    p.fillRect(QRect(0, height() - 1, width(), 1), kBorder);
    p.fillRect(QRect(0, 0, 1, height()), kBorder);
    p.fillRect(QRect(width() - 1, 0, 1, height()), kBorder);
  }
};

void say(const char *line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  FixtureWindow window;
  window.show();

  QPixmap pixmap(64, 64);
  pixmap.fill(kIcon);
  QMenu menu;
  menu.addAction(QStringLiteral("Open"), &window, &QWidget::show);
  menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
  QObject::connect(&menu, &QMenu::aboutToShow, [] { say("menu shown"); });

  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip(QStringLiteral("Halcyra X fixture"));
  tray.setContextMenu(&menu);
  QObject::connect(&tray, &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason why) {
    std::printf("activated: %d\n", static_cast<int>(why));
    std::fflush(stdout);
  });
  tray.show();
  say(QSystemTrayIcon::isSystemTrayAvailable() ? "tray available: yes" : "tray available: no");
  return app.exec();
}
