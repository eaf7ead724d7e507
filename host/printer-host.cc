/*
 * Builds, lists and announces the published printers. Two lists describe them: the items carry the
 * full printer setting, the infos the name and the enabled flag, and a printer's two entries are
 * matched by its title, not by position. An add builds an item, registers it first if the server
 * runs, and only then lists it; a printer added while the server is stopped waits for
 * registerAllPrinters. Before a printer is announced, settingToRegister refreshes its setting from
 * the system's queue data. Both lists are guarded by listsLock_, while fileLock_ guards writing
 * the list file and the flag that forbids it; where both are needed, fileLock_ is taken first.
 */
#include "host/printer-host.h"

#include <algorithm>

#include "diagnostics/diagnostics.h"
#include "host/printer-list-file.h"
#include "host/printer-naming.h"
#include "platform/config/config-file.h"
#include "platform/files/paths.h"

HXPrinterHost::HXPrinterHost() = default;

namespace {

// The item's kind and queue, as its setting carries them to the job sink.
void setDispatchFields(PrinterItem &item) {
  PrinterSetting &s = item.printersetting;
  // The queue is the printer's ID name, not its title, so a renamed PC printer still prints on the
  // same CUPS queue. The job sink fails a print job whose queue is empty; the virtual kinds can
  // leave it empty because the sink carries them out without printing.
  s.settings_kind = printerKindFromType(item.printerType);
  s.settings_queue = s.settings_kind == WindowsPrinter ? item.printerIDName : "";
}

// What a virtual printer is, as clients name it: made by Halcyra, a model
// of its own kind.
const char *virtualModel(PrinterKind kind) {
  // The null result for a PC printer is a signal: settingToRegister then asks the queue for make
  // and model.
  switch (kind) {
    case OpenOnPc: return "Open on PC";
    case SaveInFolder: return "Save in Folder";
    case OpenWithApp: return "Open with App";
    default: return nullptr;
  }
}

// The copies offered for a computer printer whose queue does not say.
constexpr int kCopiesWhenUntold = 999;

}  // namespace

// Serves the PC printers too, despite its name. Title and ID name start out equal; a rename later
// changes only the title.
PrinterItem HXPrinterHost::virtualItem(PrinterKind kind, const std::string &title, const std::string &rp,
                                       const std::string &folder, const char *icon) {
  PrinterItem item;
  item.printerIDName = item.printerTitle = title;
  item.printerUUID = makePrinterUUID();
  item.printerType = kind;
  item.printerResourceURL = rp;
  item.printerFolder = folder;
  item.printerIcon = icon;
  // The setting repeats the item's values because the server and the job sink are handed the
  // setting alone. Its folder is the target folder or the program that the sink uses.
  PrinterSetting &s = item.printersetting;
  s.settings_printerName = s.settings_model = title;
  s.settings_printerUUID = item.printerUUID;
  s.settings_rp = rp;
  s.settings_folder = folder;
  s.settings_location = printerLocation();
  s.settings_make = kPrinterMake;
  // Placeholders of 1, which buildPrinterItem replaces for a PC printer with what the system
  // reports.
  s.settings_color = s.settings_duplex = s.settings_numBins = 1;
  // Must follow the type and ID name above, from which the kind and queue are derived.
  setDispatchFields(item);
  return item;
}

// Registers before listing, so a refused printer leaves no trace in either list. The caller
// recognises the refusal by the empty name.
PrinterInfo HXPrinterHost::addPrinterItem(const PrinterItem &built) {
  PrinterItem item = built;
  if (server_.isRunning()) {
    // Works on the local copy, so the item listed below carries the refreshed setting and the
    // sharing mark.
    int registered = addToRegisterPrinter(item);
    if (item.printerType == WindowsPrinter)
      log_printf(registered == 1 ? M_INF : M_ERROR, registered == 1 ? "register OK!\n" : "register failed!\n");
    if (registered != 1) return PrinterInfo{"", "", 0, 1};
  }
  PrinterInfo info{item.printerTitle, item.printerTitle, item.printerStatus, 1};
  // Both entries go in under one lock, so that other threads do not find an item without its info.
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  ippPrintersItems.push_back(item);
  printerInfoArray.push_back(info);
  return info;
}

