// `halcyra printers ...`: managing the printer list without a window.
//
// The same command runs in one of two places.  While an instance of
// Halcyra runs for the program folder, the command is sent to it over the
// control channel (platform/desktop/instance.h) and applied to its live printer
// host, which publishes or withdraws at once and writes the printer list
// file.  With no instance, the command loads the file into a printer host of
// its own, applies the change and writes the file back, holding the
// instance lock meanwhile so that no instance starts in between.
#pragma once

#include <string>
#include <vector>

#include "host/printer-records.h"

class HXPrinterHost;

// What a command answers: its exit status (0 done, 1 refused or failed, 2
// usage) and its text (standard output when the status is 0, standard
// error otherwise).
struct CommandAnswer {
  int status = 0;
  std::string text;
};

// The usage lines of the program.
extern const char kUsage[];

// Checks the words after "printers": a known command with its number of
// arguments.  False with *why set otherwise.
bool check_printers_usage(const std::vector<std::string> &args, std::string *why);

// Applies a checked command to the host, with the checks of the printer
// page, and writes the printer list file after a change.  Paths (a folder,
// a program) must already be absolute; the folder must exist and be
// writable, the program be an executable file.  A name must be one DNS-SD
// can announce (printer-naming.h).  The caller keeps other changes to the
// host's lists out meanwhile.
CommandAnswer apply_printers_command(HXPrinterHost &host, const std::vector<std::string> &args);

// Whether a Save in Folder printer can save into `path` (an absolute path
// of a folder that can be written) or an Open with App printer can start
// it (an absolute path of an executable file); false with *why set.
bool usable_printer_target(PrinterKind kind, const std::string &path, std::string *why);

// Whether the host already has a printer of `item`'s name or resource path
// (adding it would announce the same printer twice).
bool printer_already_listed(HXPrinterHost &host, const PrinterItem &item);

// Whether `path` is an executable regular file.
bool is_program_file(const std::string &path);

// One line of `printers list` (without its line end): the fields name,
// kind, enabled|disabled, published|unpublished, resource path and target,
// separated by tabs, with "\\", tab, line feed and carriage return inside a
// field written as "\\\\", "\\t", "\\n", "\\r".
std::string printer_list_line(HXPrinterHost &host, const PrinterItem &item);
