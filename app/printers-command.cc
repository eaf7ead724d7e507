// The printers commands applied to a printer host: the same checks as the
// printer page, then the host's operation, then the printer list file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "app/printers-command.h"
#include "diagnostics/diagnostics.h"
#include "host/printer-host.h"
#include "host/printer-list-file.h"
#include "host/printer-naming.h"

// The printers words here, the kCommands table and the chain in apply_printers_command have to
// agree, so a new command needs a change in all three.
const char kUsage[] =
    "usage: halcyra [-autorun]\n"
    "       halcyra --headless\n"
    "       halcyra printers list\n"
    "       halcyra printers add-pc NAME | add-open-on-pc | add-save-in-folder FOLDER |\n"
    "                        add-open-with-app PROGRAM\n"
    "       halcyra printers rename OLD NEW | enable NAME | disable NAME | remove NAME\n";

namespace {

// Each command and the number of words after it.
const std::map<std::string, size_t> kCommands = {
    {"list", 0},   {"add-pc", 1}, {"add-open-on-pc", 0}, {"add-save-in-folder", 1}, {"add-open-with-app", 1},
    {"rename", 2}, {"enable", 1}, {"disable", 1},        {"remove", 1},
};

// The log and the caller get the same text. Status 1 means a well-formed command that could not be
// carried out; a usage error gets 2 in apply_printers_command.
CommandAnswer refused(const std::string &message) {
  log_printf(M_ERROR, "printers: %s\n", message.c_str());
  return {1, message + "\n"};
}

// The default covers OpenWithApp and also any value outside the named kinds.
const char *kind_word(int type) {
  switch (type) {
    case WindowsPrinter: return "pc";
    case OpenOnPc: return "open-on-pc";
    case SaveInFolder: return "save-in-folder";
    default: return "open-with-app";
  }
}

// Tabs separate the fields of a list line and newlines separate printers, so neither may appear
// raw in a name or path. The backslash is doubled to keep the result reversible: a real tab prints
// as \t, while a backslash followed by a t prints as \\t.
std::string escaped(const std::string &field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The infos are a list apart from printerItems, so checks for a free name look in both.
bool has_info(HXPrinterHost &host, const std::string &name) {
  for (const auto &info : host.printerInfos())
    if (info.name == name) return true;
  return false;
}

// Changes a copy of the whole list and hands it back, so the edit reaches the host only through
// setPrinterInfos. With an unknown name the list goes back as it was read.
void set_enabled(HXPrinterHost &host, const std::string &name, int enabled) {
  std::vector<PrinterInfo> infos = host.printerInfos();
  for (auto &info : infos)
    if (info.name == name) info.isEnabled = enabled;
  host.setPrinterInfos(infos);
}

// Writes the printer list file after a change.
CommandAnswer saved(HXPrinterHost &host, const std::string &output = "") {
  // A failed write does not undo the change: the host keeps it, and the caller gets status 1
  // although the change is in effect.
  if (!host.savePrinterListIntoDisk())
    return refused("The change is made, but the printer list file " + printerListFilePath() +
                   " could not be written");
  return {0, output};
}

std::string list_all(HXPrinterHost &host) {
  std::string out;
  for (const auto &item : host.printerItems()) out += printer_list_line(host, item) + "\n";
  return out;
}

// Whether the computer's printers could be listed; the refusal to answer
// when CUPS does not run.
bool cups_answered(HXPrinterHost &host, CommandAnswer *answer) {
  // The answer is filled in only when the result is false.
  if (host.systemPrinters().spoolerRunning()) return true;
  *answer = refused(HXSystemPrinters::kSpoolerNotRunningText);
  return false;
}

// A folder a Save in Folder printer can save into, or a program an Open
// with App printer can start: checked here, where the printer works, and
// not only by the command line that sent the path.
bool usable_target(PrinterKind kind, const std::string &path, std::string *why) {
  // A relative path would be resolved against this process's working directory, not that of the
  // caller who typed it.
  if (path.empty() || path[0] != '/') {
    *why = "Not an absolute path: " + path;
    return false;
  }
  struct stat st;
  if (kind == SaveInFolder) {
    // Each test relies on the one before it, so the message names the first thing that is wrong.
    // Creating a file in a folder takes both write and search permission, hence W_OK and X_OK
    // together.
    if (stat(path.c_str(), &st) != 0) *why = "There is no folder " + path;
    else if (!S_ISDIR(st.st_mode)) *why = path + " is not a folder";
    else if (access(path.c_str(), W_OK | X_OK) != 0) *why = "The folder " + path + " cannot be written";
    else return true;
    return false;
  }
  if (!is_program_file(path)) {
    *why = path + " is not a program (no executable file of that name)";
    return false;
  }
  return true;
}

CommandAnswer add(HXPrinterHost &host, PrinterKind kind, const std::string &source) {
  std::string why;
  // Only these two kinds have a path as their source; for a PC printer it is a printer name, and
  // for Open on PC it is empty.
  if ((kind == SaveInFolder || kind == OpenWithApp) && !usable_target(kind, source, &why)) return refused(why);
  if (kind == WindowsPrinter) {
    // Loaded before the two checks below, which both read from systemPrinters.
    host.loadSystemPrinters();
    CommandAnswer noCups;
    if (!cups_answered(host, &noCups)) return noCups;
    if (!host.systemPrinters().hasPCPrinter(source))
      return refused("There is no printer \"" + source + "\" on this computer");
  }
  // The title is settled only when the item is built, so the name and duplicate checks have to
  // come after this. They still come before addPrinterItem, so a refusal leaves the host's list
  // unchanged.
  PrinterItem item = host.buildPrinterItem(kind, source);
  std::string problem = printerNameProblem(item.printerTitle);
  if (!problem.empty())
    return refused("Failed to add printer \"" + item.printerTitle + "\": its name cannot be announced, " + problem);
  if (printer_already_listed(host, item))
    return refused("Failed to add the printer, because the same printer already exists.");
  PrinterInfo info = host.addPrinterItem(item);
  // An empty name in the returned info means the printer was not added, and the list file is then
  // not written.
  if (info.name.empty()) return refused("Failed to add printer \"" + item.printerTitle + "\": it could not be published");
  // The caller gets the new printer's line in the format of the list command, and so learns the
  // title it was given.
  return saved(host, printer_list_line(host, item) + "\n");
}

CommandAnswer rename(HXPrinterHost &host, const std::string &oldName, const std::string &newName) {
  if (!host.findPrinterItem(oldName)) return refused("There is no printer named \"" + oldName + "\"");
  if (newName.empty()) return refused("The printer's name can't be empty");
  if (newName.find('@') != std::string::npos) return refused("The printer's name can't contain the character '@'");
  std::string problem = printerNameProblem(newName);
  if (!problem.empty()) return refused("The printer's name cannot be announced: " + problem);
  // Renaming a printer to the name it already has is refused here too, because the lookup finds
  // the printer itself.
  if (has_info(host, newName) || host.findPrinterItem(newName)) return refused("A printer with this name already exists.");
  // A refused rename changes nothing: the printer keeps its name and its
  // announcement, and the file stays as it is.
  if (!host.renamePrinter(oldName, newName)) return refused("Failed to rename this printer.");
  return saved(host);
}

CommandAnswer enable(HXPrinterHost &host, const std::string &name) {
  std::optional<PrinterItem> item = host.findPrinterItem(name);
  if (!item) return refused("There is no printer named \"" + name + "\"");
  if (item->printerType == WindowsPrinter) {
    host.loadSystemPrinters();
    CommandAnswer noCups;
    if (!cups_answered(host, &noCups)) return noCups;
    // The lookup uses printerIDName, the computer's name for the printer, which may differ from
    // the name it is listed under.
    if (!host.systemPrinters().hasPCPrinter(item->printerIDName))
      return refused("There is no printer \"" + item->printerIDName + "\" on this computer; \"" + name +
                     "\" stays disabled");
  }
  // With the server stopped there is nothing to publish, so only the flag is set and saved. With
  // it running, a failed publish returns before the flag changes, so the file never records an
  // enable that did not happen.
  if (host.server().isRunning() && host.enablePrinter(name) != 1)
    return refused("Failed to publish \"" + name + "\"");
  set_enabled(host, name, 1);
  return saved(host);
}

CommandAnswer disable(HXPrinterHost &host, const std::string &name) {
  if (!host.findPrinterItem(name)) return refused("There is no printer named \"" + name + "\"");
  // False only when it was not published; either way it is not now.
  if (host.server().isRunning()) host.disablePrinter(name);
  // Set whether or not the server runs, so that the saved list shows the printer as disabled.
  set_enabled(host, name, 0);
  return saved(host);
}

CommandAnswer remove(HXPrinterHost &host, const std::string &name) {
  if (!host.findPrinterItem(name)) return refused("There is no printer named \"" + name + "\"");
  // The host has a separate operation for each server state. Both must succeed before the list
  // file is written.
  if (host.server().isRunning()) {
    if (!host.removePrinterWhileRunning(name)) return refused("Failed to remove \"" + name + "\" printer(running)!");
  } else if (!host.removePrinterWhileStopped(name)) {
    return refused("Failed to remove \"" + name + "\" printer(stopped)!");
  }
  return saved(host);
}

}  // namespace

// Gives code outside this file the same check that add applies, since usable_target is local to
// it.
bool usable_printer_target(PrinterKind kind, const std::string &path, std::string *why) {
  return usable_target(kind, path, why);
}

// Either match is enough: two different titles that lead to the same resource URL still count as
// the same printer.
bool printer_already_listed(HXPrinterHost &host, const PrinterItem &item) {
  for (const auto &known : host.printerItems())
    if (known.printerTitle == item.printerTitle || known.printerResourceURL == item.printerResourceURL) return true;
  return has_info(host, item.printerTitle);
}

bool is_program_file(const std::string &path) {
  struct stat st;
  // Directories usually carry the execute bit too, so access alone would accept them; S_ISREG
  // rules them out. stat follows symbolic links, so a link to a program counts as one.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool check_printers_usage(const std::vector<std::string> &args, std::string *why) {
  if (args.empty()) {
    *why = "no printers command given";
    return false;
  }
  auto command = kCommands.find(args[0]);
  if (command == kCommands.end()) {
    *why = "unknown printers command \"" + args[0] + "\"";
    return false;
  }
  // args[0] is the command itself, so it is not counted: {"rename", "A"} has 1 argument where 2
  // are needed. The empty list is refused above, as its size minus 1 would wrap around.
  if (args.size() - 1 != command->second) {
    *why = args[0] + " takes " + std::to_string(command->second) + " argument" + (command->second == 1 ? "" : "s");
    return false;
  }
  return true;
}

std::string printer_list_line(HXPrinterHost &host, const PrinterItem &item) {
  // A printer that has no info entry is shown as disabled.
  bool enabled = false;
  for (const auto &info : host.printerInfos())
    if (info.name == item.printerTitle) {
      enabled = info.isEnabled != 0;
      break;
    }
  // The server is asked by settings_printerName, not by the title used for the infos above.
  bool published = host.server().isPublished(item.printersetting.settings_printerName);
  std::string target = item.printerType == WindowsPrinter ? item.printerIDName : item.printerFolder;
  // The kind and state words are fixed and hold no tabs, so only the title, the resource URL and
  // the target need escaping.
  return escaped(item.printerTitle) + "\t" + kind_word(item.printerType) + "\t" +
         (enabled ? "enabled" : "disabled") + "\t" + (published ? "published" : "unpublished") + "\t/" +
         escaped(item.printerResourceURL) + "\t" + escaped(target);
}

CommandAnswer apply_printers_command(HXPrinterHost &host, const std::vector<std::string> &args) {
  std::string why;
  // Passing this check guarantees that args[1] and args[2] exist wherever the branches below read
  // them.
  if (!check_printers_usage(args, &why)) return {2, "halcyra: " + why + "\n" + kUsage};
  const std::string &command = args[0];
  if (command == "list") return {0, list_all(host)};
  if (command == "add-pc") return add(host, WindowsPrinter, args[1]);
  if (command == "add-open-on-pc") return add(host, OpenOnPc, "");
  if (command == "add-save-in-folder") return add(host, SaveInFolder, args[1]);
  if (command == "add-open-with-app") return add(host, OpenWithApp, args[1]);
  if (command == "rename") return rename(host, args[1], args[2]);
  if (command == "enable") return enable(host, args[1]);
  if (command == "disable") return disable(host, args[1]);
  // Only "remove" is left by now. A command added to kCommands without a branch above would end up
  // here and remove the printer it names.
  return remove(host, args[1]);
}
