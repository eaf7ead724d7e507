// Option parsing of the image-to-PDF converter.  Our own parser: getopt
// keeps global state, and conversions run on several threads at once.
#include "convert/jpeg2pdf-options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sizes are in inches, width first. Junior and Ledger are wider than tall, the others upright.
struct Paper {
  const char *name;
  double width;
  double height;
};

const Paper kPapers[] = {
    {"A0", 33.11, 46.81}, {"A1", 23.39, 33.11}, {"A2", 16.54, 23.39},  {"A3", 11.69, 16.54},
    {"A4", 8.27, 11.69},  {"A5", 5.83, 8.27},   {"A6", 4.13, 5.83},    {"A7", 2.91, 4.13},
    {"A8", 2.05, 2.91},   {"A9", 1.46, 2.05},   {"A10", 1.02, 1.46},   {"Letter", 8.5, 11},
    {"Legal", 8.5, 14},   {"Junior", 8.5, 5},   {"Ledger", 17, 11},    {"Tabloid", 11, 17},
};

// The position of a name is the value stored, so this order must match PDF_ORIENT_AUTO,
// PDF_ORIENT_PORTRAIT and PDF_ORIENT_LANDSCAPE.
const char *const kOrientations[] = {"auto", "portrait", "landscape"};
// Same rule with the PDF_SCALE_ values, from "fit" as 0 to "none" as 6.
const char *const kScalings[] = {"fit", "fw", "fh", "reduce", "rw", "rh", "none"};
const char *const kCrops[] = {"none", "height", "width", "both"};

template <size_t N>
int indexOf(const char *const (&names)[N], const char *value) {
  for (size_t i = 0; i < N; i++)
    if (strcmp(names[i], value) == 0) return static_cast<int>(i);
  return -1;
}

void printUsage(FILE *out, const char *program) {
  fprintf(out,
          "Usage: %s -o OUTPUT [options]\n"
          "  -o file    PDF file to write\n"
          "  -p paper   A0..A10, Letter, Legal, Junior, Ledger, Tabloid, or auto (default A4)\n"
          "  -w n       page width in hundredths of an inch\n"
          "  -l n       page length in hundredths of an inch\n"
          "  -n mode    auto, portrait or landscape (default auto)\n"
          "  -m margin  margin in inches, or millimetres when followed by mm (default 0)\n"
          "  -z mode    fit, fw, fh, reduce, rw, rh or none (default fit)\n"
          "  -r crop    none, height, width or both (default none)\n"
          "  -t title   -a author   -k keywords   -s subject   -c creator\n"
          "  -h         this summary\n",
          program);
}

// A whole positive number of hundredths of an inch, as inches.
bool hundredths(const char *value, double *inches) {
  char *end;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  long n = strtol(value, &end, 10);
  // "850" gives 8.5 inches; "8.5", "0", "850x" and an empty value are refused, and *inches then
  // keeps what it had.
  if (end == value || *end || errno || n <= 0 || n > INT_MAX) return false;
  *inches = n / 100.0;
  return true;
}

bool margin(const char *value, double *inches) {
  char *end;
  double m = strtod(value, &end);
  // strtod also reads "inf" and "nan", which are refused here along with negative margins. Text
  // after the number is allowed, as the unit stands there: "25.4mm" gives 1 inch.
  if (end == value || !std::isfinite(m) || m < 0) return false;
  *inches = strchr(value, 'm') ? m / 25.4 : m;
  return true;
}

// Options take effect in the order given. "-p A4 -w 850" makes a page of 8.5 x 11.69 inches, while
// "-w 850 -p A4" ends at 8.27 x 11.69, since -p sets both sides.
bool applyOption(Jpeg2PdfOptions *o, char letter, const char *value) {
  int i;
  switch (letter) {
    case 'o': o->output = value; return true;
    case 'p':
      if (strcmp(value, "auto") == 0) return o->autoSize = true;
      return paperSize(value, &o->pageWidth, &o->pageHeight);
    case 'w': return hundredths(value, &o->pageWidth);
    case 'l': return hundredths(value, &o->pageHeight);
    case 'n':
      if ((i = indexOf(kOrientations, value)) < 0) return false;
      o->orientation = i;
      return true;
    case 'z':
      if ((i = indexOf(kScalings, value)) < 0) return false;
      o->scaling = i;
      return true;
    case 'm': return margin(value, &o->margin);
    case 'r':
      if ((i = indexOf(kCrops, value)) < 0) return false;
      // Index 3, "both", sets the two flags together; "none" clears whatever an earlier -r had
      // set.
      o->cropHeight = i == 1 || i == 3;
      o->cropWidth = i == 2 || i == 3;
      return true;
    case 't': o->title = value; return true;
    case 'a': o->author = value; return true;
    case 'k': o->keywords = value; return true;
    case 's': o->subject = value; return true;
    case 'c': o->creator = value; return true;
    default: return false;
  }
}

}  // namespace

// The first variable that is set and not empty wins. SUDO_USER comes first because under sudo the
// others may name root instead of the person who ran the command.
std::string defaultAuthor() {
  for (const char *name : {"SUDO_USER", "USER", "USERNAME", "LOGNAME"}) {
    const char *value = getenv(name);
    if (value && *value) return value;
  }
  return "anonymous";
}

// Case is ignored, so "letter" finds Letter. An unknown name leaves both sizes untouched.
bool paperSize(const char *name, double *widthInches, double *heightInches) {
  for (const Paper &paper : kPapers) {
    if (strcasecmp(paper.name, name) == 0) {
      *widthInches = paper.width;
      *heightInches = paper.height;
      return true;
    }
  }
  return false;
}

void parseJpeg2PdfOptions(int argc, const char *const argv[], Jpeg2PdfOptions *opts) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "Jpeg2PDF";
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!arg || arg[0] != '-' || arg[1] == '\0') continue;  // not an option
    char letter = arg[1];
    if (letter == 'h') {
      printUsage(stdout, program);
      continue;
    }
    // strchr would also match the terminating zero of the list; the test for a lone "-" above
    // keeps letter from being zero.
    if (!strchr("olwpnzmtakscr", letter)) {
      fprintf(stderr, "%s: unknown option -%c\n", program, letter);
      continue;
    }
    // The value may be joined or separate, "-pA4" or "-p A4". A separate one is taken even when it
    // starts with a dash, and ++i keeps the loop from reading it as an option.
    const char *value = arg[2] ? arg + 2 : i + 1 < argc ? argv[++i] : nullptr;
    if (!value) {
      fprintf(stderr, "%s: option requires argument -%c\n", program, letter);
      continue;
    }
    // A refused value prints the usage but does not end the parsing: the option keeps its earlier
    // setting and the remaining arguments are still read.
    if (!applyOption(opts, letter, value)) printUsage(stderr, program);
  }
}
