#include "platform/locale/locale-paper.h"

#include <langinfo.h>
#include <locale.h>

namespace {

constexpr LocalePaper kA4 = {"iso_a4_210x297mm", 21000, 29700};
constexpr LocalePaper kLetter = {"na_letter_8.5x11in", 21590, 27940};

// glibc keeps the paper's width and height (in millimetres) as numbers in
// the place of the text nl_langinfo returns.
unsigned int langinfo_word(nl_item item, locale_t locale) {
  union {
    const char *string;
    unsigned int word;
  } value;
  value.string = nl_langinfo_l(item, locale);
  return value.word;
}

}  // namespace

LocalePaper locale_paper() {
  locale_t locale = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return kA4;  // a locale named in the environment that is not installed
  unsigned int width = langinfo_word(_NL_PAPER_WIDTH, locale);
  unsigned int height = langinfo_word(_NL_PAPER_HEIGHT, locale);
  freelocale(locale);
  // Letter is 215.9 x 279.4 mm; locales give it as 216 x 279.
  return width == 216 && height == 279 ? kLetter : kA4;
}
