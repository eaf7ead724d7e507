// Crash dumps.
//
// A handler for the fatal signals writes a dump file into the folder the
// caller names (the program's own, beside the log): the signal, the fault
// address, the registers, a backtrace and the memory map.
// Everything the handler needs is prepared at installation, so that inside
// the handler only async-signal-safe calls remain (open, write, read,
// clock_gettime, backtrace on an already loaded unwinder, sigaction, raise).
//
// The dump is a text file; it keeps the name "<caption>HLC0001<date><time>.dmp"
// that users and support already know.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"

namespace {

// Names are cut to 259 characters, as they always have been; on Linux the
// last component must also fit the file system's 255 bytes.
constexpr size_t kMaxNameChars = 259;
constexpr size_t kMaxComponentBytes = 255;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Folder, cleaned caption and "HLC0001"; empty when no dump can be written.
char g_prefix[4096 + 4 * kMaxNameChars + 16];
char g_caption[4 * kMaxNameChars + 1];
// Seconds east of UTC, taken at installation: converting the time inside the
// handler must not touch the time zone machinery.  A change of daylight
// saving time after start-up is therefore not reflected in the name.
long g_utc_offset = 0;
// The thread writing a dump, 0 when none.
std::atomic<pid_t> g_dumping{0};

// Cuts the UTF-8 text s to at most max_chars characters and max_bytes
// bytes, never splitting a character.
void cut_utf8(char *s, size_t max_chars, size_t max_bytes) {
  size_t at = 0, chars = 0;
  while (s[at]) {
    size_t len = 1;
    while ((static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80) len++;
    if (chars == max_chars || at + len > max_bytes) break;
    at += len;
    chars++;
  }
  s[at] = '\0';
}

// A small writer for the handler: fixed buffer, no allocation, no stdio.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  ~Out() { flush(); }

  Out &str(const char *s) {
    while (*s) put(*s++);
    return *this;
  }
  Out &dec(long long v) {
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
    if (v < 0) put('-');
    return udec(u, 1);
  }
  Out &udec(unsigned long long v, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width) digits[n++] = '0';
    while (n) put(digits[--n]);
    return *this;
  }
  Out &hex(unsigned long long v) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kDigits[v & 15];
      v >>= 4;
    } while (v);
    put('0');
    put('x');
    while (n) put(digits[--n]);
    return *this;
  }
  void flush() {
    for (size_t done = 0; done < len_;) {
      ssize_t n = write(fd_, buf_ + done, len_ - done);
      if (n <= 0) break;  // nobody is told about a failed dump
      done += static_cast<size_t>(n);
    }
    len_ = 0;
  }

 private:
  void put(char c) {
    if (len_ == sizeof(buf_)) flush();
    buf_[len_++] = c;
  }

  int fd_;
  char buf_[512];
  size_t len_ = 0;
};

const char *signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

struct LocalTime {
  long long year;
  unsigned month, day, hour, minute, second, millisecond;
};

// The current local time, from the clock and the offset taken at
// installation.  Days since 1970 become a civil date by integer arithmetic
// on 400-year eras of the proleptic Gregorian calendar.
LocalTime local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long long t = static_cast<long long>(ts.tv_sec) + g_utc_offset;
  long long days = t / 86400, secs = t % 86400;
  if (secs < 0) secs += 86400, days--;

  long long z = days + 719468;  // days since 0000-03-01
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;                                    // [0, 146096]
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  long long mp = (5 * doy + 2) / 153;                                  // March = 0
  LocalTime lt;
  lt.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  lt.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  lt.year = yoe + era * 400 + (lt.month <= 2);
  lt.hour = static_cast<unsigned>(secs / 3600);
  lt.minute = static_cast<unsigned>(secs / 60 % 60);
  lt.second = static_cast<unsigned>(secs % 60);
  lt.millisecond = static_cast<unsigned>(ts.tv_nsec / 1000000);
  return lt;
}

