// Small helpers for tests: temporary folders, files, child processes.
#pragma once

#include <string>
#include <vector>

namespace testutil {

// A fresh folder under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, given null, unsets) an environment variable for a scope, then
// restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// The value of an environment variable, "" when it is not set.
std::string env(const char *name);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program with arguments (no shell), standard input from /dev/null
// or from `input` when given, and collects both output streams.
RunResult run(const std::vector<std::string> &argv, const std::string *input = nullptr,
              int timeout_seconds = 60);

// A PDF file of the given objects, numbered from 1 (object 1 the catalog),
// with its cross-reference table.
std::string pdf_of(const std::vector<std::string> &objects);
// A stream object of `data`; `dict` adds entries to its dictionary.
std::string pdf_stream(const std::string &data, const std::string &dict = "");

// Writes a PWG raster file at `path` with our sample writer (pwg_sample,
// libcups's raster writer): `pages` pages of the PWG media `media` at
// `dpi` in `type` ("srgb_8", "sgray_8", ...), page n white with a band of
// colour n (red, green, blue, yellow, cyan) over its middle third.
// Returns the path; a failure fails the test.
std::string pwg_sample(const std::string &path, const std::string &type, int dpi, const std::string &media,
                       int pages);

}  // namespace testutil
