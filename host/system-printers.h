// The computer's printers as the print spooler lists them, and the three
// capabilities the IPP server advertises for each (colour, two-sided
// printing, number of paper sources).
//
// The printer host owns one of these. Every operation may be called from any
// thread; the spooler is asked without holding the object's lock, and a
// finished enumeration replaces the stored one at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cups/cups-queue.h"
#include "platform/cups/queues.h"

class HXSystemPrinters {
 public:
  // Tells the user of an error, with a caption and a text. Unless another
  // is installed, the caption and text go to standard error.
  using UserNoticeFn = std::function<void(const std::string &caption, const std::string &text)>;

  // Caption and text of the notice given when no spooler answers: CUPS is
  // not running, and how to start it.
  static const char *const kSpoolerNotRunningCaption;
  static const char *const kSpoolerNotRunningText;

  // How the printers are enumerated: cups_queues::enum_printers unless a
  // caller (a test) lists them itself.
  using EnumerateFn =
      std::function<bool(std::vector<cups_queues::PrinterEntry> *, cups_queues::QueueError *)>;

  explicit HXSystemPrinters(EnumerateFn enumerate = cups_queues::enum_printers);

  // Null: the user is not told here (the caller tells it otherwise).
  void setUserNotice(UserNoticeFn tell);

  // Enumerates the printers: the names, trimmed, without empty ones and
  // without repeats that differ only in case, in the spooler's order. On
  // failure the list is left as it was (and, when no spooler runs, the user
  // is told). A spooler without printers empties the list but keeps the
  // count of the previous enumeration. False when the spooler could not
  // be asked.
  bool loadSystemPrinters();

  // The port of the printer named exactly `name`, or "" when there is none.
  // Also sets systemPrinterCount to the number of printers enumerated.
  std::string portNameOf(const std::string &name);

  // Number of paper sources of the printer as the spooler reports it: 0
  // when it has none, -1 when the spooler cannot tell.
  int binCountOf(const std::string &name);

  // 1 when the printer prints in colour, respectively on both sides, and
  // also when the spooler cannot tell; 0 when it does not.
  int colorOf(const std::string &name);
  int duplexOf(const std::string &name);

  // The printer's make and model as its queue tells it ("" when it cannot).
  std::string makeAndModelOf(const std::string &name);

  // The default paper of the printer's queue (hundredths of a millimetre,
  // portrait); false when the spooler cannot tell.
  bool defaultPaperOf(const std::string &name, int *width, int *length);

  // What the printer's queue says of itself (paper sizes, copies,
  // supplies, ...); false, logged, when the spooler cannot tell.
  bool describeQueue(const std::string &name, cups_queues::QueueDescription *queue);

  // Number of entries of the last enumeration, skipped ones included; 0
  // before the first.
  int systemPrinterCount() const;
  // A copy of the printer names of the last successful enumeration.
  std::vector<std::string> pcPrinterNames() const;
  // Whether `name` is among them, compared exactly.
  bool hasPCPrinter(const std::string &name) const;
  // False when the last enumeration found no spooler (CUPS) running.
  bool spoolerRunning() const;
  void clearPCPrinterNames();

 private:
  void tellUser(const std::string &caption, const std::string &text);

  const EnumerateFn enumerate;
  mutable std::mutex lock;
  int printerCount = 0;
  bool spoolerAnswered = true;
  std::vector<std::string> allPCPrinterNameArray;
  UserNoticeFn userNotice;
};
