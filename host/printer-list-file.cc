// The printer list file.
#include "host/printer-list-file.h"

#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "platform/config/config-file.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// The element is written even for an empty value, and that matters on reading: a present but empty
// element reads as "", while an absent one takes the reader's default. Passing c_str() ends the
// text at the first NUL byte.
void add_text(XMLElement *parent, const char *name, const std::string &value) {
  XMLElement *element = parent->InsertNewChildElement(name);
  element->SetText(value.c_str());
}

void add_number(XMLElement *parent, const char *name, int value) {
  parent->InsertNewChildElement(name)->SetText(value);
}

// The order of the three children and of the fields inside them is part of the file format.
// readPrinterListElement searches forward only, so a field moved or inserted here must take the
// same place there, or it reads as missing.
void add_printer(XMLElement *list, const PrinterItem &item, const PrinterSetting &setting,
                 const PrinterInfo &info) {
  XMLElement *printer = list->InsertNewChildElement("printer");

  XMLElement *fields = printer->InsertNewChildElement("printeritem");
  add_text(fields, "printerIDName", item.printerIDName);
  add_text(fields, "printerUUID", item.printerUUID);
  add_number(fields, "printerType", item.printerType);
  add_text(fields, "printerTitle", item.printerTitle);
  add_text(fields, "printerResourceURL", item.printerResourceURL);
  add_text(fields, "printerFolder", item.printerFolder);
  add_text(fields, "printerIcon", item.printerIcon);
  add_number(fields, "printerStatus", item.printerStatus);
  add_number(fields, "printerSharing", item.printerSharing);
  add_text(fields, "printerMoreInfo", item.printerMoreInfo);

  // The setting may belong to another item than the one written above, because
  // writePrinterListFile picks it by name.
  XMLElement *server = printer->InsertNewChildElement("printersetting");
  add_text(server, "settings_printerName", setting.settings_printerName);
  add_text(server, "settings_printerUUID", setting.settings_printerUUID);
  add_text(server, "settings_folder", setting.settings_folder);
  add_text(server, "settings_rp", setting.settings_rp);
  add_text(server, "settings_model", setting.settings_model);
  add_text(server, "settings_location", setting.settings_location);
  add_text(server, "settings_make", setting.settings_make);
  add_text(server, "settings_icon", setting.settings_icon);
  add_number(server, "settings_color", setting.settings_color);
  add_number(server, "settings_duplex", setting.settings_duplex);
  add_number(server, "settings_numBins", setting.settings_numBins);

  XMLElement *state = printer->InsertNewChildElement("printerInfoArray");
  add_text(state, "name", info.name);
  add_text(state, "identityName", info.identityName);
  add_number(state, "state", info.state);
  add_number(state, "isEnabled", info.isEnabled);
}

// GetText() gives null for an element without text, and building a std::string from null is
// undefined, so null becomes "" here.
std::string text_of(const XMLElement *element) {
  const char *value = element->GetText();
  return value ? value : "";
}

// Looks for the children of one element in a fixed order: each is looked
// for after the last one found, so a field standing before one already read
// is not seen.
class OrderedChildren {
 public:
  // The parent may be null, which is how an absent group is read: each lookup then finds nothing
  // and each field takes its default. The elements are borrowed, so the document must outlive this
  // object.
  explicit OrderedChildren(const XMLElement *parent) : parent_(parent) {}

  const XMLElement *find(const char *name) {
    if (!parent_) return nullptr;
    const XMLElement *found =
        last_ ? last_->NextSiblingElement(name) : parent_->FirstChildElement(name);
    // The position moves only on a hit, so one missing field does not hide those after it. With
    // the children a and c, find("b") gives null and leaves the position at a, and find("c") still
    // succeeds.
    if (found) last_ = found;
    return found;
  }

  // The element's text; an element without text gives "".
  std::string text(const char *name, const std::string &missing = std::string()) {
    const XMLElement *element = find(name);
    return element ? text_of(element) : missing;
  }

