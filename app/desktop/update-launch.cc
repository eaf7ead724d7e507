/*
 * Decides whether a start-up check is due today and starts the updater as a separate process. The
 * start-up path first rules out packaged builds, then a day that does not match; launchUpdater()
 * itself tests neither.
 */
#include "update-launch.h"

#include <unistd.h>

#include "app/desktop/links.h"
#include "base/publisher-key.h"
#include "base/update-source.h"
#include "diagnostics/diagnostics.h"
#include "platform/desktop/launch.h"
#include "platform/files/paths.h"

bool updatesFromPackageManager() {
  return updates_from_package_manager(HALCYRA_RELEASE_URL, kPublisherKeyBase64);
}

bool updateCheckDue(int updateTypeFlag, const std::tm *localTime) {
  if (!localTime) return false;
  switch (updateTypeFlag) {
    case 1: return true;
    // Goes by the day alone: two starts on one Monday are both due, and a week without a start on
    // Monday has no check.
    case 2: return localTime->tm_wday == 1;
    case 3: return localTime->tm_mday == 1;
    default: return false;
  }
}

std::vector<std::string> updaterArguments(const std::string &mode) {
  // The arguments go to the updater as a list, so the program path and the
  // product name need no quotes to stay whole.
  return {HALCYRA_VERSION, executable_path(), HALCYRA_RELEASE_URL, "App_Update.xml", "Halcyra",
          mode};
}

bool launchUpdater(const std::string &mode) {
  // The name is appended without a separator, so executable_directory() has to end in a slash.
  const std::string updater = executable_directory() + "renovo";
  if (access(updater.c_str(), X_OK) != 0) {
    log_printf(M_INF, "There is no updater at %s\n", updater.c_str());
    return false;
  }
  return start_detached(updater.c_str(), updaterArguments(mode)) == 0;
}

void launchUpdaterIfDue(int updateTypeFlag) {
  if (updatesFromPackageManager()) {
    log_printf(M_INF, "No release folder or publisher key in this build: updates come from the package manager\n");
    return;
  }
  time_t now = time(nullptr);
  std::tm local{};
  const bool converted = localtime_r(&now, &local) != nullptr;
  // A failed conversion is passed as null, which updateCheckDue() answers with false even for flag
  // 1.
  if (updateCheckDue(updateTypeFlag, converted ? &local : nullptr)) launchUpdater("0");
}
