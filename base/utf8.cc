#include "base/utf8.h"

namespace {

// True when s is well-formed UTF-8: shortest encodings only, no UTF-16
// surrogate halves, nothing above U+10FFFF, no sequence cut short.
bool valid_utf8(const unsigned char *s) {
  while (*s) {
    unsigned char c = *s;
    int extra;
    char32_t cp;
    char32_t min;
    if (c < 0x80) {
      s++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;  // a continuation byte without a lead, or 0xF8..0xFF
    }
    s++;
    for (int i = 0; i < extra; i++, s++) {
      // The terminating NUL fails this test too, so a cut sequence is caught.
      if ((*s & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*s & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace

bool utf8_to_wide(const char *utf8, std::string *native) {
  if (!utf8 || !valid_utf8(reinterpret_cast<const unsigned char *>(utf8))) return false;
  // Linux paths are bytes; a valid UTF-8 path is already the native one.
  if (native) *native = utf8;
  return true;
}
