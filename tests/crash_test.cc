#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

using testutil::ScopedEnv;

// ---- ways to die ----

void write_through_null() {
  volatile int *volatile target = nullptr;
  *target = 1;
}

void call_abort() { abort(); }

// A fatal signal that does not come from a faulting instruction: returning
// from the handler alone would not end the process.
void raise_bus_error() { raise(SIGBUS); }

volatile int g_keep_recursing = 1;

__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  int below = g_keep_recursing ? recurse(depth + 1) : 0;
  return below + frame[0];
}

void overflow_stack() { recurse(0); }

// Runs `crash` in a child that has the handler installed with `folder` as
// its dump folder, and returns the child's wait status.
int crash_child(const std::string &folder, const std::string &caption, void (*crash)()) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Keep a stack overflow quick even where the stack is unlimited.
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (8u << 20)) stack.rlim_cur = 8u << 20;
    setrlimit(RLIMIT_STACK, &stack);

    install_crash_handler(folder.c_str(), caption.c_str(), 0);
    crash();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// The clock the handler reads; time() may lag behind it by a tick.
time_t precise_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

size_t utf8_chars(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Local time runs away from UTC, and off the full hour, so that a dump
// named in UTC, or with the offset applied the wrong way, shows.
class CrashTest : public testing::Test {
 protected:
  CrashTest() { tzset(); }
  ~CrashTest() override {
    tz_.reset();
    tzset();
  }

  std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "XST+03:30");
  testutil::TempDir dir_;
};

struct CrashCase {
  const char *name;
  void (*crash)();
  int signal;
  const char *signal_name;
};

void PrintTo(const CrashCase &c, std::ostream *os) { *os << c.name; }

class CrashDumpTest : public CrashTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(CrashDumpTest, DumpIsWrittenAndProcessDiesOfTheSignal) {
  const CrashCase &c = GetParam();
  time_t before = precise_now();
  int status = crash_child(dir_.path(), "Halcyra 2.8", c.crash);
  time_t after = precise_now();

  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(c.signal, WTERMSIG(status));

  std::vector<std::string> names = names_in(dir_.path());
  ASSERT_EQ(1u, names.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(names[0], m,
                               std::regex(R"(Halcyra_2-8HLC0001(\d{14})(\d{3})\.dmp)")))
      << names[0];

  // The name holds the local date and time of the crash: a valid one, and
  // one between the moments before and after the child ran.
  std::string stamp = m[1];
  struct tm tm {};
  tm.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(stamp.substr(6, 2));
  tm.tm_hour = std::stoi(stamp.substr(8, 2));
  tm.tm_min = std::stoi(stamp.substr(10, 2));
  tm.tm_sec = std::stoi(stamp.substr(12, 2));
  tm.tm_isdst = -1;
  time_t when = mktime(&tm);
  char normalised[32];
  strftime(normalised, sizeof(normalised), "%Y%m%d%H%M%S", &tm);
  EXPECT_EQ(stamp, normalised) << "not a valid date and time";
  EXPECT_LE(before, when);
  EXPECT_GE(after, when);

  std::string dump = testutil::read_file(dir_.file(names[0]));
  std::string signal = std::to_string(c.signal) + " (" + c.signal_name + ")";
  EXPECT_NE(std::string::npos, dump.find(signal)) << dump.substr(0, 2000);

  // A backtrace frame and the map line of this very program.
  const std::string exe = self_exe();
  bool frame = false, mapped = false;
  std::regex frame_form(R"(\[0x[0-9a-f]+\]$)");
  std::regex maps_form(R"(^[0-9a-f]+-[0-9a-f]+ [r-][w-][x-][ps] [0-9a-f]+ .*)");
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    frame = frame || std::regex_search(line, frame_form);
    mapped = mapped || (std::regex_match(line, maps_form) && line.size() > exe.size() &&
                        line.compare(line.size() - exe.size(), std::string::npos, exe) == 0);
  }
  EXPECT_TRUE(frame) << dump.substr(0, 2000);
  EXPECT_TRUE(mapped) << dump.substr(0, 2000);
#ifdef __x86_64__
  EXPECT_NE(std::string::npos, dump.find("rip 0x")) << dump.substr(0, 2000);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashDumpTest,
    testing::Values(CrashCase{"NullWrite", write_through_null, SIGSEGV, "SIGSEGV"},
                    CrashCase{"Abort", call_abort, SIGABRT, "SIGABRT"},
                    CrashCase{"RaisedBusError", raise_bus_error, SIGBUS, "SIGBUS"},
                    // Only an alternate signal stack lets the handler run here.
                    CrashCase{"StackOverflow", overflow_stack, SIGSEGV, "SIGSEGV"}),
    [](const testing::TestParamInfo<CrashCase> &p) { return std::string(p.param.name); });

// Long captions are cut so that the whole file name stays within 259
// characters and its last component within 255 bytes, without splitting a
// character.
TEST_F(CrashTest, LongNameIsCut) {
  const struct {
    const char *name;
    std::string caption;
    size_t path_chars;  // expected length of the whole path, 0: not checked
    size_t name_bytes;  // expected length of the file name, 0: not checked
  } cases[] = {
      {"ascii", std::string(300, 'x'), 259, 0},
      {"two-byte", [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "\xC3\xA9";
         return s;
       }(), 0, 254},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir home;
    // A folder named with its final "/" gets no second one.
    int status = crash_child(home.path() + "/", c.caption, write_through_null);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> names = names_in(home.path());
    ASSERT_EQ(1u, names.size());
    std::string full = home.path() + "/" + names[0];
    if (c.path_chars) {
      EXPECT_EQ(c.path_chars, utf8_chars(full));
    }
    if (c.name_bytes) {
      EXPECT_EQ(c.name_bytes, names[0].size());
    }
    EXPECT_EQ(0u, names[0].find(c.caption.substr(0, 8)));
    EXPECT_TRUE(utf8_to_wide(full.c_str(), nullptr)) << "a character was split";
  }
}

}  // namespace
