// Media-source keywords to Windows paper bins: by the printer's own bin
// list, or by a fixed table when no printer is named.
#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "host/job-ticket.h"
#include "platform/devmode.h"
#include "platform/spooler.h"

namespace {

constexpr int kNotTray = -1;
// Tray numbers are cut off here: far above any bin number, far below
// overflow.
constexpr int kTrayNumberCap = 1000000;
constexpr int kLargestBin = 65535;
// Bins beyond this many in a printer's list are not used.
constexpr size_t kMaxBins = 64;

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

// The bin of tray N numbered after the first user bin; -1 beyond 16 bits.
int userTrayBin(int number) {
  int bin = number + DMBIN_USER - 1;
  return bin > kLargestBin ? -1 : bin;
}

// The bin of tray N when the printer's bin list is not known.
int fallbackBin(int number) {
  return number >= 1 && number <= 3 ? number : userTrayBin(number);
}

// The printer's bin list from the spooler; false (logged) when it cannot
// be had.
bool printerBins(const std::string &printerName, std::vector<uint16_t> *bins) {
  using spooler::DeviceCapability;
  const int count =
      spooler::device_capabilities(printerName, "", DeviceCapability::bins, nullptr);
  if (count <= 0) {
    log_printf(M_ERROR, "DeviceCapabilities: Failed to get bin count for printer '%s'\n",
               printerName.c_str());
    return false;
  }
  std::unique_ptr<uint16_t[]> buffer(new (std::nothrow) uint16_t[static_cast<size_t>(count)]);
  if (!buffer) {
    log_printf(M_ERROR, "Memory allocation failed: Could not allocate memory for %d bins\n",
               count);
    return false;
  }
  const int fetched =
      spooler::device_capabilities(printerName, "", DeviceCapability::bins, buffer.get(), count);
  if (fetched <= 0) {
    log_printf(M_ERROR, "DeviceCapabilities: Failed to retrieve bin ID list\n");
    return false;
  }
  bins->assign(buffer.get(), buffer.get() + std::min(fetched, count));
  return true;
}

}  // namespace

int mediaSourceToBinFromList(const std::string &keyword, const std::vector<uint16_t> &bins,
                             bool binsKnown) {
  const std::string key = normalizedKeyword(keyword);
  if (key.empty()) return -1;
  if (key == "auto") return DMBIN_AUTO;
  const int number = trayNumber(key);
  if (number == kNotTray) return -1;
  if (!binsKnown) return fallbackBin(number);

  std::vector<uint16_t> used;
  for (uint16_t bin : bins) {
    if (bin != 0 && used.size() < kMaxBins) used.push_back(bin);
  }
  if (number >= 1 && static_cast<size_t>(number) <= used.size())
    return used[static_cast<size_t>(number) - 1];
  return -1;
}

int mediaSourceToBin(const std::string &keyword, const std::string &printerName) {
  const std::string key = normalizedKeyword(keyword);
  // Only tray keywords need the printer's bins.
  if (trayNumber(key) == kNotTray) return mediaSourceToBinFromList(key, {}, true);
  std::vector<uint16_t> bins;
  const bool known = printerBins(printerName, &bins);
  return mediaSourceToBinFromList(key, bins, known);
}

int mediaSourceToBinFixed(const std::string &keyword) {
  static const struct {
    const char *keyword;
    int bin;
  } kBins[] = {
      {"auto", DMBIN_AUTO},
      {"manual", DMBIN_MANUAL},
      {"mp-tray", DMBIN_MANUAL},
      {"by-pass-tray", DMBIN_FORMSOURCE},
      {"bypass-tray", DMBIN_FORMSOURCE},
      {"main", DMBIN_LOWER},
      {"bottom", DMBIN_LOWER},
      {"lower", DMBIN_LOWER},
      {"top", DMBIN_UPPER},
      {"upper", DMBIN_UPPER},
      {"middle", DMBIN_MIDDLE},
      {"large-capacity", DMBIN_LARGECAPACITY},
      {"large-capacity-tray", DMBIN_LARGECAPACITY},
      {"envelope", DMBIN_ENVELOPE},
      {"envelope-tray", DMBIN_ENVELOPE},
      {"hagaki", DMBIN_LARGEFMT},
      {"side", DMBIN_CASSETTE},
      {"tractor", DMBIN_TRACTOR},
      {"continuous", DMBIN_TRACTOR},
      {"roll", DMBIN_TRACTOR},
  };
  const std::string key = normalizedKeyword(keyword);
  if (key.empty()) return -1;
  for (const auto &entry : kBins) {
    if (key == entry.keyword) return entry.bin;
  }
  const int number = trayNumber(key);
  if (number == kNotTray) {
    log_printf(M_ERROR, "Unknown media-source: %s\n", key.c_str());
    return -1;
  }
  if (number >= 1 && number <= 3) return number;
  if (number == 4) return DMBIN_LARGECAPACITY;
  return userTrayBin(number);
}
