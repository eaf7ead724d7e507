/*
 * Decides whether an update needs administrator rights and, if so, runs the updater's own
 * executable again elevated, turning the outcome into the step and message the caller acts on.
 */
#include "updater/update-rights.h"

#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "platform/files/paths.h"
#include "updater/auto-updater.h"
#include "updater/elevation.h"

bool updateNeedsElevation(int status, const UpdaterArguments &args) {
  // With elevatedRestart set the answer is false even if the program can't be replaced, so a
  // restarted copy doesn't elevate again.
  return status == kUpdatePatch && !args.elevatedRestart && !can_replace_program(args.programPath);
}

UpdateRightsResult runElevatedCopy(const UpdaterArguments &args) {
  UpdateRightsResult result;
  std::string self = executable_path();
  ElevationResult ran = run_elevated(self, elevated_arguments(args));
  switch (ran.outcome) {
    case ElevationOutcome::Ran:
      result.step = UpdateRights::Elevated;
      break;
    case ElevationOutcome::Refused:
      result.step = UpdateRights::Refused;
      result.message = kElevationRefused;
      break;
    case ElevationOutcome::Failed: {
      char text[128];
      snprintf(text, sizeof text, "Unable to initiate authorization: %lu", ran.error);
      result.step = UpdateRights::Failed;
      result.message = text;
      log_printf(M_ERROR, "%s\n", text);
      break;
    }
  }
  return result;
}
