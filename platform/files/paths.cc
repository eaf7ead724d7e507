/*
 * Works out the folders the program uses and resolves paths. The running executable's link in
 * /proc gives its path, and from that its folder; program_directory weighs this folder against the
 * environment and the user's write access. The choice itself is a function of plain values, so it
 * can be run without touching the environment or the disk. Failures come back as "" or false,
 * except that an unreadable executable path gives the folder "./".
 */
#include "platform/files/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::string with_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string program_directory_from(const char *halcyra_home, const std::string &exe_dir, bool exe_dir_writable,
                                   const char *xdg_data_home, const char *home) {
  if (halcyra_home && *halcyra_home) return with_slash(halcyra_home);
  if (exe_dir_writable) return exe_dir;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks, and HOME is
  // tried next.
  if (xdg_data_home && *xdg_data_home == '/') return with_slash(xdg_data_home) + "halcyra/";
  if (home && *home) return with_slash(home) + ".local/share/halcyra/";
  return exe_dir;
}

std::string program_directory() {
  const std::string exe_dir = executable_directory();
  const char *halcyra_home = getenv("HALCYRA_HOME");
  const bool writable = access(exe_dir.c_str(), W_OK) == 0;
  std::string dir = program_directory_from(halcyra_home, exe_dir, writable, getenv("XDG_DATA_HOME"), getenv("HOME"));
  // Only the per-user data folder is created here; a folder named by HALCYRA_HOME is left to
  // whoever set it.
  if (dir != exe_dir && !(halcyra_home && *halcyra_home)) make_directories(dir.substr(0, dir.size() - 1));
  return dir;
}

std::string executable_path() {
  // readlink does not terminate and silently truncates: grow until it fits.
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    // A count equal to the buffer size may mean a cut path, so 256 bytes in a 256-byte buffer
    // leads to another try with 512.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string executable_directory() {
  std::string exe = executable_path();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

bool make_directories(const std::string &path) {
  // Starting at 1 skips the root slash: "/a/b" makes "/a", then "/a/b". Errors from mkdir are
  // ignored, since a folder may already exist; the stat below decides the result.
  for (size_t at = 1; at <= path.size(); at++)
    if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string canonical_path(const std::string &path, bool keep_link_name) {
  if (path.empty() || path[0] != '/') return "";
  char resolved[PATH_MAX];
  struct stat info;
  size_t slash = path.find_last_not_of('/');
  // Finds the slash before the last part: "/usr/bin/lpr" gives 8, splitting it into "/usr/bin" and
  // "lpr". A path of slashes alone has no last part and goes to realpath.
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (keep_link_name && slash != std::string::npos && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::string leaf = path.substr(slash + 1);
    while (!leaf.empty() && leaf.back() == '/') leaf.pop_back();
    if (leaf != "." && leaf != "..") {
      // keep_link_name is false in this call, so links in the folder part are all resolved.
      std::string folder = canonical_path(slash == 0 ? "/" : path.substr(0, slash));
      if (folder.empty()) return "";
      // The root already ends in a slash; adding another would give "//name".
      return (folder == "/" ? folder : folder + "/") + leaf;
    }
  }
  return realpath(path.c_str(), resolved) ? resolved : "";
}
