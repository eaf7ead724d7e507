/*
 * Makes the user's folder and then vets whatever stands at that path, so one that already existed
 * passes the same tests as a new one. The result ends in a slash, ready for a file name.
 */
#include "updater/temp-folder.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "diagnostics/diagnostics.h"

std::string updater_temp_folder(std::string *error) {
  const char *tmp = getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // With TMPDIR "/var/tmp//" and user 1000 this is "/var/tmp/halcyra-1000".
  std::string folder = base + "/halcyra-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "Unable to create " + folder + ": " + strerror(errno);
    log_printf(M_ERROR, "%s\n", error->c_str());
    return "";
  }
  struct stat st;
  // lstat reports a link itself, where stat would describe its target.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *error = folder + " is not a folder of this user's own";
    log_printf(M_ERROR, "%s\n", error->c_str());
    return "";
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    *error = "Unable to close " + folder + " to other users: " + strerror(errno);
    log_printf(M_ERROR, "%s\n", error->c_str());
    return "";
  }
  return folder + "/";
}