std::string HXPrinterHost::storedPath(PrinterKind kind, const std::string &path) {
  // The flag, set only for a program, keeps the program's own link name. An unresolvable path
  // comes back empty and is then stored as given.
  std::string canonical = canonical_path(path, kind == OpenWithApp);
  return canonical.empty() ? path : canonical;
}

PrinterItem HXPrinterHost::buildPrinterItem(PrinterKind kind, const std::string &typed) {
  // A folder or program is kept as its canonical path, however it was named.
  const std::string source = kind == SaveInFolder || kind == OpenWithApp ? storedPath(kind, typed) : typed;
  switch (kind) {
    case WindowsPrinter: {
      PrinterItem item = virtualItem(WindowsPrinter, source, "ipp/print/pc-printer_" + encodeResourceSuffix(source),
                                     "", "printer-printer");
      item.printersetting.settings_color = systemPrinters_.colorOf(source);
      item.printersetting.settings_duplex = systemPrinters_.duplexOf(source);
      item.printersetting.settings_numBins = systemPrinters_.binCountOf(source);
      return item;
    }
    case OpenOnPc:
      return virtualItem(OpenOnPc, "Open on PC", "ipp/print/open-on-pc", "", "printer-preview");
    case SaveInFolder: {
      // Only the leaf goes into the title and resource path; the full path travels as the item's
      // folder.
      std::string leaf = pathLeaf(source);
      return virtualItem(SaveInFolder, "Save in Folder \"" + leaf + "\"",
                         "ipp/print/save-in-folder_" + encodeResourceSuffix(leaf), source, "printer-finder");
    }
    // Stands for OpenWithApp, the one kind not named above.
    default: {
      std::string base = pathBase(source);
      return virtualItem(OpenWithApp, "Open With \"" + base + "\"",
                         "ipp/print/open-with-app_" + encodeResourceSuffix(base), source, "printer-finder");
    }
  }
}

PrinterInfo HXPrinterHost::addPCPrinter(const std::string &name) {
  return addPrinterItem(buildPrinterItem(WindowsPrinter, name));
}

PrinterInfo HXPrinterHost::addOpenOnPcPrinter() { return addPrinterItem(buildPrinterItem(OpenOnPc, "")); }

PrinterInfo HXPrinterHost::addSaveInFolderPrinter(const std::string &folder) {
  return addPrinterItem(buildPrinterItem(SaveInFolder, folder));
}

PrinterInfo HXPrinterHost::addOpenWithAppPrinter(const std::string &program) {
  return addPrinterItem(buildPrinterItem(OpenWithApp, program));
}

