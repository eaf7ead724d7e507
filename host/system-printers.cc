#include "host/system-printers.h"

#include <cstdio>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/cups/spooler.h"

namespace {

std::string trimmed(const std::string &text) {
  static const char kBlanks[] = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// CUPS compares queue names by ASCII letters without regard to case.
bool sameIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const char *const HXSystemPrinters::kSpoolerNotRunningCaption = "CUPS Not Running";
const char *const HXSystemPrinters::kSpoolerNotRunningText =
    "CUPS, the printing system, is not running. It is needed to find and use this computer's "
    "printers.\n\nTo fix this:\n1. Start it: sudo systemctl start cups\n"
    "   (where systemd does not run: sudo service cups start)\n"
    "2. (Optional) Start it with the computer: sudo systemctl enable cups\n"
    "If CUPS is not installed: sudo apt install cups\n\n"
    "After starting it, try again.";

HXSystemPrinters::HXSystemPrinters(EnumerateFn enumerateWith)
    : enumerate(std::move(enumerateWith)),
      messageBox([](const std::string &caption, const std::string &text) {
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
      }) {}

void HXSystemPrinters::setMessageBox(MessageBoxFn show) {
  std::lock_guard<std::mutex> guard(lock);
  messageBox = std::move(show);
}

void HXSystemPrinters::showMessageBox(const std::string &caption, const std::string &text) {
  MessageBoxFn show;
  {
    std::lock_guard<std::mutex> guard(lock);
    show = messageBox;
  }
  if (show) show(caption, text);
}

bool HXSystemPrinters::loadSystemPrinters() {
  log_printf(M_INF, "---- My system printers ----\n");

  std::vector<spooler::PrinterEntry> entries;
  if (!enumerate(&entries)) {
    // The spooler reports its failures on the first call, the size query.
    uint32_t error = spooler::last_error();
    {
      std::lock_guard<std::mutex> guard(lock);
      spoolerAnswered = error != spooler::kNotRunning;
    }
    log_printf(M_ERROR, "EnumPrinters failed to get buffer size. Error: %u\n", error);
    if (error == spooler::kAccessDenied) {
      log_printf(M_ERROR, "Access denied. Check print spooler service or user permissions.\n");
    } else if (error == spooler::kNotRunning) {
      log_printf(M_ERROR, "Print spooler service is not running.\n");
      showMessageBox(kSpoolerNotRunningCaption, kSpoolerNotRunningText);
    }
    return false;
  }

  std::vector<std::string> names;
  for (size_t i = 0; i < entries.size(); i++) {
    const unsigned long index = static_cast<unsigned long>(i);
    if (!entries[i].name) {
      log_printf(M_ERROR, "Printer %lu has NULL name, skipping.\n", index);
      continue;
    }
    std::string name = trimmed(*entries[i].name);
    if (name.empty()) {
      log_printf(M_ERROR, "Printer %lu has empty name, skipping.\n", index);
      continue;
    }
    bool known = false;
    for (const std::string &other : names) {
      if (sameIgnoringCase(other, name)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    log_printf(M_INF, "Found printer: %s\n", name.c_str());
    names.push_back(std::move(name));
  }

  const int added = static_cast<int>(names.size());
  {
    std::lock_guard<std::mutex> guard(lock);
    spoolerAnswered = true;
    allPCPrinterNameArray = std::move(names);
    if (!entries.empty()) printerCount = static_cast<int>(entries.size());
  }
  if (!entries.empty()) {
    log_printf(M_INF, "Total printers enumerated: %lu, Unique printers added: %d\n",
               static_cast<unsigned long>(entries.size()), added);
  } else {
    log_printf(M_ERROR, "No printers found (local or network-connected).\n");
  }
  return true;
}

std::string HXSystemPrinters::portNameOf(const std::string &name) {
  std::vector<spooler::PrinterEntry> entries;
  if (!enumerate(&entries)) entries.clear();
  std::string port;
  for (const spooler::PrinterEntry &entry : entries) {
    if (entry.name && *entry.name == name) port = entry.port;
  }
  std::lock_guard<std::mutex> guard(lock);
  printerCount = static_cast<int>(entries.size());
  return port;
}

int HXSystemPrinters::binCountOf(const std::string &name) {
  log_printf(M_INF, "Get PC printer number of bins(%s)\n", name.c_str());
  portNameOf(name);  // counts the printers, as every capability query does
  spooler::PrinterCapabilities caps;
  int bins = spooler::printer_capabilities(name, &caps) ? static_cast<int>(caps.media_sources.size()) : -1;
  if (bins >= 1) {
    log_printf(M_INF, "[%s] get number of bins: %d\n", name.c_str(), bins);
  } else {
    log_printf(M_ERROR, "No paper source available (return bins: %d)\n", bins);
  }
  return bins;
}

int HXSystemPrinters::colorOf(const std::string &name) {
  portNameOf(name);
  spooler::PrinterCapabilities caps;
  return !spooler::printer_capabilities(name, &caps) || caps.color ? 1 : 0;
}

int HXSystemPrinters::duplexOf(const std::string &name) {
  portNameOf(name);
  spooler::PrinterCapabilities caps;
  return !spooler::printer_capabilities(name, &caps) || spooler::two_sided(caps) ? 1 : 0;
}

std::string HXSystemPrinters::makeAndModelOf(const std::string &name) {
  spooler::PrinterCapabilities caps;
  if (!spooler::printer_capabilities(name, &caps)) {
    log_printf(M_ERROR, "No make and model for %s: %s\n", name.c_str(), spooler::last_error_text().c_str());
    return "";
  }
  return caps.make_and_model;
}

bool HXSystemPrinters::defaultPaperOf(const std::string &name, int *width, int *length) {
  if (!spooler::default_paper(name, width, length)) {
    log_printf(M_ERROR, "No default paper for %s: %s\n", name.c_str(), spooler::last_error_text().c_str());
    return false;
  }
  log_printf(M_INF, "[%s] default paper: %dx%d\n", name.c_str(), *width, *length);
  return true;
}

int HXSystemPrinters::systemPrinterCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return printerCount;
}

std::vector<std::string> HXSystemPrinters::pcPrinterNames() const {
  std::lock_guard<std::mutex> guard(lock);
  return allPCPrinterNameArray;
}

bool HXSystemPrinters::hasPCPrinter(const std::string &name) const {
  std::lock_guard<std::mutex> guard(lock);
  for (const std::string &known : allPCPrinterNameArray) {
    if (known == name) return true;
  }
  return false;
}

bool HXSystemPrinters::spoolerRunning() const {
  std::lock_guard<std::mutex> guard(lock);
  return spoolerAnswered;
}

void HXSystemPrinters::clearPCPrinterNames() {
  std::lock_guard<std::mutex> guard(lock);
  allPCPrinterNameArray.clear();
}
