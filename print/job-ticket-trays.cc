// Media-source keywords: the queue's own keyword for the one a job asks
// for.
#include <cctype>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "print/job-ticket.h"

namespace {

constexpr int kNotTray = -1;
// Tray numbers are cut off here: far above any queue's count of sources.
constexpr int kTrayNumberCap = 1000000;

std::string normalizedKeyword(const std::string &keyword) {
  size_t begin = 0;
  size_t end = keyword.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(keyword[begin]))) begin++;
  while (end > begin && std::isspace(static_cast<unsigned char>(keyword[end - 1]))) end--;
  std::string key = keyword.substr(begin, end - begin);
  for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// N of a normalised "tray-N" keyword (its leading digits, capped), or
// kNotTray when the text after "tray-" does not start with a digit.
int trayNumber(const std::string &key) {
  static const std::string prefix = "tray-";
  if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size() ||
      !std::isdigit(static_cast<unsigned char>(key[prefix.size()])))
    return kNotTray;
  int number = 0;
  for (size_t i = prefix.size(); i < key.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) break;
    number = number * 10 + (key[i] - '0');
    if (number >= kTrayNumberCap) return kTrayNumberCap;
  }
  return number;
}

}  // namespace

std::string mediaSourceOnQueue(const std::string &keyword, const std::vector<std::string> &sources) {
  const std::string key = normalizedKeyword(keyword);
  if (key.empty()) return "";
  if (key == "auto") return "auto";
  const int number = trayNumber(key);
  if (number != kNotTray) {
    if (number >= 1 && static_cast<size_t>(number) <= sources.size())
      return sources[static_cast<size_t>(number) - 1];
    return "";
  }
  for (const std::string &source : sources) {
    if (normalizedKeyword(source) == key) return source;
  }
  return "";
}

std::string jobPaperSource(ipp_t *attributes, const std::vector<std::string> &sources) {
  const std::string keyword = jobMediaSource(attributes);
  const std::string source = mediaSourceOnQueue(keyword, sources);
  if (source.empty()) {
    log_printf(M_ERROR, "[Paper Tray]Failed to map media-source: '%s'\n", keyword.c_str());
    return "auto";
  }
  log_printf(M_INF, "[Paper Tray]Mapped '%s' to '%s'\n", keyword.c_str(), source.c_str());
  return source;
}
