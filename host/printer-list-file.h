// The printer list file "Configuration/PrinterList.xml" beside the program,
// and what the program's three configuration files (printer list, job
// history, settings) share: their folder, their XML form and how they are
// replaced on disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "host/printer-records.h"

// ---- Configuration files ----

// The XML declaration every configuration file starts with, as the
// declaration node's value; written out it is "<?xml version=\"1.0\" ?>".
extern const char kConfigurationDeclaration[];

// program_directory() + "Configuration/" + fileName.
std::string configurationFilePath(const std::string &fileName);

// Writes the document to `path` in UTF-8 without a byte-order mark, every
// line ended by CR LF, element text escaped; creates its folder when
// missing.  The
// text goes into a new file beside the old one, which is then renamed over
// it: a crash or a failed write leaves the previous file as it was.
// Returns false when the file could not be written.
bool saveConfigurationFile(const std::string &path, const tinyxml2::XMLDocument &doc);

// True when the UTF-8 path names an existing file system entry.
bool configurationFileExists(const std::string &path);

// A number in a file: leading white space and a sign allowed, decimal
// digits; anything else, a missing text included, reads as 0.  Values past
// the range of int are clamped to it.
int configurationNumber(const char *text);

// ---- Printer list ----

// configurationFilePath("PrinterList.xml").
std::string printerListFilePath();

// Writes the whole list: one `printer` element per item, in order, each
// with the item's own fields, the printer setting of the first item whose
// settings_printerName equals its title, and the first info whose name
// equals it.  An item for which either is missing is left out.
// Logs as the host's savePrinterListIntoDisk; the caller holds the host's
// lock and refreshes the PC's printer names first.
// Returns true when the file was written.
bool writePrinterListFile(const std::string &path, const std::vector<PrinterItem> &items,
                          const std::vector<PrinterInfo> &infos);

// What reading the list needs from the host.
struct PrinterListReadHooks {
  // The PC's printer names now; a PC printer of the file that is not among
  // them is read as disabled.
  std::vector<std::string> systemPrinterNames;
  // A new random UUID, for an entry without printerUUID (empty when unset).
  std::function<std::string()> newPrinterUUID;
  // The paper sources of a PC printer, for an entry without
  // settings_numBins (1 when unset).
  std::function<int(const std::string &printerName)> binCountOf;
  // Called for every printer read, in file order: the host appends the
  // item and the info to its lists.
  std::function<void(const PrinterItem &, const PrinterInfo &)> append;
  // Called after `append` for every printer whose info is enabled: the
  // host registers it with the running server.
  std::function<void(const PrinterItem &)> registerPrinter;
};

// Reads the list, logging as the host's readPrinterListFromDiskAndRegister.
// The three children of a `printer`, and the elements inside each, are
// looked for in the order they are written, each after the one found
// before it; missing ones take their defaults.
// Returns false when the file is missing, cannot be parsed or has no
// `printerlist` root; true otherwise, even when it lists no printer.
bool readPrinterListFile(const std::string &path, const PrinterListReadHooks &hooks);
