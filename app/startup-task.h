// Starting Halcyra with the desktop: the autostart entry "Halcyra Startup".
//
// The program ships the desktop entry HalcyraStartup.desktop beside itself;
// it starts the program with "-autorun" (hidden in the tray).  Turning the
// start on installs that entry, with its Exec line naming this program, as
// halcyra-startup.desktop in the user's autostart folder; turning it off
// deletes it.
#pragma once

#include <optional>
#include <string>

// The name of the task file beside the program.
extern const char kStartupTaskFileName[];
// The autostart entry's file name in the autostart folder.
extern const char kStartupEntryFileName[];

class HXStartupTask {
 public:
  // The program the entry starts (its full path) and the folder holding the
  // task file (ending in "/").  The defaults are the running executable and
  // the folder beside the program.
  HXStartupTask();
  HXStartupTask(std::string programPath, std::string programFolder);

  // The task file's text with its Exec line naming the program, quoted,
  // followed by " -autorun"; unchanged when it has no Exec line.  Nothing
  // when the file cannot be read (errno tells why) or the program's path
  // cannot be written in an entry (errno EINVAL); each logged.
  std::optional<std::string> prepareStartupTaskFile() const;

  // On: installs the prepared entry in the autostart folder (folder made
  // when missing, the file replaced in one step).  Off: deletes the entry;
  // one that is not there is fine.  Writes the program's standard-error
  // lines for this step; every failure is logged.  True when the entry is
  // now as asked.  Blocks the caller until the file work is done.
  bool applyStartWithDesktop(bool on) const;

  // $XDG_CONFIG_HOME/autostart/halcyra-startup.desktop (see
  // platform/desktop/desktop-entry.h); "" when no home folder is known.
  static std::string startupEntryPath();

 private:
  std::string programPath_;
  std::string programFolder_;
};