void write_registers(Out &out, void *context) {
#ifdef __x86_64__
  static const struct {
    const char *name;
    int index;
  } kRegs[] = {
      {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
      {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
      {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
      {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
      {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
      {"cr2", REG_CR2},
  };
  if (!context) return;
  const greg_t *gregs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  out.str("registers:\n");
  for (const auto &reg : kRegs)
    out.str("  ").str(reg.name).str(" ").hex(static_cast<unsigned long long>(gregs[reg.index])).str("\n");
#else
  (void)out;
  (void)context;
#endif
}

void write_dump(int sig, siginfo_t *info, void *context) {
  if (!g_prefix[0]) return;

  LocalTime now = local_now();
  char stamp[32];  // "%4d%02d%02d" "%02d%02d%02d%03d"
  {
    char *p = stamp;
    auto put = [&p](unsigned long long v, int width) {
      for (int i = width - 1; i >= 0; i--, v /= 10) p[i] = static_cast<char>('0' + v % 10);
      p += width;
    };
    put(static_cast<unsigned long long>(now.year), 4);
    put(now.month, 2);
    put(now.day, 2);
    put(now.hour, 2);
    put(now.minute, 2);
    put(now.second, 2);
    put(now.millisecond, 3);
    *p = '\0';
  }
  char name[sizeof(g_prefix) + sizeof(stamp) + 8];
  stpcpy(stpcpy(stpcpy(name, g_prefix), stamp), ".dmp");
  cut_utf8(name, kMaxNameChars, sizeof(name) - 1);
  char *base = strrchr(name, '/');
  base = base ? base + 1 : name;
  cut_utf8(base, kMaxNameChars, kMaxComponentBytes);

  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  {
    Out out(fd);
    out.str(g_caption).str(" crash dump\n");
    out.str("time: ").udec(static_cast<unsigned long long>(now.year), 4).str("-");
    out.udec(now.month, 2).str("-").udec(now.day, 2).str(" ");
    out.udec(now.hour, 2).str(":").udec(now.minute, 2).str(":").udec(now.second, 2);
    out.str(".").udec(now.millisecond, 3).str(" (local)\n");
    out.str("process: ").dec(getpid()).str(" thread: ").dec(gettid()).str("\n");
    out.str("signal: ").dec(sig).str(" (").str(signal_name(sig)).str(")\n");
    if (info) {
      out.str("code: ").dec(info->si_code).str("\n");
      out.str("address: ").hex(reinterpret_cast<uintptr_t>(info->si_addr)).str("\n");
    }
    write_registers(out, context);
    out.str("backtrace:\n");
  }
  void *frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);

  static const char kMaps[] = "memory map:\n";
  ssize_t ignored = write(fd, kMaps, sizeof(kMaps) - 1);
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(maps, buf, sizeof(buf))) > 0) ignored = write(fd, buf, static_cast<size_t>(n));
    close(maps);
  }
  (void)ignored;
  close(fd);
}

void on_fatal_signal(int sig, siginfo_t *info, void *context) {
  pid_t self = gettid();
  pid_t none = 0;
  if (g_dumping.compare_exchange_strong(none, self)) {
    write_dump(sig, info, context);
  } else if (none != self) {
    // Another thread is writing the dump and will end the process.
    for (;;) pause();
  }
  // Otherwise the dump itself faulted: give up on it and just die.

  // Die of the signal itself so the exit status tells what happened.  The
  // signal stays blocked until the handler returns; then it is delivered
  // again with the default action (a faulting instruction also re-faults).
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

void install_crash_handler(const char *folder, const char *caption, int show_messages) {
  // On Windows this warned about a missing or outdated DBGHELP.DLL.  Here
  // the dump is written by our own code, so those messages cannot occur and
  // show_messages has nothing to control.
  (void)show_messages;

  snprintf(g_caption, sizeof(g_caption), "%s", caption ? caption : "");
  cut_utf8(g_caption, kMaxNameChars, sizeof(g_caption) - 1);
  std::string prefix = folder ? folder : "";
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (const char *c = g_caption; *c; c++) prefix += *c == '.' ? '-' : *c == ' ' ? '_' : *c;
  prefix += "HLC0001";
  std::string native;
  if (utf8_to_wide(prefix.c_str(), &native) && native.size() < sizeof(g_prefix))
    memcpy(g_prefix, native.c_str(), native.size() + 1);
  else
    g_prefix[0] = '\0';

  tzset();
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) g_utc_offset = local.tm_gmtoff;

  // The first backtrace loads the unwinder, which must not happen inside
  // the handler.
  void *frame[1];
  backtrace(frame, 1);

  // A stack overflow can only be handled on a stack of its own.  Such a
  // stack belongs to one thread: this serves the installing thread, the
  // main thread.  Another thread that overflows its stack still dies of
  // SIGSEGV, only without a dump.
  static void *alt_stack = nullptr;
  if (!alt_stack) {
    size_t size = std::max<size_t>(static_cast<size_t>(SIGSTKSZ), 64 * 1024);
    alt_stack = malloc(size);
    if (alt_stack) {
      stack_t ss{};
      ss.ss_sp = alt_stack;
      ss.ss_size = size;
      sigaltstack(&ss, nullptr);
    }
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}