  int number(const char *name, int missing) {
    const XMLElement *element = find(name);
    // The default serves an absent element only. One that is present without text passes null to
    // configurationNumber, which decides the value.
    return element ? configurationNumber(element->GetText()) : missing;
  }

 private:
  const XMLElement *parent_;
  const XMLElement *last_ = nullptr;
};

bool contains(const std::vector<std::string> &names, const std::string &name) {
  for (const auto &each : names)
    if (each == name) return true;
  return false;
}

}  // namespace

std::string printerListFilePath() { return configurationFilePath("PrinterList.xml"); }

bool writePrinterListFile(const std::string &path, const std::vector<PrinterItem> &items,
                          const std::vector<PrinterInfo> &infos) {
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration(kConfigurationDeclaration));
  XMLElement *list = doc.NewElement("printerlist");
  doc.InsertEndChild(list);

  log_printf(M_INF, "ippPrintersItems.size: %d\n", static_cast<int>(items.size()));
  // Items, settings and infos are joined by printerTitle, and both searches start from the front
  // for each item. If two items are titled "Office", both are written with the setting of the
  // first item whose settings_printerName is "Office", and with the same info.
  for (const PrinterItem &item : items) {
    const PrinterItem *named = nullptr;
    for (const PrinterItem &other : items) {
      if (other.printersetting.settings_printerName == item.printerTitle) {
        named = &other;
        break;
      }
    }
    const PrinterInfo *info = nullptr;
    for (const PrinterInfo &each : infos) {
      if (each.name == item.printerTitle) {
        info = &each;
        break;
      }
    }
    if (!named || !info) continue;
    log_printf(M_INF, "printerItemA->printerTitle: %s\n", item.printerTitle.c_str());
    add_printer(list, item, named->printersetting, *info);
  }

  // The result covers the save alone. If one of three items has no matching info, two are written
  // and this can still be true.
  bool ok = saveConfigurationFile(path, doc);
  if (!ok) log_printf(M_ERROR, "savePrinterListIntoDisk, failed to save\n");
  log_printf(M_INF, "savePrinterListIntoDisk :[%s] = %d\n", path.c_str(), ok ? 1 : 0);
  return ok;
}

bool readPrinterListFile(const std::string &path, const PrinterListReadHooks &hooks) {
  if (!configurationFileExists(path)) {
    // The first start has no list yet: nothing is wrong.
    log_printf(M_INF, "xml_path is not exist\n");
    return false;
  }
  log_printf(M_INF, "readPrinterListFromDiskAndRegister: [%s]\n", path.c_str());
  XMLDocument doc;
  // A damaged list is moved aside, so that writing the list later cannot
  // replace the user's printers with the empty list read here.
  switch (loadConfigurationFile(path, "printerlist", &doc)) {
    case ConfigurationLoad::Loaded:
      break;
    // The file can vanish between the check above and this load, so a missing file is handled a
    // second time and again logged as information rather than as an error.
    case ConfigurationLoad::Missing:
      log_printf(M_INF, "xml_path is not exist\n");
      return false;
    case ConfigurationLoad::OtherRoot:
      log_printf(M_ERROR, "readPrinterListFromDiskAndRegister, printerlist is null\n");
      return false;
    default:
      log_printf(M_ERROR, "readPrinterListFromDiskAndRegister, xml is broken\n");
      return false;
  }
  // The dereference below relies on Loaded being reported only for a document with this root. The
  // elements live inside doc, so the hooks have to run before doc goes out of scope.
  const XMLElement *list = doc.FirstChildElement("printerlist");

  readPrinterListElement(*list, hooks);
  return true;
}