PrinterSetting HXPrinterHost::settingToRegister(const PrinterItem &item) {
  // Works on a copy; the caller decides whether to store the result in its item. Kind and queue
  // are derived again first, since the choice of make and model below depends on the kind.
  PrinterItem settled = item;
  setDispatchFields(settled);
  PrinterSetting setting = settled.printersetting;
  // Make and model say what the printer is: a virtual printer of Halcyra,
  // or the computer's printer as its queue names it ("HP LaserJet 4000":
  // make "HP", model "LaserJet 4000"); a queue that cannot tell is named
  // by itself.
  if (const char *model = virtualModel(setting.settings_kind)) {
    setting.settings_make = "Halcyra";
    setting.settings_model = model;
  } else {
    std::string makeAndModel = systemPrinters_.makeAndModelOf(item.printerIDName);
    size_t space = makeAndModel.find(' ');
    if (makeAndModel.empty()) {
      setting.settings_make.clear();
      setting.settings_model = item.printerIDName;
    } else if (space == std::string::npos) {
      // A single word such as "Generic" has no space to split at and serves as both make and
      // model.
      setting.settings_make = setting.settings_model = makeAndModel;
    } else {
      setting.settings_make = makeAndModel.substr(0, space);
      setting.settings_model = makeAndModel.substr(space + 1);
    }
  }
  if (item.printerType == WindowsPrinter) {
    int width = 0, length = 0;
    // When the queue gives no default paper, the size already in the setting stays.
    if (systemPrinters_.defaultPaperOf(item.printerIDName, &width, &length)) {
      setting.settings_paperWidth = width;
      setting.settings_paperLength = length;
    }
    // CUPS makes the copies a job asks for, on the papers its queue takes.
    // A queue that cannot tell is offered every paper and 999 copies.
    cups_queues::QueueDescription queue;
    setting.settings_copiesMax = kCopiesWhenUntold;
    if (systemPrinters_.describeQueue(item.printerIDName, &queue)) {
      // A limit of zero or less counts as not told, so 999 stays; a queue that reports 50 gives
      // 50.
      if (queue.copies_max > 0) setting.settings_copiesMax = queue.copies_max;
      for (const cups_queues::QueueMedia &media : queue.media)
        setting.settings_media.emplace_back(media.width, media.length);
      setting.settings_supplies = queue.supplies;
    }
  }
  return setting;
}

int HXPrinterHost::addToRegisterPrinter(PrinterItem &item) {
  if (!server_.isRunning()) {
    log_printf(M_INF, "Error, Host is not running.\n");
    return 0;
  }
  // The refreshed setting is stored before the server answers, so it stays in the caller's item
  // even after a refusal. Only the sharing mark depends on success.
  item.printersetting = settingToRegister(item);
  if (server_.registerPrinter(item.printersetting) == 1) {
    log_printf(M_INF, "addToRegisterPrinter success: %s\n", item.printerTitle.c_str());
    item.printerSharing = 1;
    return 1;
  }
  log_printf(M_INF, "addToRegisterPrinter failed: %s\n", item.printerTitle.c_str());
  return 0;
}

int HXPrinterHost::enablePrinter(const std::string &title) {
  if (!server_.isRunning()) return 0;
  // This is a copy, taken under the lock and registered after its release; the listed item is not
  // changed by it.
  std::optional<PrinterItem> item = findPrinterItem(title);
  return item ? addToRegisterPrinter(*item) : 0;
}

bool HXPrinterHost::disablePrinter(const std::string &name) {
  if (!server_.isRunning()) return false;
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  // Withdraws the printer but leaves it in both lists, so enablePrinter can announce it again. The
  // enabled flag is not touched here.
  for (const auto &item : ippPrintersItems)
    if (item.printersetting.settings_printerName == name) return server_.unregisterPrinter(item.printersetting) != 0;
  return false;
}

bool HXPrinterHost::removePrinterWhileRunning(const std::string &name) {
  if (!server_.isRunning()) return false;
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  auto item = std::find_if(ippPrintersItems.begin(), ippPrintersItems.end(),
                           [&](const PrinterItem &i) { return i.printersetting.settings_printerName == name; });
  auto info = std::find_if(printerInfoArray.begin(), printerInfoArray.end(),
                           [&](const PrinterInfo &i) { return i.name == name; });
  // Nothing is withdrawn or erased unless both entries are found.
  if (item == ippPrintersItems.end() || info == printerInfoArray.end()) return false;
  // The server is asked to withdraw the printer in either case, but a failure only blocks the
  // removal of an enabled one; a disabled printer may not be announced at all.
  if (!server_.unregisterPrinter(item->printersetting) && info->isEnabled) return false;
  printerInfoArray.erase(info);
  ippPrintersItems.erase(item);
  return true;
}

