#include "platform/files/file-journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "diagnostics/diagnostics.h"

namespace {

// A journal this long (in lines) with few files unsettled is rewritten.
constexpr size_t kRewriteLines = 4096;

struct journal_state {
  std::mutex lock;
  int fd = -1;
  std::string path;
  std::map<std::string, unsigned long> unsettled;  // path -> the order it was made in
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

// Rewrites the journal with the unsettled files alone (lock held).
void rewrite(journal_state &j) {
  std::string temp = j.path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::multimap<unsigned long, std::string> ordered;
  for (const auto &[path, order] : j.unsettled) ordered.emplace(order, path);
  std::string text;
  for (const auto &entry : ordered) text += "+" + escape(entry.second) + "\n";
  if (!write_all(fd, text) || rename(temp.c_str(), j.path.c_str()) != 0) {
    close(fd);
    unlink(temp.c_str());
    return;
  }
  close(j.fd);
  j.fd = fd;
  j.lines = ordered.size();
}

void append(journal_state &j, char mark, const std::string &path) {
  if (!write_all(j.fd, std::string(1, mark) + escape(path) + "\n"))
    log_printf(M_ERROR, "Unable to write the journal %s: %s\n", j.path.c_str(), strerror(errno));
  if (++j.lines >= kRewriteLines && j.lines >= 4 * j.unsettled.size()) rewrite(j);
}

}  // namespace

bool file_journal_start(const std::string &path) {
  journal_state &j = journal();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.fd >= 0) close(j.fd);
  unlink((path + ".new").c_str());  // a rewrite cut short
  j.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  j.path = path;
  j.unsettled.clear();
  j.lines = 0;
  if (j.fd < 0) {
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
  if (j.fd < 0 || !j.unsettled.erase(path)) return;
  append(j, '-', path);
}

std::vector<std::string> file_journal_unsettled(const std::string &path) {
  std::vector<std::string> files;
  FILE *file = fopen(path.c_str(), "re");
  if (!file) return files;
  std::map<std::string, unsigned long> unsettled;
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
    if (line.size() > 1 && line[0] == '+') unsettled[unescape(line.substr(1))] = order++;
    else if (line.size() > 1 && line[0] == '-') unsettled.erase(unescape(line.substr(1)));
    line.clear();
  }
  fclose(file);
  std::multimap<unsigned long, std::string> ordered;
  for (const auto &[name, made] : unsettled) ordered.emplace(made, name);
  for (const auto &entry : ordered) files.push_back(entry.second);
  return files;
}
