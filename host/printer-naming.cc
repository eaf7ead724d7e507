/*
 * Builds and checks the texts that identify a printer to users and on the network: its location,
 * its UUID, the encoded parts of its resource path and the length of its name. The functions do
 * not call on one another, except that pathBase starts from pathLeaf. The only state kept between
 * calls is the random generator behind the UUIDs.
 */
#include "host/printer-naming.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"

std::string printerLocation() {
  char name[128] = "";
  // The last byte of the zeroed buffer is never offered to gethostname, so the name stays
  // terminated even if it is cut short.
  if (gethostname(name, sizeof(name) - 1) != 0 || !name[0]) {
    fprintf(stderr, "gethostname(): Can't get the host name\n");
    log_printf(M_ERROR, "gethostname(): Can't get the host name\n");
    // The kernel's node name, or the name the system was given at install.
    struct utsname system;
    if (uname(&system) == 0 && system.nodename[0]) return std::string("Halcyra on ") + system.nodename;
    std::ifstream file("/etc/hostname");
    std::string line;
    if (std::getline(file, line) && !line.empty()) return "Halcyra on " + line;
    return "Halcyra on this computer";
  }
  return std::string("Halcyra on ") + name + "'s PC";
}

std::string makePrinterUUID() {
  // One generator per process, seeded once; the lock keeps it whole.
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  static const char digits[] = "0123456789abcdef";
  std::lock_guard<std::mutex> guard(lock);
  std::string uuid;
  for (int group : {8, 4, 4, 4, 12}) {
    // The text is empty only before the first group, so dashes fall between groups and never lead.
    if (!uuid.empty()) uuid += '-';
    for (int i = 0; i < group; i++) uuid += digits[random() % 16];
  }
  return uuid;
}

std::string encodeResourceSuffix(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The 0x80 test keeps isalnum to ASCII whatever the locale. Bytes are read as unsigned, so c
    // >> 4 is a valid index: a space (0x20) becomes "%20".
    if (isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string pathLeaf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pathBase(const std::string &path) {
  std::string leaf = pathLeaf(path);
  size_t dot = leaf.rfind('.');
  // "a/report.tar.gz" gives "report.tar", and ".profile" stays whole.
  return dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
}

std::string printerNameProblem(const std::string &name) {
  std::string native;
  // The conversion sees text only up to the first NUL, so the search covers a NUL inside the
  // string.
  if (!utf8_to_wide(name.c_str(), &native) || name.find('\0') != std::string::npos)
    return "it is not UTF-8 text";
  if (name.size() > kMaxPrinterNameBytes)
    return "it has " + std::to_string(name.size()) + " bytes in UTF-8, more than the " +
           std::to_string(kMaxPrinterNameBytes) + " a network name may have";
  return "";
}