bool HXPrinterHost::removePrinterWhileStopped(const std::string &name) {
  if (server_.isRunning()) return false;
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  auto item = std::find_if(ippPrintersItems.begin(), ippPrintersItems.end(),
                           [&](const PrinterItem &i) { return i.printersetting.settings_printerName == name; });
  // Unlike the removal while running, each entry found is erased even if its partner is missing,
  // and the result is then false. There is nothing to withdraw from a stopped server.
  bool foundItem = item != ippPrintersItems.end();
  if (foundItem) ippPrintersItems.erase(item);
  auto info = std::find_if(printerInfoArray.begin(), printerInfoArray.end(),
                           [&](const PrinterInfo &i) { return i.name == name; });
  bool foundInfo = info != printerInfoArray.end();
  if (foundInfo) printerInfoArray.erase(info);
  return foundItem && foundInfo;
}

bool HXPrinterHost::renamePrinter(const std::string &oldTitle, const std::string &newTitle) {
  // A name DNS-SD cannot announce is refused before anything changes.
  std::string problem = printerNameProblem(newTitle);
  if (!problem.empty()) {
    log_printf(M_ERROR, "renamePrinter: \"%s\" is refused: %s\n", newTitle.c_str(), problem.c_str());
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  auto item = std::find_if(ippPrintersItems.begin(), ippPrintersItems.end(),
                           [&](const PrinterItem &i) { return i.printerTitle == oldTitle; });
  if (item == ippPrintersItems.end()) return false;  // nothing of that title to rename
  bool enabled = false;
  // True if at least one info of that title is enabled; only then does a running server have to be
  // told.
  for (const auto &info : printerInfoArray) enabled = enabled || (info.name == oldTitle && info.isEnabled);
  if (server_.isRunning() && enabled) {
    // A full copy, needed both to withdraw the old announcement and to restore it if the new one
    // is refused.
    const PrinterSetting before = item->printersetting;
    int withdrawn = server_.unregisterPrinter(before);
    // The new name must be in the item before its setting is refreshed from it. ID name and
    // resource path stay as they were.
    item->printerTitle = item->printersetting.settings_printerName = newTitle;
    item->printersetting = settingToRegister(*item);
    int registered = server_.registerPrinter(item->printersetting);
    if (withdrawn != 1 || registered != 1) {
      // Refused: the printer keeps its name and is announced under it again.
      log_printf(M_ERROR, "renamePrinter: \"%s\" could not be announced as \"%s\"; it keeps its name\n",
                 oldTitle.c_str(), newTitle.c_str());
      // Undoes only what succeeded. If the old name was withdrawn but the new one refused, the old
      // is registered again; if the old was not withdrawn but the new one accepted, the new is
      // withdrawn.
      if (registered == 1) server_.unregisterPrinter(item->printersetting);
      item->printerTitle = oldTitle;
      item->printersetting = before;
      if (withdrawn == 1) server_.registerPrinter(before);
      return false;
    }
    item->printerSharing = 1;
  } else {
    item->printerTitle = item->printersetting.settings_printerName = newTitle;
  }
  for (auto &info : printerInfoArray)
    if (info.name == oldTitle) info.name = newTitle;  // duplicates carrying the old title follow
  return true;
}

int HXPrinterHost::registerAllPrinters() {
  log_printf(M_INF, "registerAllPrinters\n");
  if (!server_.isRunning()) {
    log_printf(M_ERROR, "The host is not running\n");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  for (auto &item : ippPrintersItems) {
    auto info = std::find_if(printerInfoArray.begin(), printerInfoArray.end(),
                             [&](const PrinterInfo &i) { return i.name == item.printerTitle; });
    // A printer that is disabled or has no info is skipped and does not count as a failure, so an
    // empty list gives 1.
    if (info == printerInfoArray.end() || !info->isEnabled) continue;
    item.printersetting = settingToRegister(item);
    // The first refusal ends the run: printers registered before it stay announced, later ones are
    // not tried.
    if (!server_.registerPrinter(item.printersetting)) return 0;
    item.printerSharing = 1;
  }
  return 1;
}

PrinterKind HXPrinterHost::printerKindOf(const std::string &title) const {
  std::optional<PrinterItem> item = findPrinterItem(title);
  // An unknown title gives the same answer as a PC printer; findPrinterItem tells the two apart.
  if (!item) return WindowsPrinter;
  return printerKindFromType(item->printerType);
}

std::optional<PrinterItem> HXPrinterHost::findPrinterItem(const std::string &title) const {
  // Returns a copy, valid after the lock is released; changes to it do not reach the list.
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  for (const auto &item : ippPrintersItems)
    if (item.printerTitle == title) return item;
  return std::nullopt;
}

std::vector<PrinterInfo> HXPrinterHost::printerInfos() const {
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  return printerInfoArray;
}

std::vector<PrinterItem> HXPrinterHost::printerItems() const {
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  return ippPrintersItems;
}

void HXPrinterHost::setPrinterInfos(const std::vector<PrinterInfo> &infos) {
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  // Replaces the infos alone. Names must still equal the items' titles, or registerAllPrinters
  // skips those printers.
  printerInfoArray = infos;
}

void HXPrinterHost::setPrinters(const std::vector<PrinterItem> &items, const std::vector<PrinterInfo> &infos) {
  // Changes the lists only: nothing is registered or withdrawn here.
  std::lock_guard<std::recursive_mutex> guard(listsLock_);
  ippPrintersItems = items;
  printerInfoArray = infos;
}

int HXPrinterHost::addAllPCPrinters() {
  if (systemPrinters_.systemPrinterCount() != 0) {
    std::vector<std::string> names = systemPrinters_.pcPrinterNames();
    log_printf(M_INF, "allPCPrinterNameArray.size: %d\n", static_cast<int>(names.size()));
    // A printer the server refuses is passed over; the result below tells only whether the list
    // was saved.
    for (const auto &name : names) addPCPrinter(name);
  }
  return savePrinterListIntoDisk();
}

int HXPrinterHost::savePrinterListIntoDisk() {
  // Held until the file is written, so two saves cannot interleave. The list copies below take
  // listsLock_ inside it, so this must not be called with listsLock_ held.
  std::lock_guard<std::mutex> file(fileLock_);
  if (listFileUnread_) {
    // The printers in it were never loaded: writing would lose them.
    log_printf(M_ERROR, "The printer list file %s could not be read; it is not overwritten\n",
               printerListFilePath().c_str());
    return 0;
  }
  systemPrinters_.clearPCPrinterNames();
  systemPrinters_.loadSystemPrinters();
  std::vector<PrinterItem> items = printerItems();
  std::vector<PrinterInfo> infos = printerInfos();
  return writePrinterListFile(printerListFilePath(), items, infos) ? 1 : 0;
}

bool HXPrinterHost::readPrinterListFromDiskAndRegister() {
  systemPrinters_.clearPCPrinterNames();
  systemPrinters_.loadSystemPrinters();
  PrinterListReadHooks hooks;
  hooks.systemPrinterNames = systemPrinters_.pcPrinterNames();
  hooks.newPrinterUUID = makePrinterUUID;
  hooks.binCountOf = [this](const std::string &name) { return systemPrinters_.binCountOf(name); };
  // Adds to the lists without clearing them first. Kind and queue are derived here from the type
  // and ID name read.
  hooks.append = [this](const PrinterItem &read, const PrinterInfo &info) {
    PrinterItem item = read;
    setDispatchFields(item);
    std::lock_guard<std::recursive_mutex> guard(listsLock_);
    printerInfoArray.push_back(info);
    ippPrintersItems.push_back(item);
  };
  hooks.registerPrinter = [this](const PrinterItem &item) {
    PrinterItem copy = item;  // the listed item keeps the sharing value read
    addToRegisterPrinter(copy);
  };
  const std::string path = printerListFilePath();
  bool read = readPrinterListFile(path, hooks);
  // A damaged file has been moved aside; one still there was not read.
  std::lock_guard<std::mutex> file(fileLock_);
  // Three outcomes: a file that was read, or one that is missing or moved aside, leaves saving
  // allowed; one that failed to read and is still in place blocks savePrinterListIntoDisk until a
  // later read clears the flag.
  listFileUnread_ = !read && configurationFileExists(path);
  return read;
}