// Each printer is handled completely, hooks included, before the next one is read. Within one
// printer the item comes first, because the setting falls back on its UUID, type and name, and the
// check against the PC's printers needs them too.
void readPrinterListElement(const XMLElement &list, const PrinterListReadHooks &hooks) {
  for (const XMLElement *printer = list.FirstChildElement("printer"); printer;
       printer = printer->NextSiblingElement("printer")) {
    OrderedChildren parts(printer);
    const XMLElement *item_element = parts.find("printeritem");
    const XMLElement *setting_element = parts.find("printersetting");
    const XMLElement *info_element = parts.find("printerInfoArray");

    PrinterItem item;
    OrderedChildren fields(item_element);
    item.printerIDName = fields.text("printerIDName");
    // Uses find rather than text with a default, since a default argument would draw a new UUID
    // for each printer, needed or not. An element that is present but empty keeps its empty UUID.
    if (const XMLElement *uuid = fields.find("printerUUID"))
      item.printerUUID = text_of(uuid);
    else if (hooks.newPrinterUUID)
      item.printerUUID = hooks.newPrinterUUID();
    // An entry without a type counts as a PC printer, so it must also pass the name check below to
    // stay enabled.
    item.printerType = fields.number("printerType", WindowsPrinter);
    item.printerTitle = fields.text("printerTitle");
    item.printerResourceURL = fields.text("printerResourceURL");
    item.printerFolder = fields.text("printerFolder");
    item.printerIcon = fields.text("printerIcon");
    item.printerStatus = fields.number("printerStatus", 0);
    item.printerSharing = fields.number("printerSharing", 1);
    item.printerMoreInfo = fields.text("printerMoreInfo");

    PrinterSetting &setting = item.printersetting;
    OrderedChildren server(setting_element);
    setting.settings_printerName = server.text("settings_printerName");
    // The fallback is the UUID just read or generated for the item, so both records agree when the
    // setting has none of its own.
    setting.settings_printerUUID = server.text("settings_printerUUID", item.printerUUID);
    setting.settings_folder = server.text("settings_folder");
    setting.settings_rp = server.text("settings_rp");
    setting.settings_model = server.text("settings_model");
    setting.settings_location = server.text("settings_location");
    setting.settings_make = server.text("settings_make");
    setting.settings_icon = server.text("settings_icon");
    setting.settings_color = server.number("settings_color", 0);
    setting.settings_duplex = server.number("settings_duplex", 0);
    // An empty settings_numBins counts as missing: the count is asked anew.
    const XMLElement *bins = server.find("settings_numBins");
    // The printer type read above chooses the default: a virtual printer gets 3 without a query, a
    // PC printer is looked up by printerIDName, not by its title. The hook's answer is stored
    // unchanged, even if it is 0 or -1.
    if (bins && !text_of(bins).empty())
      setting.settings_numBins = configurationNumber(bins->GetText());
    else if (item.printerType != WindowsPrinter)
      setting.settings_numBins = 3;
    else
      setting.settings_numBins = hooks.binCountOf ? hooks.binCountOf(item.printerIDName) : 1;

    PrinterInfo info;
    OrderedChildren state(info_element);
    info.name = state.text("name");
    info.identityName = state.text("identityName");
    info.state = state.number("state", 0);
    info.isEnabled = state.number("isEnabled", 1);

    if (item.printerType != WindowsPrinter) {
      log_printf(M_INF, "\nRead new virtual printer(%s)\n", item.printerTitle.c_str());
    } else {
      log_printf(M_INF, "\nRead new PC printer(%s)\n", item.printerTitle.c_str());
      // The comparison is exact, case included. A missing printer is disabled but not dropped, and
      // the check can only lower isEnabled: a stored 0 stays 0 even when the PC has the printer.
      // It must run before append, which receives the changed info.
      if (!contains(hooks.systemPrinterNames, item.printerIDName)) {
        info.isEnabled = 0;
        log_printf(M_ERROR, "The printer does not exist in the system (%s)\n",
                   item.printerTitle.c_str());
      }
    }

    if (hooks.append) hooks.append(item, info);
    // Any nonzero isEnabled counts as enabled. A disabled printer has already been appended at
    // this point and is merely not registered.
    if (info.isEnabled) {
      if (hooks.registerPrinter) hooks.registerPrinter(item);
    } else {
      log_printf(M_ERROR, "The printer is not enabled (%s)\n", item.printerTitle.c_str());
    }
  }
}
