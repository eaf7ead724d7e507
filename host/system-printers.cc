/*
 * Keeps a cleaned list of the computer's CUPS printers and answers questions about single queues.
 * loadSystemPrinters builds a new list and swaps it in, and the name queries then read that stored
 * copy without asking the spooler. The capability queries ask the spooler on each call and store
 * none of the answers, though some of them refresh the printer count through portNameOf. The lock
 * guards the stored fields alone, so a slow spooler does not hold up readers.
 */
#include "host/system-printers.h"

#include <cstdio>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/cups/queues.h"

namespace {

using cups_queues::QueueError;
using cups_queues::QueueFailure;

// The number "EnumPrinters failed to get buffer size. Error: %u" has always
// printed for a failed enumeration: 5 when the server refused us, 1722 when
// no CUPS server answers, otherwise the IPP status the server answered
// with.
unsigned enumerationErrorNumber(const QueueError &error) {
  switch (error.kind) {
    case QueueFailure::kAccessDenied:
      return 5;
    case QueueFailure::kNotRunning:
      return 1722;
    default:
      return static_cast<unsigned>(error.status);
  }
}

// Text made up of blanks gives "", which loadSystemPrinters then skips. For "  Lab " first is 2
// and last is 4, so 3 characters are kept.
std::string trimmed(const std::string &text) {
  static const char kBlanks[] = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// CUPS compares queue names by ASCII letters without regard to case.
bool sameIgnoringCase(const std::string &a, const std::string &b) {
  // Only A to Z are folded. Other bytes must match exactly, so accented letters that differ in
  // case count as different.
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

// Nothing is enumerated here: until loadSystemPrinters runs, the name list is empty and the
// spooler counts as running. The enumerator is const from now on and can be called without the
// lock, while the notice can be replaced and so is read under it.
HXSystemPrinters::HXSystemPrinters(EnumerateFn enumerateWith)
    : enumerate(std::move(enumerateWith)),
      userNotice([](const std::string &caption, const std::string &text) {
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
      }) {}

void HXSystemPrinters::setUserNotice(UserNoticeFn tell) {
  std::lock_guard<std::mutex> guard(lock);
  userNotice = std::move(tell);
}

void HXSystemPrinters::tellUser(const std::string &caption, const std::string &text) {
  // The callback is copied under the lock and called after its release. The mutex is not
  // recursive, so a notice that called back into this object would otherwise deadlock.
  UserNoticeFn tell;
  {
    std::lock_guard<std::mutex> guard(lock);
    tell = userNotice;
  }
  if (tell) tell(caption, text);
}

bool HXSystemPrinters::loadSystemPrinters() {
  log_printf(M_INF, "---- My system printers ----\n");

  std::vector<cups_queues::PrinterEntry> entries;
  QueueError error;
  if (!enumerate(&entries, &error)) {
    // CUPS answers in one request, so every failure is told as one of the
    // first step, the size query.
    {
      // This scope must end before tellUser, which takes the same lock. A refusal or another error
      // still counts as an answer; only kNotRunning marks the spooler as not running.
      std::lock_guard<std::mutex> guard(lock);
      spoolerAnswered = error.kind != QueueFailure::kNotRunning;
    }
    log_printf(M_ERROR, "EnumPrinters failed to get buffer size. Error: %u\n",
               enumerationErrorNumber(error));
    if (error.kind == QueueFailure::kAccessDenied) {
      log_printf(M_ERROR, "Access denied. Check print spooler service or user permissions.\n");
    } else if (error.kind == QueueFailure::kNotRunning) {
      log_printf(M_ERROR, "Print spooler service is not running.\n");
      tellUser(kSpoolerNotRunningCaption, kSpoolerNotRunningText);
    }
    return false;
  }

  std::vector<std::string> names;
  for (size_t i = 0; i < entries.size(); i++) {
    const unsigned long index = static_cast<unsigned long>(i);
    // The logged index is the entry's position in the spooler's answer, counted from 0 with
    // skipped entries included.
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
      // Names are compared with those already kept, so the first spelling wins: "Office" followed
      // by "office" leaves "Office".
      if (sameIgnoringCase(other, name)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    log_printf(M_INF, "Found printer: %s\n", name.c_str());
    names.push_back(std::move(name));
  }

  // The size is taken before the list is moved into the member, as a moved-from vector has no
  // dependable size.
  const int added = static_cast<int>(names.size());
  {
    std::lock_guard<std::mutex> guard(lock);
    spoolerAnswered = true;
    allPCPrinterNameArray = std::move(names);
    // Counts the raw entries, not the kept names: five entries with one empty name and one repeat
    // give a count of 5 and a list of 3.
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
  std::vector<cups_queues::PrinterEntry> entries;
  // A failed enumeration is treated as an empty one, so the port is "" and the count becomes 0.
  // Neither the stored names nor the spooler state change here.
  if (!enumerate(&entries, nullptr)) entries.clear();
  std::string port;
  for (const cups_queues::PrinterEntry &entry : entries) {
    if (entry.name && *entry.name == name) port = entry.port;
  }
  std::lock_guard<std::mutex> guard(lock);
  printerCount = static_cast<int>(entries.size());
  return port;
}

int HXSystemPrinters::binCountOf(const std::string &name) {
  log_printf(M_INF, "Get PC printer number of bins(%s)\n", name.c_str());
  portNameOf(name);  // counts the printers, as every capability query does
  cups_queues::PrinterCapabilities caps;
  // A failed query gives -1 and an empty source list gives 0. Both are logged as errors below and
  // returned as they are.
  int bins = cups_queues::printer_capabilities(name, &caps, nullptr)
                 ? static_cast<int>(caps.media_sources.size())
                 : -1;
  if (bins >= 1) {
    log_printf(M_INF, "[%s] get number of bins: %d\n", name.c_str(), bins);
  } else {
    log_printf(M_ERROR, "No paper source available (return bins: %d)\n", bins);
  }
  return bins;
}

int HXSystemPrinters::colorOf(const std::string &name) {
  portNameOf(name);
  cups_queues::PrinterCapabilities caps;
  // The conditional binds last, so this reads (failed or colour) ? 1 : 0, and caps is looked at
  // only after a successful query.
  return !cups_queues::printer_capabilities(name, &caps, nullptr) || caps.color ? 1 : 0;
}

int HXSystemPrinters::duplexOf(const std::string &name) {
  portNameOf(name);
  cups_queues::PrinterCapabilities caps;
  return !cups_queues::printer_capabilities(name, &caps, nullptr) || cups_queues::two_sided(caps)
             ? 1
             : 0;
}

std::string HXSystemPrinters::makeAndModelOf(const std::string &name) {
  cups_queues::PrinterCapabilities caps;
  QueueError error;
  if (!cups_queues::printer_capabilities(name, &caps, &error)) {
    log_printf(M_ERROR, "No make and model for %s: %s\n", name.c_str(), error.text.c_str());
    return "";
  }
  return caps.make_and_model;
}

bool HXSystemPrinters::defaultPaperOf(const std::string &name, int *width, int *length) {
  QueueError error;
  // Both pointers must be valid, as the log line below reads them. Callers should use the sizes
  // only after true, since nothing here sets them on failure.
  if (!cups_queues::default_paper(name, width, length, &error)) {
    log_printf(M_ERROR, "No default paper for %s: %s\n", name.c_str(), error.text.c_str());
    return false;
  }
  log_printf(M_INF, "[%s] default paper: %dx%d\n", name.c_str(), *width, *length);
  return true;
}

bool HXSystemPrinters::describeQueue(const std::string &name, cups_queues::QueueDescription *queue) {
  QueueError error;
  // As with the paper size, queue is read for the log after success and must not be null.
  if (!cups_queues::describe_queue(name, queue, &error)) {
    log_printf(M_ERROR, "No description of %s: %s\n", name.c_str(), error.text.c_str());
    return false;
  }
  log_printf(M_INF, "[%s] %zu paper sizes, copies up to %d, %zu supplies\n", name.c_str(), queue->media.size(),
             queue->copies_max, queue->supplies.size());
  return true;
}

int HXSystemPrinters::systemPrinterCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return printerCount;
}

// Returns a copy, so callers can walk the names without the lock while another thread loads a new
// list.
std::vector<std::string> HXSystemPrinters::pcPrinterNames() const {
  std::lock_guard<std::mutex> guard(lock);
  return allPCPrinterNameArray;
}

bool HXSystemPrinters::hasPCPrinter(const std::string &name) const {
  std::lock_guard<std::mutex> guard(lock);
  // Case matters here although loading drops repeats without regard to it: with "Office" stored,
  // "office" is not found.
  for (const std::string &known : allPCPrinterNameArray) {
    if (known == name) return true;
  }
  return false;
}

bool HXSystemPrinters::spoolerRunning() const {
  std::lock_guard<std::mutex> guard(lock);
  return spoolerAnswered;
}

// Clears the names alone; the printer count and the spooler state keep their last values.
void HXSystemPrinters::clearPCPrinterNames() {
  std::lock_guard<std::mutex> guard(lock);
  allPCPrinterNameArray.clear();
}
