#include "app/work-cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "app/job-history.h"
#include "diagnostics/diagnostics.h"
#include "platform/files/file-journal.h"
#include "platform/files/paths.h"

namespace {

const std::regex kRasterPage(R"(\.Temp_Page_([0-9]+)-[0-9]+_[0-9]+\.bmp)");
const std::regex kConfigurationTemp(R"(.+\.new-([0-9]+)-[0-9]+)");

bool is_regular_file(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool process_runs(const std::string &pid_text) {
  long pid = strtol(pid_text.c_str(), nullptr, 10);
  if (pid <= 0 || pid == getpid()) return pid == getpid();
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool remove_leftover(const std::string &path) {
  if (unlink(path.c_str()) != 0) {
    log_printf(M_ERROR, "Unable to remove %s, left by an earlier run: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  log_printf(M_INF, "Removed %s, left by an earlier run\n", path.c_str());
  return true;
}

// Removes the temporaries in `folder` whose name matches `pattern` (the
// process id its first group) and whose process has ended.
int remove_temporaries(const std::string &folder, const std::regex &pattern) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  int removed = 0;
  while (const dirent *entry = readdir(dir)) {
    std::cmatch match;
    if (!std::regex_match(entry->d_name, match, pattern) || process_runs(match[1].str())) continue;
    std::string path = prefix + entry->d_name;
    if (is_regular_file(path) && remove_leftover(path)) removed++;
  }
  closedir(dir);
  return removed;
}

std::string canonical(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// A file the journal names, split into its folder (opened) and its name,
// when it is a plain file directly inside the work folder.
class WorkFile {
 public:
  // `work` is the canonical work folder; *why says what else the path is.
  WorkFile(const std::string &path, const std::string &work, std::string *why) {
    size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/') {
      *why = "not an absolute path";
      return;
    }
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
      *why = "a path through \".\" or \"..\"";
      return;
    }
    name_ = path.substr(slash + 1);
    std::string folder = path.substr(0, slash == 0 ? 1 : slash);
    if (name_.empty() || name_ == "." || name_ == "..") {
      *why = "not a file's path";
      return;
    }
    if (work.empty() || canonical(folder) != work) {
      *why = "not in the work folder " + (work.empty() ? std::string("(which cannot be found)") : work);
      return;
    }
    // The folder opened is the work folder itself, whatever changed on the
    // way since it was resolved.
    struct stat opened, expected;
    dir_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0 || fstat(dir_, &opened) != 0 || stat(work.c_str(), &expected) != 0 ||
        opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino) {
      *why = "not in the work folder " + work;
      return;
    }
    struct stat file;
    if (fstatat(dir_, name_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = "gone";
      return;
    }
    if (S_ISLNK(file.st_mode)) *why = "a symbolic link";
    else if (!S_ISREG(file.st_mode)) *why = "not a plain file";
    else ok_ = true;
  }
  ~WorkFile() {
    if (dir_ >= 0) close(dir_);
  }
  WorkFile(const WorkFile &) = delete;
  WorkFile &operator=(const WorkFile &) = delete;

  bool ok() const { return ok_; }
  // Removes the file (never a symbolic link put there meanwhile: unlinkat
  // removes the entry itself).
  bool remove(const std::string &path, const char *what) {
    if (unlinkat(dir_, name_.c_str(), 0) != 0) {
      log_printf(M_ERROR, "Unable to remove %s, %s: %s\n", path.c_str(), what, strerror(errno));
      return false;
    }
    log_printf(M_INF, "Removed %s, %s\n", path.c_str(), what);
    return true;
  }

 private:
  int dir_ = -1;
  std::string name_;
  bool ok_ = false;
};

}  // namespace

std::string workFilesJournalPath() { return program_directory() + "WorkFiles.journal"; }

int removeLeftoversOfEarlierRun(const HXJobHistory &history, const std::string &journal,
                                const std::string &workFolder, const std::string &configFolder,
                                std::vector<std::string> *kept) {
  std::map<std::string, const JobRecord *> named;
  std::vector<JobRecord> records = history.jobHistory();
  for (const JobRecord &record : records) named.emplace(record.fullfilename, &record);
  const std::string work = canonical(workFolder);
  file_journal_files earlier = file_journal_read(journal);
  int removed = 0;
  auto skipped = [](const std::string &path, const std::string &why) {
    if (why != "gone") log_printf(M_ERROR, "Left %s, named in the work-file journal: %s\n", path.c_str(), why.c_str());
  };

  for (const std::string &path : earlier.unsettled) {
    std::string why;
    WorkFile file(path, work, &why);
    if (!file.ok()) {
      skipped(path, why);
      continue;
    }
    auto record = named.find(path);
    if (record != named.end()) {
      log_printf(M_INF, "Kept %s, left by an earlier run: the job history refers to it\n", path.c_str());
      // The document of a job that was not carried out goes with its record.
      if (kept && record->second->printstate == 0) kept->push_back(path);
      continue;
    }
    if (file.remove(path, "left by an earlier run")) removed++;
  }
  for (const std::string &path : earlier.kept) {
    std::string why;
    WorkFile file(path, work, &why);
    if (!file.ok()) {
      skipped(path, why);
    } else if (named.count(path)) {
      if (kept) kept->push_back(path);
    } else if (file.remove(path, "the document of a job no record names any more")) {
      removed++;
    }
  }
  if (!work.empty()) removed += remove_temporaries(work, kRasterPage);
  removed += remove_temporaries(configFolder, kConfigurationTemp);
  return removed;
}

bool removeKeptDocument(const std::string &path) {
  if (!file_journal_is_kept(path)) return false;
  // The journal lists the document as the program's; it must still be a
  // plain file in the folder it was left in.
  size_t slash = path.rfind('/');
  std::string why;
  WorkFile file(path, slash == std::string::npos ? "" : canonical(path.substr(0, slash == 0 ? 1 : slash)), &why);
  bool removed = file.ok() && file.remove(path, "the document of a job record that has gone");
  if (!file.ok() && why != "gone") log_printf(M_ERROR, "Left %s: %s\n", path.c_str(), why.c_str());
  file_journal_settle(path);  // the program no longer answers for it either way
  return removed;
}
