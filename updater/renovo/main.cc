// renovo: Halcyra's updater.  The main program starts it with its version,
// its executable's path, the release folder, the update information file,
// the product name and the mode (see updater/command-line.h).  One runs at
// a time; in automatic mode it stays silent unless there is a release.
// With a display it shows its window; without one (a terminal, a server
// with no desktop) the same pages as lines of text.
#include <unistd.h>

#include <QApplication>
#include <memory>

#include <cstdio>
#include <string>
#include <vector>

#include "base/update-source.h"
#include "diagnostics/diagnostics.h"
#include "updater/auto-updater.h"
#include "updater/command-line.h"
#include "updater/renovo/console.h"
#include "updater/single-instance.h"
#include "updater/temp-folder.h"
#include "updater/window/run-window.h"
#include "updater/window/update-dialog.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const bool windowed = updater_display_available();
  // The administrator's copy runs while the first one waits for it.
  if (!has_elevated_restart(args)) {
    auto raise = windowed ? &CHalcyra_UpdateDlg::raiseOpenWindow : &console_raise;
    switch (claim_updater_instance(raise, &error)) {
      case UpdaterInstance::Claimed: break;
      case UpdaterInstance::Raised: return 0;
      case UpdaterInstance::Failed:
        fprintf(stderr, "renovo: %s\n", error.c_str());
        return 1;
    }
  }
  std::string folder = updater_temp_folder(&error);
  if (!folder.empty()) {
    // A log of this run only, started once the instance is ours (a second
    // start leaves it alone); the administrator's copy has a folder of its own.
    std::string log = folder + "Renovo.log";
    unlink(log.c_str());
    log_set_path(log.c_str());
  }

  std::unique_ptr<QApplication> app;
  if (windowed) app = std::make_unique<QApplication>(argc, argv);

  UpdaterArguments parsed;
  if (!parse_updater_arguments(args, &parsed)) {
    log_printf(M_ERROR, "%s\n", kParameterError);
    fprintf(stderr, "%s\n", kParameterError);
    if (windowed) show_parameter_error();
    return 2;
  }
  log_printf(M_INF, "renovo %s \"%s\" %s %s \"%s\" %d%s\n", parsed.currentVersion.c_str(), parsed.programPath.c_str(),
             parsed.baseAddress.c_str(), parsed.infoFileName.c_str(), parsed.productName.c_str(), parsed.mode,
             parsed.elevatedRestart ? " --elevated-restart" : "");

  CAutoUpdater engine;
  int status = 0;
  if (parsed.mode == 0 && !release_address_configured(parsed.baseAddress)) {
    log_printf(M_INF, "No release folder: updates come from the package manager\n");
    return 0;
  }
  if (parsed.mode == 0) {
    // Automatic: a window only when there is a release.
    status = engine.applyInstallerTest(
        engine.checkForUpdate(parsed.baseAddress, parsed.currentVersion, parsed.infoFileName));
    log_printf(M_INF, "Automatic check: status %d\n", status);
    if (status != kUpdatePatch && status != kUpdateSetup) return 0;
  }
  if (windowed) return run_window(parsed, engine, status);
  return run_console(parsed, engine, status);
}
