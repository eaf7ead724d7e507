// The printer list file "Configuration/PrinterList.xml" beside the program
// (the helpers all configuration files share are platform/config/).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "host/printer-records.h"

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
// Returns false when the file is missing, cannot be read, cannot be parsed
// or has no `printerlist` root; true otherwise, even when it lists no
// printer.  A file that cannot be parsed or has another root is moved
// aside as "PrinterList.xml.broken" (see loadConfigurationFile).
bool readPrinterListFile(const std::string &path, const PrinterListReadHooks &hooks);

// The records of a parsed list: every `printer` element of the `printerlist`
// root, read and handed to the hooks as readPrinterListFile does.
void readPrinterListElement(const tinyxml2::XMLElement &list, const PrinterListReadHooks &hooks);
