/*
 * Turns the start with the desktop on or off by writing or deleting one autostart entry.
 * applyStartWithDesktop drives both ways: for on, prepareStartupTaskFile reads the shipped task
 * file and puts the program's path into it, and install_entry writes the result; for off,
 * remove_entry unlinks the entry. Failures come back as false or an empty optional, and errno
 * carries the cause of a failed preparation up to the message printed there.
 */
#include "app/startup-task.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/desktop/desktop-entry.h"
#include "platform/files/paths.h"
#include "platform/files/replace-file.h"

const char kStartupTaskFileName[] = "HalcyraStartup.desktop";
const char kStartupEntryFileName[] = "halcyra-startup.desktop";

namespace {

// The whole file, or nothing with errno set.
std::optional<std::string> read_whole_file(const std::string &path) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) {
    errno = EINVAL;
    return std::nullopt;
  }
  // A stream need not set errno, so it is cleared first; a stale value from an earlier call would
  // otherwise be reported as the cause.
  errno = 0;
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    if (errno == 0) errno = ENOENT;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets failbit on `text`, not badbit on `in`, so it comes back as an empty string
  // and not as a failure.
  if (in.bad()) {
    if (errno == 0) errno = EIO;
    return std::nullopt;
  }
  return text.str();
}

bool install_entry(const std::string &entry, const std::string &text) {
  std::string folder = entry.substr(0, entry.rfind('/'));
  if (!make_directories(folder)) {
    log_printf(M_ERROR, "Unable to create the autostart folder %s: %s\n", folder.c_str(),
               strerror(errno));
    return false;
  }
  if (!replace_file_contents(entry, text)) {
    log_printf(M_ERROR, "Unable to write the autostart entry %s: %s\n", entry.c_str(),
               strerror(errno));
    return false;
  }
  log_printf(M_INF, "Installed the autostart entry %s\n", entry.c_str());
  return true;
}

bool remove_entry(const std::string &entry) {
  // An entry already gone counts as removed, so turning the start off twice succeeds both times.
  if (unlink(entry.c_str()) != 0 && errno != ENOENT) {
    log_printf(M_ERROR, "Unable to delete the autostart entry %s: %s\n", entry.c_str(),
               strerror(errno));
    return false;
  }
  log_printf(M_INF, "Removed the autostart entry %s\n", entry.c_str());
  return true;
}

}  // namespace

HXStartupTask::HXStartupTask() : HXStartupTask(executable_path(), executable_directory()) {}

HXStartupTask::HXStartupTask(std::string programPath, std::string programFolder)
    : programPath_(std::move(programPath)), programFolder_(std::move(programFolder)) {
  // The task file's name is appended directly: "/opt/x" becomes "/opt/x/", while an empty folder
  // stays empty and does not turn into the root.
  if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
}

std::string HXStartupTask::startupEntryPath() {
  std::string folder = autostart_directory();
  return folder.empty() ? "" : folder + "/" + kStartupEntryFileName;
}

std::optional<std::string> HXStartupTask::prepareStartupTaskFile() const {
  std::string taskFile = programFolder_ + kStartupTaskFileName;
  std::optional<std::string> text = read_whole_file(taskFile);
  if (!text) {
    // Logging may change errno, so the cause is saved here and restored for the caller, which
    // prints it.
    int error = errno;
    log_printf(M_ERROR, "Unable to read the startup task file %s: %s\n", taskFile.c_str(),
               strerror(error));
    errno = error;
    return std::nullopt;
  }
  std::string exec;
  if (programPath_.empty() || !desktop_exec_argument(programPath_, &exec)) {
    log_printf(M_ERROR, "The program's path cannot be named in an autostart entry: %s\n",
               programPath_.c_str());
    errno = EINVAL;
    return std::nullopt;
  }
  return set_desktop_entry_exec(*text, exec + " -autorun");
}

bool HXStartupTask::applyStartWithDesktop(bool on) const {
  // Started from a folder that has since gone, the program cannot know
  // where it stands; it leaves the start as it was.
  char *current = getcwd(nullptr, 0);
  if (!current) {
    fprintf(stderr, "DEBUG:[ippserver] GetCurrentDirectory failed!  Error is %d \n", errno);
    return false;
  }
  free(current);

  std::string entry = startupEntryPath();
  bool done;
  if (on) {
    // The text is prepared before the entry is touched, so an unreadable task file leaves an
    // installed entry as it was.
    std::optional<std::string> text = prepareStartupTaskFile();
    if (!text) {
      fprintf(stderr, "DEBUG:[ippserver] _CreateXMLScheduledTask failed!  Error is %d \n", errno);
      return false;
    }
    done = !entry.empty() && install_entry(entry, *text);
  } else {
    done = !entry.empty() && remove_entry(entry);
  }
  if (entry.empty()) log_printf(M_ERROR, "No home folder is known: no autostart folder\n");
  fprintf(stderr, "DEBUG:[ippserver] Write autostart entry Complete\r\n");
  return done;
}
