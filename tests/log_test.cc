#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "tests/support/test_util.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

size_t count_of(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    n++;
  return n;
}

std::string local_stamp() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The log state belongs to the whole process: every test closes the file
// and points the log at a file of its own.  Local time runs in a zone away
// from UTC so that a time stamp in UTC shows.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    log_close();
    const char *tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    setenv("TZ", "XST+03:30", 1);
    tzset();
  }
  void TearDown() override {
    log_close();
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::string use_file(const std::string &name) {
    std::string path = dir_.file(name);
    log_set_path(path.c_str());
    return path;
  }

  testutil::TempDir dir_;

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

// Must run in a fresh process, before anything has set a path: the death
// test in "threadsafe" style starts the test program anew for it.
TEST(LogBeforePath, LineIsDroppedSilently) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool dropped = log_printf(M_INF, "too early\n") == -1 && log_get_path()[0] == '\0';
        _exit(dropped ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");  // nothing on stderr either
}

TEST_F(LogTest, FirstLineOpensFileAndIsStampedWithLocalTime) {
  std::string path = use_file("Halcyra.log");
  EXPECT_STREQ(path.c_str(), log_get_path());
  EXPECT_FALSE(std::filesystem::exists(path)) << "setting the path must not open the file";

  std::string before = local_stamp();
  ASSERT_EQ(0, log_printf(M_INF, "Accepted connection from %s\n", "192.168.1.20"));
  std::string after = local_stamp();

  std::string content = testutil::read_file(path);
  // Plain UTF-8 from the first byte: no byte-order mark.
  ASSERT_NE(kBom, content.substr(0, 3));
  std::smatch m;
  std::string entry = content;
  ASSERT_TRUE(std::regex_match(
      entry, m,
      std::regex(R"(\[M_INF\] \[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\]:Accepted connection from 192\.168\.1\.20\n)")))
      << entry;
  // The stamp format sorts like the time it shows.
  EXPECT_LE(before, m[1].str());
  EXPECT_GE(after, m[1].str());
}

TEST_F(LogTest, LevelSelectsPrefix) {
  const struct {
    int level;
    const char *prefix;  // nullptr: the message is written alone
  } cases[] = {
      {0, nullptr},     {1, "M_INF"},   {2, "M_DEBUG"}, {3, "M_ERROR"},
      {4, "M_ERROR"},   {7, "M_ERROR"}, {8, "M_ERROR"}, {255, "M_ERROR"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    log_close();
    std::string path = use_file("level" + std::to_string(c.level) + ".log");
    ASSERT_EQ(0, log_printf(c.level, "message %d\n", c.level));
    std::string entry = testutil::read_file(path);
    std::string expected = "message " + std::to_string(c.level) + "\n";
    if (c.prefix) {
      std::regex form("\\[" + std::string(c.prefix) + "\\] \\[[0-9-]{10} [0-9:]{8}\\]:" + expected);
      EXPECT_TRUE(std::regex_match(entry, form)) << entry;
    } else {
      EXPECT_EQ(expected, entry);
    }
  }
}

TEST_F(LogTest, ReopeningAppendsWithoutAnyByteOrderMark) {
  std::string path = use_file("Halcyra.log");
  ASSERT_EQ(0, log_printf(M_INF, "one\n"));
  ASSERT_EQ(0, log_printf(M_ERROR, "two\n"));
  EXPECT_EQ(0, log_close());
  EXPECT_EQ(0, log_close());  // closing twice is harmless
  ASSERT_EQ(0, log_printf(M_INF, "three\n"));
  std::string content = testutil::read_file(path);
  EXPECT_EQ(0u, count_of(content, kBom));
  // Appended, not truncated: the earlier entries come first.
  size_t two = content.find("two\n");
  ASSERT_NE(std::string::npos, two);
  EXPECT_NE(std::string::npos, content.find("three\n", two));
}

TEST_F(LogTest, UnopenableFileReportsAndRetriesOnNextLine) {
  std::string folder = dir_.file("not-yet");
  std::string path = folder + "/Halcyra.log";
  log_set_path(path.c_str());

  testing::internal::CaptureStderr();
  int result = log_printf(M_INF, "lost\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(-1, result);
  EXPECT_NE(std::string::npos, err.find("Open Log File Fail!")) << err;
  EXPECT_NE(std::string::npos, err.find(strerror(ENOENT))) << err;

  std::filesystem::create_directory(folder);
  ASSERT_EQ(0, log_printf(M_INF, "kept\n"));
  std::string content = testutil::read_file(path);
  EXPECT_EQ(std::string::npos, content.find("lost"));
  EXPECT_NE(std::string::npos, content.find("kept\n"));
}

// Messages that do not fit the 5120-byte buffer are written whole.  The
// format takes two arguments so that the second formatting pass must start
// over from the first of them.
TEST_F(LogTest, LongMessageIsWrittenWhole) {
  for (size_t total : {size_t{5119}, size_t{5120}, size_t{5121}, size_t{12000}}) {
    SCOPED_TRACE(total);
    log_close();
    std::string path = use_file("long" + std::to_string(total) + ".log");
    std::string text;
    while (text.size() < total - 4) text += static_cast<char>('a' + text.size() % 26);
    std::string message = text + "|42\n";
    ASSERT_EQ(total, message.size());

    ASSERT_EQ(0, log_printf(M_INF, "%s|%d\n", text.c_str(), 42));
    std::string content = testutil::read_file(path);
    size_t colon = content.find("]:");
    ASSERT_NE(std::string::npos, colon);
    EXPECT_EQ(message, content.substr(colon + 2));
    EXPECT_EQ(1u, count_of(content, "[M_INF]"));
  }
}

TEST_F(LogTest, ConcurrentEntriesDoNotInterleave) {
  std::string path = use_file("Halcyra.log");
  constexpr int kThreads = 4, kLines = 100, kWidth = 3000;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      std::string payload(kWidth, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; i++) log_printf(M_INF, "T%d %d %s\n", t, i, payload.c_str());
    });
  }
  for (auto &th : threads) th.join();

  std::string content = testutil::read_file(path);

  std::regex head(R"(\[M_INF\] \[[0-9-]{10} [0-9:]{8}\]:T(\d) (\d+))");
  std::vector<int> next(kThreads, 0);
  size_t start = 0;
  int lines = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    ASSERT_NE(std::string::npos, nl) << "unterminated entry";
    std::string line = content.substr(start, nl - start);
    start = nl + 1;
    lines++;

    size_t space = line.rfind(' ');
    std::smatch m;
    std::string line_head = line.substr(0, space);
    ASSERT_TRUE(space != std::string::npos && std::regex_match(line_head, m, head))
        << line.substr(0, 80);
    int t = std::stoi(m[1]);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(next[t], std::stoi(m[2])) << "entries of one thread out of order";
    next[t] = std::stoi(m[2]) + 1;
    EXPECT_EQ(std::string(kWidth, static_cast<char>('a' + t)), line.substr(space + 1));
  }
  EXPECT_EQ(kThreads * kLines, lines);
}

}  // namespace
