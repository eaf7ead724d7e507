// The printer host's records: one published printer, the part of it the IPP
// server sees, and the state the window shows.  Plain values; every text is
// UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cups/cups-queue.h"

// What a printer does with a job; stored as the integer `printerType`.
enum PrinterKind : int {
  WindowsPrinter = 0,  // one of the PC's printers; jobs are printed on it
  OpenOnPc = 1,        // the document is opened with the desktop's default application
  SaveInFolder = 2,    // the document is copied into a folder
  OpenWithApp = 3,     // the document is opened with a chosen program
};

// The kind a stored printerType stands for: 0, 1 and 2 as they are, any
// other value OpenWithApp.
inline PrinterKind printerKindFromType(int type) {
  return type == WindowsPrinter || type == OpenOnPc || type == SaveInFolder ? static_cast<PrinterKind>(type)
                                                                            : OpenWithApp;
}

// What the IPP server is handed for one printer.
struct PrinterSetting {
  std::string settings_printerName;  // registered and advertised name; equals the item's title
  std::string settings_printerUUID;
  std::string settings_folder;    // copy of the item's printerFolder
  std::string settings_rp;        // resource path, copy of the item's printerResourceURL
  std::string settings_model;     // make-and-model text
  std::string settings_location;
  std::string settings_make;
  std::string settings_icon;
  int settings_color = 0;         // 1 when the printer prints colour
  int settings_duplex = 0;        // 1 when the printer prints two-sided
  int settings_numBins = 1;       // paper sources; 0 or -1 when a spooler query failed
  // The default paper a PC printer's queue gives, hundredths of a
  // millimetre; 0 for virtual printers, whose default is the locale's
  // paper.  Asked of the queue when the printer is registered; not kept
  // in the printer list file.
  int settings_paperWidth = 0;
  int settings_paperLength = 0;
  // What the printer makes of a job, as its kind or its queue tells it:
  // the most copies it makes (1 for a virtual printer, which saves or
  // opens the document once), the paper sizes it takes (width, length in
  // hundredths of a millimetre; empty for a virtual printer, which takes
  // any) and the supplies its queue reports.  Asked when the printer is
  // registered; not kept in the printer list file.
  int settings_copiesMax = 1;
  std::vector<std::pair<int, int>> settings_media;
  std::vector<cups_queues::QueueSupply> settings_supplies;
  // What the printer does with a job, and for a PC printer the CUPS queue
  // it prints on (the item's printerIDName; empty for virtual printers).
  // Taken from the item; not kept in the printer list file.
  PrinterKind settings_kind = WindowsPrinter;
  std::string settings_queue;

  bool operator==(const PrinterSetting &) const = default;
};

// One published printer.
struct PrinterItem {
  std::string printerIDName;       // the PC printer's name, or a virtual printer's first title
  std::string printerUUID;
  int printerType = WindowsPrinter;  // PrinterKind
  std::string printerTitle;        // shown to the user; equals settings_printerName
  std::string printerResourceURL;  // resource path without leading slash
  std::string printerFolder;       // target folder (SaveInFolder) or program (OpenWithApp)
  std::string printerIcon;
  int printerStatus = 0;
  int printerSharing = 1;
  std::string printerMoreInfo;
  PrinterSetting printersetting;

  bool operator==(const PrinterItem &) const = default;
};

// The window-facing state of a printer.
struct PrinterInfo {
  std::string name;          // equals the printer's title
  std::string identityName;  // the title at creation
  int state = 0;             // the item's printerStatus at creation
  int isEnabled = 1;         // 1: the printer is to be published

  bool operator==(const PrinterInfo &) const = default;
};
