// HXPrinterHost: the published printers (the PC's printers and the three
// virtual kinds), their names, resource paths and capabilities, and their
// registration with the host's IPP server.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/ipp-server.h"
#include "host/printer-records.h"
#include "host/system-printers.h"

class HXPrinterHost {
 public:
  HXPrinterHost();

  HXIPPServer &server() { return server_; }
  HXSystemPrinters &systemPrinters() { return systemPrinters_; }

  // Adding; each returns the new printer's info, with an empty name when
  // the running server refused it (the printer is then not kept).
  PrinterInfo addPCPrinter(const std::string &name);
  PrinterInfo addOpenOnPcPrinter();
  PrinterInfo addSaveInFolderPrinter(const std::string &folder);
  PrinterInfo addOpenWithAppPrinter(const std::string &program);
  // The two halves of every add: the item the add of `kind` builds from
  // `source` (the PC printer's name, the folder, the program; unused for
  // OpenOnPc; a folder or program is stored as storedPath gives it), and
  // adding a built item (registering it first while the
  // server runs).  Callers that check a new printer against the list
  // before adding it use them.
  PrinterItem buildPrinterItem(PrinterKind kind, const std::string &source);
  // The path the list stores for a folder (SaveInFolder, also the work
  // folder) or a program (OpenWithApp) named by `path`: its canonical
  // absolute path (canonical_path; a program's own link name is kept), or
  // `path` itself when it cannot be resolved.  The printer page, the
  // settings window and the printers commands all store paths through it.
  static std::string storedPath(PrinterKind kind, const std::string &path);
  PrinterInfo addPrinterItem(const PrinterItem &item);

  int addToRegisterPrinter(PrinterItem &item);
  int enablePrinter(const std::string &title);
  bool disablePrinter(const std::string &name);
  bool removePrinterWhileRunning(const std::string &name);
  bool removePrinterWhileStopped(const std::string &name);
  bool renamePrinter(const std::string &oldTitle, const std::string &newTitle);
  int registerAllPrinters();

  // The PC's printers (the spooler's printers).
  bool loadSystemPrinters() { return systemPrinters_.loadSystemPrinters(); }
  std::vector<std::string> pcPrinterNames() const { return systemPrinters_.pcPrinterNames(); }
  int addAllPCPrinters();

  // The printer list file beside the program.  A file that is there but
  // could not be read (nor moved aside) is never written over.
  int savePrinterListIntoDisk();
  bool readPrinterListFromDiskAndRegister();

  PrinterKind printerKindOf(const std::string &title) const;
  std::optional<PrinterItem> findPrinterItem(const std::string &title) const;
  std::vector<PrinterInfo> printerInfos() const;
  std::vector<PrinterItem> printerItems() const;
  void setPrinterInfos(const std::vector<PrinterInfo> &infos);
  // Replaces both lists at once (loading the printer list file).
  void setPrinters(const std::vector<PrinterItem> &items, const std::vector<PrinterInfo> &infos);

 private:
  // The setting handed to the server for `item`: a PC printer's carries
  // its queue's default paper, asked now.
  PrinterSetting settingToRegister(const PrinterItem &item);
  static PrinterItem virtualItem(PrinterKind kind, const std::string &title, const std::string &rp,
                                 const std::string &folder, const char *icon);

  HXIPPServer server_;
  HXSystemPrinters systemPrinters_;
  // Guards the two lists: the window's thread changes them while the start
  // thread registers from them.
  std::mutex fileLock_;  // taken only while the printer list file is written
  bool listFileUnread_ = false;  // the file is there, but its printers were not read
  mutable std::recursive_mutex listsLock_;
  std::vector<PrinterItem> ippPrintersItems;
  std::vector<PrinterInfo> printerInfoArray;
};
