// What the targets of the XML files share: the input is the file's bytes,
// parsed into a document as the readers' LoadFile parses what it reads, and
// the log goes to /dev/null (its lines are still formatted, just not kept).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tinyxml2.h>

#include "diagnostics/diagnostics.h"

inline bool parse_fuzz_input(const uint8_t *data, size_t size, tinyxml2::XMLDocument *doc) {
  static const bool logging = [] {
    log_set_path("/dev/null");
    return true;
  }();
  (void)logging;
  return doc->Parse(reinterpret_cast<const char *>(data), size) == tinyxml2::XML_SUCCESS;
}
