#include "halcyra-app.h"

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>

#include "app/instance-control.h"
#include "diagnostics/diagnostics.h"
#include "halcyra-dlg.h"
#include "tray-icon.h"
#include "platform/dnssd/dnssd-binding.h"
#include "platform/files/paths.h"

bool CHalcyraApp::startsHidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "-autorun") != args.end();
}

// The steps of the start, in the order Linux allows: the instance is
// claimed before Qt starts, so a second start shows nothing of its own;
// the screen's scale and the fonts are known once Qt has started.
int CHalcyraApp::run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  InstanceChannel channel;
  if (!begin_program_instance(&channel, "; its window is brought to the front")) return 1;
  dnssd_binding_load(nullptr);

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  HXDlgOptions options;
  options.autorun = startsHidden(args);
  options.instanceSocket = channel.paths.socket_file;
  auto* window = new CHalcyraDlg(options);  // lives until the process ends
  start_control_thread(channel, [window](const std::vector<std::string>& request) {
    return window->serveControlRequest(request);
  });
  if (!options.autorun) {
    window->show();
    window->raise();
    window->activateWindow();
  } else if (!HXTrayIcon::trayAvailable()) {
    // No tray would bring a hidden window back: it waits on the taskbar.
    window->showMinimizedOnceMapped();
  }
  const int status = application.exec();
  log_close();
  // The server's and the job threads end with the process.
  fflush(nullptr);
  _exit(status);
}
