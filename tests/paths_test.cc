// Where the program's files live, and the UTF-8 check on paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8.h"
#include "platform/files/paths.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

using testutil::ScopedEnv;

// Checks three things the program relies on for its files: which folder it takes as its own, how a
// path is made canonical before it is stored, and which byte strings pass as UTF-8. Each test
// walks a table of inputs with the expected result beside them, and names the row when it fails.
// The first test compares against the link /proc/self/exe, so it holds wherever the test program
// was built.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(Paths, ProgramDirectory) {
  std::string exe_dir = fs::path(self_exe()).parent_path().string() + "/";
  // An empty HALCYRA_HOME counts as not set: both of the last rows expect the executable's own
  // folder. The result ends in exactly one slash, whether or not the variable had one.
  const struct {
    const char *home;  // nullptr: not set
    std::string expected;
  } cases[] = {
      {"/opt/halcyra", "/opt/halcyra/"},
      {"/opt/halcyra/", "/opt/halcyra/"},
      {"", exe_dir},
      {nullptr, exe_dir},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    ScopedEnv env("HALCYRA_HOME", c.home);
    EXPECT_EQ(c.expected, program_directory());
  }
  // Without HALCYRA_HOME the folder is really the one holding this program.
  ScopedEnv env("HALCYRA_HOME", nullptr);
  std::string name = fs::path(self_exe()).filename().string();
  // Compares the files themselves, not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(program_directory() + name, "/proc/self/exe"));
}

// An installed program in a folder the user cannot write keeps the user's
// files in the user's data folder.
TEST(Paths, ProgramDirectoryOfAnInstalledProgram) {
  // The order of choice: HALCYRA_HOME wins even when nothing is writable, then a writable program
  // folder, then an absolute XDG_DATA_HOME, then .local/share under HOME. A relative XDG_DATA_HOME
  // is passed over. With no home either, the program folder is the answer although it cannot be
  // written.
  const struct {
    const char *halcyra_home;
    bool writable;
    const char *xdg_data_home;
    const char *home;
    const char *expected;
  } cases[] = {
      {"/srv/h", false, "/x", "/home/u", "/srv/h/"},
      {nullptr, true, "/x", "/home/u", "/opt/halcyra/"},
      {nullptr, false, "/x/data", "/home/u", "/x/data/halcyra/"},
      {"", false, nullptr, "/home/u", "/home/u/.local/share/halcyra/"},
      {nullptr, false, "relative", "/home/u", "/home/u/.local/share/halcyra/"},
      {nullptr, false, nullptr, nullptr, "/opt/halcyra/"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(program_directory_from(c.halcyra_home, "/opt/halcyra/", c.writable, c.xdg_data_home, c.home),
              c.expected)
        << (c.halcyra_home ? c.halcyra_home : "-") << " " << c.writable << " "
        << (c.xdg_data_home ? c.xdg_data_home : "-");
  }
}

// Paths the program stores: ".", ".." and symbolic links resolved as the
// system resolves them; a program's own link name kept on request.
TEST(Paths, CanonicalPath) {
  testutil::TempDir dir;
  // The temporary folder may itself lie behind a link. The expected paths are compared as text, so
  // they must start from the resolved root.
  std::string root = fs::canonical(dir.path()).string();
  fs::create_directories(root + "/real/inner");
  fs::create_directory_symlink(root + "/real/inner", root + "/to-inner");
  testutil::write_file(root + "/real/tool", "#!/bin/sh\n");
  fs::create_symlink(root + "/real/tool", root + "/real/tool-link");
  // keep_link_name concerns the last name only: to-inner/../tool-link gives real/tool-link with it
  // and real/tool without, while to-inner is resolved in both. Missing, relative and empty paths
  // give an empty string.
  const struct {
    std::string path;
    bool keep_link_name;
    std::string expected;
  } cases[] = {
      {"/usr/bin/../bin/true", true, "/usr/bin/true"},
      {root + "/real/./inner/", false, root + "/real/inner"},
      {root + "/to-inner", false, root + "/real/inner"},
      {root + "/to-inner/..", false, root + "/real"},  // ".." after a link leaves its target
      {root + "/to-inner/../tool-link", true, root + "/real/tool-link"},
      {root + "/to-inner/../tool-link", false, root + "/real/tool"},
      {root + "/to-inner/../tool", true, root + "/real/tool"},
      {"/", false, "/"},
      {root + "/missing", false, ""},
      {"relative/path", false, ""},
      {"", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(canonical_path(c.path, c.keep_link_name), c.expected);
  }
}

TEST(Utf8, ValidationBeforeFileOperations) {
  // "Pr\xC3\xBC" and "fung" are separate literals because f is a hex digit and would otherwise be
  // read as part of the escape.
  const struct {
    const char *name;
    const char *text;
    bool valid;
  } cases[] = {
      {"ascii", "/tmp/Halcyra.log", true},
      {"empty", "", true},
      {"two-byte", "/tmp/Pr\xC3\xBC" "fung.pdf", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x96\xA8", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x82\x82\xAC", false},
      {"lone continuation", "a\x80z", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"truncated mid-text", "\xE2\x82z", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid byte", "\xFF", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A refused text must leave the output as it was, hence the marker; an accepted one arrives
    // byte for byte.
    std::string native = "unchanged";
    EXPECT_EQ(c.valid, utf8_to_wide(c.text, &native));
    EXPECT_EQ(c.valid ? c.text : "unchanged", native);
  }
}

}  // namespace
