// Page files of a raster conversion.
#include "convert/page-file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace {

// Length of the conversion at tmpl (just after its '%'), 0 when it is not
// an accepted integer conversion.
size_t conversionLength(const char *tmpl) {
  size_t i = 0;
  while (tmpl[i] && strchr("-0+ #", tmpl[i])) i++;
  size_t digits = 0;
  while (tmpl[i] >= '0' && tmpl[i] <= '9') i++, digits++;
  // The limit keeps the width at 999 or less, which bounds the padding formatNumber adds. Leading
  // zeros were already taken as flags and do not count as digits.
  if (digits > 3) return 0;
  // The test of tmpl[i] comes first because strchr also finds the terminating zero. The length
  // includes the letter: "05d" gives 3.
  return tmpl[i] && strchr("diu", tmpl[i]) ? i + 1 : 0;
}

// The page number as printf would write it for an accepted conversion
// (flags, width, then d, i or u); the number is never negative.
std::string formatNumber(const std::string &conv, unsigned n) {
  bool left = false, zero = false;
  std::string sign;
  size_t i = 0;
  // The conversion letter at the end of conv stops both this loop and the width loop. "+" wins
  // over a space in whichever order they come, "u" takes no sign, and "#" has no effect.
  for (; strchr("-0+ #", conv[i]); i++) {
    if (conv[i] == '-') left = true;
    if (conv[i] == '0') zero = true;
    if (conv[i] == '+' && conv.back() != 'u') sign = "+";
    if (conv[i] == ' ' && conv.back() != 'u' && sign.empty()) sign = " ";
  }
  size_t width = 0;
  for (; conv[i] >= '0' && conv[i] <= '9'; i++) width = width * 10 + static_cast<size_t>(conv[i] - '0');
  std::string digits = std::to_string(n);
  size_t used = sign.size() + digits.size();
  // For 42, "05d" has a width of 5 and 2 characters used, so 3 zeros give "00042"; "+05d" gives
  // "+0042", the sign ahead of the zeros. "-" is tested first and so overrides "0".
  size_t pad = width > used ? width - used : 0;
  if (left) return sign + digits + std::string(pad, ' ');
  if (zero) return sign + std::string(pad, '0') + digits;
  return std::string(pad, ' ') + sign + digits;
}

}  // namespace

// Each "%" must begin "%%" or an accepted conversion, so a lone "%" at the end is refused.
// Skipping len characters leaves p on the conversion letter, and the loop then steps past it.
bool pageFileTemplateValid(const char *tmpl) {
  if (!tmpl) return false;
  int conversions = 0;
  for (const char *p = tmpl; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    size_t len = conversionLength(p + 1);
    if (len == 0) return false;
    conversions++;
    p += len;
  }
  return conversions == 1;
}

// The template is expanded here and never handed to printf. For page 7, "p%%-%03d" becomes
// "p%-007". An invalid template could give a length of 0 and thus an empty conv, which
// formatNumber cannot take.
std::string pageFileName(const char *tmpl, unsigned n) {
  std::string name;
  for (const char *p = tmpl; *p; p++) {
    if (*p != '%') {
      name += *p;
    } else if (p[1] == '%') {
      name += '%';
      p++;
    } else {
      size_t len = conversionLength(p + 1);
      name += formatNumber(std::string(p + 1, len), n);
      p += len;
    }
  }
  return name;
}

bool writePageFile(const std::string &path, const PageBitmap *bitmap) {
  std::string native;
  if (!utf8_to_wide(path.c_str(), &native)) return false;
  // A file that does not exist is fine; any other failure to delete ends the attempt.
  if (unlink(native.c_str()) != 0 && errno != ENOENT) return false;
  // "x" makes the open fail if the name exists again by now, so nothing that appeared after the
  // unlink is overwritten.
  FILE *f = fopen(native.c_str(), "wbx");
  if (!f) return false;
  bool ok = fwrite(bitmap->buffer, 1, bitmap->fileSize, f) == bitmap->fileSize;
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) unlink(native.c_str());
  return ok;
}
