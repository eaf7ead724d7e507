/*
 * Finds the autostart folder, and quotes, replaces and reads the Exec line of desktop entries
 * handed over as strings. The functions that take an entry's text walk it line by line, let
 * group_header follow which group is open, and act on Exec keys of the main group alone. Writing
 * and reading mirror each other: desktop_exec_argument applies quoting and then string escapes, so
 * desktop_entry_program undoes the string escapes first and the quotes second.
 */
#include "platform/desktop/desktop-entry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.h"

namespace {

// A non-empty $HOME wins as it stands; the password database is asked only without it.
std::string home_directory() {
  const char *home = getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, hence the fixed fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

// Keeps a lone "/", so the root folder does not become an empty path: "/home/a//" gives "/home/a".
std::string without_final_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The group a line opens ("Desktop Entry" for "[Desktop Entry]"), or false
// when the line is no group header.
bool group_header(const std::string &line, std::string *group) {
  if (line.empty() || line[0] != '[') return false;
  size_t close = line.find(']');
  if (close == std::string::npos) return false;
  *group = line.substr(1, close - 1);
  return true;
}

// True when the line is "Exec = value", blanks around "=" allowed.
bool is_exec_key(const std::string &line) {
  // The prefix alone would also match longer keys, so the first non-blank after it must be "=":
  // "Exec =a" matches, "ExecX=a" does not.
  if (line.compare(0, 4, "Exec") != 0) return false;
  size_t at = 4;
  while (at < line.size() && is_blank(line[at])) at++;
  return at < line.size() && line[at] == '=';
}

}  // namespace

std::string autostart_directory() {
  const char *config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    std::string home = home_directory();
    if (home.empty()) return "";
    base = without_final_slashes(home) + "/.config";
  }
  return without_final_slashes(base) + "/autostart";
}

bool desktop_exec_argument(const std::string &argument, std::string *quoted) {
  std::string native;
  // The conversion sees the argument only up to a NUL, so the lengths are compared as well.
  if (!utf8_to_wide(argument.c_str(), &native) || native.size() != argument.size()) return false;
  std::string out = "\"";
  for (char ch : argument) {
    // A reader halves the backslashes twice: one backslash is written as four, read as two after
    // the string escapes and as one after unquoting.
    switch (ch) {
      case '"': out += "\\\\\""; break;  // quoting "\"", string "\\\""
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;  // quoting "\\", string "\\\\"
      case '%': out += "%%"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Without the cast, the bytes of non-ASCII UTF-8 characters would be negative where char
        // is signed, and be refused as control characters.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
        out += ch;
    }
  }
  *quoted = out + "\"";
  return true;
}

std::string set_desktop_entry_exec(const std::string &text, const std::string &exec) {
  std::string out;
  out.reserve(text.size() + exec.size());
  bool in_entry = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    // The line end is kept apart from the content so it can be copied as it was: in "Exec=a\r\n"
    // the content ends at 6 and the two bytes up to 8 are carried over.
    size_t content_end = end == std::string::npos ? text.size() : end;
    if (content_end > start && text[content_end - 1] == '\r') content_end--;
    std::string line = text.substr(start, content_end - start);
    std::string group;
    // Any other header ends the main group, so the Exec keys of action groups stay untouched.
    if (group_header(line, &group)) in_entry = group == "Desktop Entry";
    if (in_entry && is_exec_key(line))
      out += "Exec=" + exec + text.substr(content_end, next - content_end);
    else
      out += text.substr(start, next - start);
    start = next;
  }
  return out;
}

namespace {

// The string-value escapes: "\s", "\n", "\t", "\r", "\\".
std::string unescaped_value(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); i++) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += value[i]; break;
    }
  }
  return out;
}

// The words of an Exec value: blanks separate them; a word in double quotes
// may hold blanks and '"', '`', '$', '\' escaped by a backslash.  False for
// an unterminated quote.
bool exec_words(const std::string &exec, std::vector<std::string> *words) {
  size_t i = 0;
  while (i < exec.size()) {
    if (is_blank(exec[i])) {
      i++;
      continue;
    }
    std::string word;
    if (exec[i] == '"') {
      for (i++; i < exec.size() && exec[i] != '"'; i++) {
        // The escaped character is taken as it is, so \" does not close the word.
        if (exec[i] == '\\' && i + 1 < exec.size()) i++;
        word += exec[i];
      }
      if (i == exec.size()) return false;
      i++;
    } else {
      while (i < exec.size() && !is_blank(exec[i])) word += exec[i++];
    }
    // A quoted empty word ("") is stored too, which is why the caller also checks words[0] for
    // emptiness.
    words->push_back(word);
  }
  return true;
}

bool is_field_code(const std::string &word) { return word.size() == 2 && word[0] == '%' && word[1] != '%'; }

}  // namespace

bool desktop_entry_program(const std::string &text, std::string *program) {
  std::string group;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // group_header comes first because it also updates the group for the lines that follow.
    if (group_header(line, &group) || group != "Desktop Entry" || !is_exec_key(line)) continue;
    size_t at = line.find('=') + 1;
    while (at < line.size() && is_blank(line[at])) at++;
    std::vector<std::string> words;
    // The first Exec key decides: if it is unusable the search ends here, without trying a later
    // one.
    if (!exec_words(unescaped_value(line.substr(at)), &words) || words.empty() || words[0].empty()) return false;
    for (size_t i = 1; i < words.size(); i++)
      if (!is_field_code(words[i])) return false;
    *program = words[0];
    return true;
  }
  return false;
}
