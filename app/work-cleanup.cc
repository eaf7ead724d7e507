#include "app/work-cleanup.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>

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

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::string workFilesJournalPath() { return program_directory() + "WorkFiles.journal"; }

int removeLeftoversOfEarlierRun(const HXJobHistory &history, const std::string &journal,
                                const std::string &workFolder, const std::string &configFolder) {
  std::set<std::string> kept;
  for (const JobRecord &record : history.jobHistory()) kept.insert(record.fullfilename);
  std::set<std::string> folders = {workFolder.empty() || workFolder.back() == '/' ? workFolder : workFolder + "/"};
  int removed = 0;
  for (const std::string &path : file_journal_unsettled(journal)) {
    folders.insert(folder_of(path));
    if (kept.count(path)) {
      log_printf(M_INF, "Kept %s, left by an earlier run: the job history refers to it\n", path.c_str());
      continue;
    }
    if (is_regular_file(path) && remove_leftover(path)) removed++;
  }
  for (const std::string &folder : folders) removed += remove_temporaries(folder, kRasterPage);
  removed += remove_temporaries(configFolder, kConfigurationTemp);
  return removed;
}
