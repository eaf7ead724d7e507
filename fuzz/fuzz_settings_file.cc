// libFuzzer target: the settings file (Settings.xml) as the program reads
// it at start-up.  Each input is the file's text; the settings are read
// from its `settings` root over the defaults.
#include "app/settings-file.h"
#include "fuzz/xml-input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tinyxml2::XMLDocument doc;
  if (!parse_fuzz_input(data, size, &doc)) return 0;
  const tinyxml2::XMLElement *root = doc.FirstChildElement("settings");
  if (!root) return 0;
  HXSettings values;
  readSettingsElement(*root, &values);
  return 0;
}
