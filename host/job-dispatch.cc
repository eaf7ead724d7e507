// What the virtual printers do with a received document: save it into a
// folder, open it on this computer, or open it with a chosen program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "host/job-actions.h"
#include "platform/desktop/launch.h"
#include "platform/files/file-journal.h"
#include "platform/files/paths.h"

namespace {

// The name a document takes in a folder: its own, or "name 2.ext", "name
// 3.ext" ... when the folder holds that name already.
struct folder_names {
  std::string dir, name;
  size_t dot;
  folder_names(const std::string &path, const std::string &folder) {
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  }
  std::string candidate(int n) const {
    return dir + (n == 1 ? name : name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot));
  }
};

constexpr int kMaxNames = 10000;

bool copy_data(int in, int out) {
  char buf[65536];
  ssize_t got;
  while ((got = read(in, buf, sizeof(buf))) > 0) {
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(out, buf + done, static_cast<size_t>(got - done));
      if (n <= 0) return false;
      done += n;
    }
  }
  return got == 0;
}

// Across file systems: the copy claims a free name, is filled, and then the
// document is deleted.  A copy that fails is deleted instead.
bool copy_and_delete(const std::string &path, const folder_names &names, std::string *saved, std::string *why) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *why = strerror(errno);
    log_printf(M_ERROR, "Unable to open %s: %s\n", path.c_str(), why->c_str());
    return false;
  }
  int out = -1;
  std::string target;
  for (int n = 1; out < 0 && n < kMaxNames; n++) {
    target = names.candidate(n);
    out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    *why = strerror(errno);
    log_printf(M_ERROR, "Unable to create a file in %s: %s\n", names.dir.c_str(), why->c_str());
    close(in);
    return false;
  }
  file_journal_add(target);  // a copy cut short is removed at the next start
  bool ok = copy_data(in, out);
  int error = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    *why = strerror(error);
    log_printf(M_ERROR, "Copy of %s into %s failed: %s\n", path.c_str(), target.c_str(), why->c_str());
    unlink(target.c_str());
  } else {
    if (unlink(path.c_str()) != 0)
      log_printf(M_ERROR, "Unable to delete %s after copying it: %s\n", path.c_str(), strerror(errno));
    *saved = target;
  }
  file_journal_settle(target);
  return ok;
}

// Moves the document into `folder` under a free name (see folder_names);
// nothing there is ever overwritten.  Within one file system the document
// is renamed; across file systems it is copied and then deleted.
bool move_into_folder(const std::string &path, const std::string &folder, std::string *saved, std::string *why) {
  if (!make_directories(folder)) {
    *why = strerror(errno);
    log_printf(M_ERROR, "Unable to create the folder %s: %s\n", folder.c_str(), why->c_str());
    return false;
  }
  folder_names names(path, folder);
  struct stat into, from;
  size_t slash = path.rfind('/');
  std::string from_dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (stat(names.dir.c_str(), &into) == 0 && stat(from_dir.c_str(), &from) == 0 && into.st_dev == from.st_dev &&
      into.st_ino == from.st_ino) {
    // The folder is the work folder: the document is there already.
    *saved = path;
    return true;
  }
  for (int n = 1; n < kMaxNames; n++) {
    std::string target = names.candidate(n);
    int moved = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without a rename that refuses to replace: a second
      // name for the document, then the first one goes.
      moved = link(path.c_str(), target.c_str());
      if (moved == 0 && unlink(path.c_str()) != 0)
        log_printf(M_ERROR, "Unable to delete %s after linking it: %s\n", path.c_str(), strerror(errno));
      if (moved != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) errno = EXDEV;  // no links there
    }
    if (moved == 0) {
      *saved = target;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == EXDEV) return copy_and_delete(path, names, saved, why);
    *why = strerror(errno);
    log_printf(M_ERROR, "Unable to move %s into %s: %s\n", path.c_str(), folder.c_str(), why->c_str());
    return false;
  }
  *why = "no free name";
  log_printf(M_ERROR, "Unable to move %s into %s: no free name\n", path.c_str(), folder.c_str());
  return false;
}

}  // namespace

JobOutcome saveInFolder(const std::string &path, const std::string &folder, std::string *saved) {
  std::string why;
  if (move_into_folder(path, folder, saved, &why)) return JobOutcome::success();
  return JobOutcome::failure("The document could not be saved in " + folder + ": " + why + ".");
}

JobOutcome openOnPc(const std::string &path) {
  int rc = start_desktop_opener(path);
  if (rc == 0) return JobOutcome::success();
  return JobOutcome::failure(std::string("The document could not be opened: xdg-open cannot be started: ") +
                               strerror(rc) + ".");
}

JobOutcome openWithApp(const std::string &program, const std::string &path) {
  if (program.empty()) return JobOutcome::failure("No program is set to open the document with.");
  int rc = start_detached(program.c_str(), path);
  if (rc == 0) return JobOutcome::success();
  return JobOutcome::failure("The program " + program + " cannot be started: " + strerror(rc) + ".");
}
