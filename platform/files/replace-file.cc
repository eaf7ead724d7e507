/*
 * Writes the text to a sibling file and only then renames it over the target, so the order of
 * steps carries the guarantee: data is flushed before the rename, the folder after it. Once the
 * new file exists, each failure reaches one cleanup path that unlinks it and restores the errno
 * kept in `saved`. The pid and a process-wide atomic counter keep concurrent writers on different
 * names.
 */
#include "platform/files/replace-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace {

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes a folder's entries, so that a rename in it survives a crash.
void sync_directory(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool replace_file_contents(const std::string &native, const std::string &text) {
  std::filesystem::path target(native);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // an existing folder is fine

  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = native + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try, with the next serial.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  // Kept now because close and unlink may overwrite errno.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), native.c_str()) == 0) {
    sync_directory(dir);
    return true;
  }
  if (ok) saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}
