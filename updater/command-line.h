// The updater's command line, as the main program writes it:
//
//   renovo VERSION "PROGRAM" RELEASE_FOLDER INFO_FILE "PRODUCT" MODE [--elevated-restart]
//
// VERSION the main program's dotted version, PROGRAM the full path of its
// executable, RELEASE_FOLDER the release folder's address (ending in "/"),
// INFO_FILE the update information file ("App_Update.xml"), PRODUCT the
// product name ("Halcyra"), MODE 1 (manual: the window at once) or 0
// (automatic: a window only when there is a release).  "--elevated-restart"
// marks the copy the updater started as the administrator.
#pragma once

#include <string>
#include <vector>

inline constexpr const char *kParameterError =
    "Error: the updater was started without its parameters (it needs at least five). Please close this "
    "window and check for updates from the main program.";

inline constexpr const char *kElevatedRestart = "--elevated-restart";

struct UpdaterArguments {
  std::string currentVersion;
  std::string programPath;  // double quotes removed
  std::string baseAddress;
  std::string infoFileName;
  std::string productName;  // double quotes removed
  int mode = 0;             // 0 automatic, anything else manual
  bool elevatedRestart = false;
};

// Whether "--elevated-restart" is anywhere among the arguments.
bool has_elevated_restart(const std::vector<std::string> &args);

// Reads the arguments after the program's name.  False when there are
// fewer than five (the parameter error); a missing MODE is 0.
bool parse_updater_arguments(const std::vector<std::string> &args, UpdaterArguments *out);

// The arguments of the administrator's copy: the five values, mode 1 and
// "--elevated-restart".
std::vector<std::string> elevated_arguments(const UpdaterArguments &args);
