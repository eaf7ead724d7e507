// The first step of "Update": a patch replaces the program file, so the
// updater needs the right to write its folder; without it the updater runs
// again as the administrator (pkexec) with the same values, in manual mode.
#pragma once

#include <string>

#include "updater/command-line.h"

inline constexpr const char *kElevationNotice =
    "Administrator privileges are required to install updates. The updater will be restarted with "
    "administrator privileges.";
inline constexpr const char *kElevationRefused = "Administrator privileges are required to install the updates!";

enum class UpdateRights {
  Proceed,   // download and install here
  Elevated,  // the administrator's copy ran and has ended: this copy ends too (exit code 0)
  Refused,   // the user refused: message, stay on the page
  Failed,    // the elevation could not be started: message (title "Error"), stay on the page
};

struct UpdateRightsResult {
  UpdateRights step = UpdateRights::Proceed;
  std::string message;  // for Refused and Failed
};

// Decides for `status`.  Only a patch needs the right; when it is missing,
// `notify(kElevationNotice)` is called, then the updater's own executable
// runs through pkexec, which waits until that copy has ended.
template <typename Notify>
UpdateRightsResult checkUpdateRights(int status, const UpdaterArguments &args, Notify notify);

// The same without a notice; what the template calls.
bool updateNeedsElevation(int status, const UpdaterArguments &args);
UpdateRightsResult runElevatedCopy(const UpdaterArguments &args);

template <typename Notify>
UpdateRightsResult checkUpdateRights(int status, const UpdaterArguments &args, Notify notify) {
  if (!updateNeedsElevation(status, args)) return {};
  notify(kElevationNotice);
  return runElevatedCopy(args);
}
