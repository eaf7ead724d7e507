// libFuzzer target: the printer list file (PrinterList.xml) as the host
// reads it at start-up.  Each input is the file's text; the printers read
// from its `printerlist` root are handed to hooks that stand in for the
// host, which check what the host relies on: a printer is registered only
// after it was appended, and only when its info is enabled.
#include <cstdlib>
#include <string>

#include "fuzz/xml-input.h"
#include "host/printer-list-file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tinyxml2::XMLDocument doc;
  if (!parse_fuzz_input(data, size, &doc)) return 0;
  const tinyxml2::XMLElement *list = doc.FirstChildElement("printerlist");
  if (!list) return 0;

  PrinterListReadHooks hooks;
  hooks.systemPrinterNames = {"Office", "Label Printer"};
  hooks.newPrinterUUID = [] { return std::string("6f1c2a4e-3b7d-4c9e-8a51-0d2f6b8e9c13"); };
  hooks.binCountOf = [](const std::string &name) { return static_cast<int>(name.size() % 4); };
  bool last_enabled = false;
  std::string last_title;
  hooks.append = [&](const PrinterItem &item, const PrinterInfo &info) {
    last_enabled = info.isEnabled != 0;
    last_title = item.printerTitle;
  };
  hooks.registerPrinter = [&](const PrinterItem &item) {
    if (!last_enabled || item.printerTitle != last_title) abort();
  };
  readPrinterListElement(*list, hooks);
  return 0;
}
