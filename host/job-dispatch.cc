// Carrying out a received job according to its printer: print it, save it
// into a folder, open it on this computer, or open it with a program.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "host/ipp-server.h"
#include "platform/desktop/launch.h"
#include "platform/files/file-journal.h"
#include "platform/files/paths.h"

namespace {

thread_local std::string saved_copy_path;  // this job thread's last copy

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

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
bool copy_and_delete(const std::string &path, const folder_names &names) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    log_printf(M_ERROR, "Unable to open %s: %s\n", path.c_str(), strerror(errno));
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
    log_printf(M_ERROR, "Unable to create a file in %s: %s\n", names.dir.c_str(), strerror(errno));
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
    log_printf(M_ERROR, "Copy of %s into %s failed: %s\n", path.c_str(), target.c_str(), strerror(error));
    unlink(target.c_str());
  } else {
    if (unlink(path.c_str()) != 0)
      log_printf(M_ERROR, "Unable to delete %s after copying it: %s\n", path.c_str(), strerror(errno));
    saved_copy_path = target;
  }
  file_journal_settle(target);
  return ok;
}

// Moves the document into `folder` under a free name (see folder_names);
// nothing there is ever overwritten.  Within one file system the document
// is renamed; across file systems it is copied and then deleted.
bool move_into_folder(const std::string &path, const std::string &folder) {
  if (!make_directories(folder)) {
    log_printf(M_ERROR, "Unable to create the folder %s: %s\n", folder.c_str(), strerror(errno));
    return false;
  }
  folder_names names(path, folder);
  struct stat into, from;
  size_t slash = path.rfind('/');
  std::string from_dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (stat(names.dir.c_str(), &into) == 0 && stat(from_dir.c_str(), &from) == 0 && into.st_dev == from.st_dev &&
      into.st_ino == from.st_ino) {
    // The folder is the work folder: the document is there already.
    saved_copy_path = path;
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
      saved_copy_path = target;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == EXDEV) return copy_and_delete(path, names);
    log_printf(M_ERROR, "Unable to move %s into %s: %s\n", path.c_str(), folder.c_str(), strerror(errno));
    return false;
  }
  log_printf(M_ERROR, "Unable to move %s into %s: no free name\n", path.c_str(), folder.c_str());
  return false;
}

// Opens the document with the desktop's default application; the opener's
// exit status says whether it found one.
bool open_on_pc(const std::string &path) {
  pid_t pid;
  if (!start_desktop_opener(path, &pid)) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the chosen program with the document; it is not waited for (a
// thread of its own reaps it).
bool open_with_app(const std::string &program, const std::string &path) {
  pid_t pid;
  if (!start_program(program.c_str(), path, &pid)) return false;
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool has_prefix(const std::string &kind, const char *a, const char *b) {
  return !strcasecmp(kind.c_str(), a) || !strcasecmp(kind.c_str(), b);
}

}  // namespace

std::string HXIPPServer::savedCopyPath() { return saved_copy_path; }

bool HXIPPServer::findIPPPrinter(const std::string &name, PrinterSetting *found) const {
  log_printf(M_INF, "Try to find this ipp Printer: %s\n", name.c_str());
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto &setting : registered_) {
    if (!strcasecmp(setting.settings_printerName.c_str(), name.c_str())) {
      log_printf(M_INF, "We found this IPP Printer(%s)!\n", name.c_str());
      *found = setting;
      return true;
    }
  }
  log_printf(M_ERROR, "Sorry, We not found this ipp Printer(%s)!\n", name.c_str());
  return false;
}

int HXIPPServer::dispatchJob(const PrinterSetting &setting, const std::string &path,
                             const std::string &format, ipp_t *attrs) {
  std::string kind = setting.settings_rp.substr(0, setting.settings_rp.find('_'));
  log_printf(M_INF, "settings_rp_left:%s\n", kind.c_str());
  if (has_prefix(kind, "ipp/print/save-in-folder", "printers/save-in-folder")) {
    log_printf(M_INF, "Virtual Save-in-folder....\n");
    return move_into_folder(path, setting.settings_folder);
  }
  if (has_prefix(kind, "ipp/print/open-on-pc", "printers/open-on-pc")) {
    log_printf(M_INF, "Virtual Open-on-pc....\n");
    return open_on_pc(path);
  }
  if (has_prefix(kind, "ipp/print/open-with-app", "printers/open-with-app")) {
    log_printf(M_INF, "Virtual Open-with-app....\n");
    return open_with_app(setting.settings_folder, path);
  }
  log_printf(M_INF, "Send document to real printer....\n");
  const char *printer = setting.settings_printerName.c_str();
  auto print = format == "application/pdf" ? callbacks_.printPdfFile : callbacks_.printImageFile;
  log_printf(M_INF, format == "application/pdf" ? "Received a PDF file, Print to a PC printer: %s\n"
                                                : "Received a Image file, Print to a PC printer: %s\n",
             printer);
  if (!print) {
    log_printf(M_ERROR, "No printing is set up for %s: the job is not printed\n", printer);
    return 0;
  }
  return print(owner_, printer, path.c_str(), attrs) ? 1 : 0;
}

void HXIPPServer::processJob(job_record *job) {
  const std::string name = job->printer->printer_name;
  log_printf(M_INF, "RunProcessJobThread\n");
  log_printf(M_INF, "Try to locate ipp printer1: %s\n", name.c_str());
  log_printf(M_INF, "Try to locate ipp printer2: %s\n", name.c_str());
  std::string path = job_filename(job);
  saved_copy_path.clear();
  PrinterSetting setting;
  int result = 0;
  if (!findIPPPrinter(name, &setting)) {
    log_printf(M_ERROR, "Error, can't locate ipp the printer: %s, so we can't process the job too.\n",
               name.c_str());
    log_printf(M_INF, "Process the ipp job, error, %s\n", path.c_str());
  } else {
    log_printf(M_INF, "Find ipp printer: %s\n", name.c_str());
    if (file_exists(path)) {
      ipp_t *attrs = job_attributes_copy(job);
      result = dispatchJob(setting, path, job->format, attrs);
      ippDelete(attrs);
    }
    log_printf(M_INF, result ? "Process the job, success, %s\n" : "Process the job, error, %s\n",
               path.c_str());
  }
  if (callbacks_.onJobProcessed) callbacks_.onJobProcessed(job, owner_, result);
  // Carried out: the document has left the work folder, or is the one the
  // history keeps.
  file_journal_settle(path);
}
