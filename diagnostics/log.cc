// The process-wide log file.
//
// Every thread of the program writes here.  One lock serialises opening the
// file, formatting the message and writing the entry, so entries never
// interleave; each entry is flushed at once so that a crash loses nothing
// that was already logged.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <string>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"

namespace {

constexpr size_t kPathSize = 512;
constexpr size_t kMessageSize = 5120;

// Indexed by the level after it has been capped at 4.
constexpr const char *kPrefix[] = {"", "M_INF", "M_DEBUG", "M_ERROR", "M_ERROR"};

char g_path[kPathSize];
// A line of level L is written only when (L & mask) == L.  Zero until a path
// is set, so lines of levels 1..4 that come earlier are dropped.
std::atomic<uint8_t> g_mask{0};
FILE *g_file = nullptr;

// Threads may still log while the process runs its exit handlers, so the
// lock is never destroyed.
std::mutex &log_lock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

// Opens the log for appending (plain UTF-8, no byte-order mark: text tools
// and viewers show it as it is).  Called under the lock.
bool open_log() {
  std::string native;
  if (!utf8_to_wide(g_path, &native)) {
    errno = EILSEQ;
  } else {
    // "e": the file must not leak into the programs we start.
    g_file = fopen(native.c_str(), "a+e");
  }
  if (!g_file) {
    char text[256];
    fprintf(stderr, "Open Log File Fail! %s\n", strerror_r(errno, text, sizeof(text)));
    return false;
  }
  return true;
}

}  // namespace

void log_set_path(const char *path) {
  std::lock_guard<std::mutex> hold(log_lock());
  snprintf(g_path, sizeof(g_path), "%s", path ? path : "");
  g_mask = 0xFF;
}

const char *log_get_path() { return g_path; }

int log_close() {
  std::lock_guard<std::mutex> hold(log_lock());
  if (g_file) {
    fflush(g_file);
    fclose(g_file);
    g_file = nullptr;
  }
  return 0;
}

int log_printf(int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int result = log_vprintf(level, format, ap);
  va_end(ap);
  return result;
}

int log_vprintf(int level, const char *format, va_list ap) {
  int capped = level > 4 ? 4 : level;
  if ((capped & g_mask) != capped) return -1;

  char stamp[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

  std::lock_guard<std::mutex> hold(log_lock());
  if (!g_file && !open_log()) return -1;

  // A message that does not fit the buffer is not cut: it is formatted a
  // second time straight into the stream, so the entry is always whole.
  char message[kMessageSize];
  va_list again;
  va_copy(again, ap);
  int length = vsnprintf(message, sizeof(message), format, ap);
  if (length < 0) {
    va_end(again);
    return -1;  // the format itself is broken; nothing is written
  }

  if (level != 0) fprintf(g_file, "[%s] [%s]:", kPrefix[capped], stamp);
  if (static_cast<size_t>(length) < sizeof(message))
    fwrite(message, 1, static_cast<size_t>(length), g_file);
  else
    vfprintf(g_file, format, again);
  va_end(again);

  if (fflush(g_file) != 0 || ferror(g_file)) {
    clearerr(g_file);
    return -1;
  }
  return 0;
}
