// libFuzzer target: the release information file (App_Update.xml) as the
// updater reads it after downloading it, the most exposed of the files: it
// comes from the network.  Each input is the file's text; a release read
// from it has its version compared and its notes prepared for display, as
// the updater does next.
#include <cstdlib>

#include "fuzz/xml-input.h"
#include "updater/update-info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tinyxml2::XMLDocument doc;
  if (!parse_fuzz_input(data, size, &doc)) return 0;
  UpdateInfo info;
  std::string error;
  if (!read_update_document(doc, &info, &error)) {
    if (error.empty() || !info.version.empty()) abort();  // said why, kept nothing
    return 0;
  }
  int newer = compare_versions(info.version, "2.8.3.0");
  if (newer < -2 || newer > 2) abort();
  release_notes_for_display(info.notes);
  return 0;
}
