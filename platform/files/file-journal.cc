#include "platform/files/file-journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "diagnostics/diagnostics.h"

namespace {

// A journal this long (in lines) with few files unsettled is rewritten.
constexpr size_t kRewriteLines = 4096;

struct journal_state {
  std::mutex lock;
  int fd = -1;
  std::string path;
  std::map<std::string, unsigned long> unsettled;  // path -> the order it was made in
  std::set<std::string> kept;
  unsigned long made = 0;
  size_t lines = 0;
};

journal_state &journal() {
  static journal_state state;
  return state;
}

// A path on one line: "\" and line feeds escaped.
std::string escape(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      i++;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool write_all(int fd, const std::string &text) {
  const char *data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the journal afresh with what it lists now, the unsettled files
// in the order they were made, then the kept ones, into a new file renamed
// over the old (lock held).  False, with the journal as it was, when that
// fails.
bool rewrite(journal_state &j) {
  std::string temp = j.path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::multimap<unsigned long, std::string> ordered;
  for (const auto &[path, order] : j.unsettled) ordered.emplace(order, path);
  std::string text;
  for (const auto &entry : ordered) text += "+" + escape(entry.second) + "\n";
  for (const std::string &path : j.kept) text += "*" + escape(path) + "\n";
  if (!write_all(fd, text) || rename(temp.c_str(), j.path.c_str()) != 0) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  if (j.fd >= 0) close(j.fd);
  j.fd = fd;
  j.lines = ordered.size() + j.kept.size();
  return true;
}

void append(journal_state &j, char mark, const std::string &path) {
  if (!write_all(j.fd, std::string(1, mark) + escape(path) + "\n"))
    log_printf(M_ERROR, "Unable to write the journal %s: %s\n", j.path.c_str(), strerror(errno));
  if (++j.lines >= kRewriteLines && j.lines >= 4 * (j.unsettled.size() + j.kept.size())) rewrite(j);
}

}  // namespace

bool file_journal_start(const std::string &path, const std::vector<std::string> &kept) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd >= 0) close(j.fd);
  j.fd = -1;
  unlink((path + ".new").c_str());  // a rewrite cut short
  j.path = path;
  j.unsettled.clear();
  j.kept = std::set<std::string>(kept.begin(), kept.end());
  j.lines = 0;
  // In one step: the kept documents an earlier journal handed on are never
  // forgotten half-way.
  if (!rewrite(j)) {
    log_printf(M_ERROR, "Unable to start the journal %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

void file_journal_stop() {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd >= 0) close(j.fd);
  j.fd = -1;
}

void file_journal_add(const std::string &path) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd < 0) return;
  j.unsettled[path] = j.made++;
  append(j, '+', path);
}

void file_journal_settle(const std::string &path) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd < 0) return;
  bool listed = j.unsettled.erase(path) > 0;
  listed = j.kept.erase(path) > 0 || listed;
  if (listed) append(j, '-', path);
}

void file_journal_keep(const std::string &path) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd < 0) return;
  j.unsettled.erase(path);
  if (j.kept.insert(path).second) append(j, '*', path);
}

bool file_journal_is_kept(const std::string &path) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  return j.fd >= 0 && j.kept.count(path) > 0;
}

file_journal_files file_journal_read(const std::string &path) {
  file_journal_files files;
  FILE *file = fopen(path.c_str(), "re");
  if (!file) return files;
  std::map<std::string, unsigned long> unsettled;
  std::set<std::string> kept;
  unsigned long order = 0;
  std::string line;
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // A line cut short by the end of the process has no line feed and is
    // never taken.
    if (line.size() > 1) {
      std::string name = unescape(line.substr(1));
      if (line[0] == '+') {
        unsettled[name] = order++;
      } else if (line[0] == '*') {
        unsettled.erase(name);
        kept.insert(name);
      } else if (line[0] == '-') {
        unsettled.erase(name);
        kept.erase(name);
      }
    }
    line.clear();
  }
  fclose(file);
  std::multimap<unsigned long, std::string> ordered;
  for (const auto &[name, made] : unsettled) ordered.emplace(made, name);
  for (const auto &entry : ordered) files.unsettled.push_back(entry.second);
  files.kept.assign(kept.begin(), kept.end());
  return files;
}

std::vector<std::string> file_journal_unsettled(const std::string &path) { return file_journal_read(path).unsettled; }
