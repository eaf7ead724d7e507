// The paper size of the system's locale (LC_PAPER).
#pragma once

// Where the locale uses US Letter, Letter; A4 everywhere else (and when
// the locale cannot be read).  Sizes in hundredths of a millimetre,
// portrait.  The locale is read from the environment at each call
// (LC_ALL, LC_PAPER, LANG); the process's own locale is left alone.
struct LocalePaper {
  const char *pwg_name;  // "iso_a4_210x297mm" or "na_letter_8.5x11in"
  int width;
  int length;
};
LocalePaper locale_paper();
