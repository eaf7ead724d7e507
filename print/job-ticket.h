// The job ticket: what an IPP client asked of the printing (paper, tray,
// colour, copies, quality, resolution, sides), read from the job's
// attributes in IPP terms, with the fall-backs that apply when the job
// does not say. The functions keep no state; printing (print/) calls them
// on the job's thread and checks the answers against what the queue
// supports.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

// One row of the paper size table: a paper name clients may send and its
// size in tenths of a millimetre. The table serves the fall-back by name
// for names that are not PWG or PPD names ("Envelope DL", "A4 Small").
struct PaperSize {
  std::string name;
  int width = 0;
  int height = 0;
};

// The whole table, in order.
const std::vector<PaperSize> &paperSizeTable();

// The paper the job asks for.
struct JobMedia {
  // media-col's media-size in hundredths of a millimetre; 0 x 0 when the
  // job gives none with both dimensions above 0.
  int width = 0;
  int length = 0;
  // The paper's name: media-col's "PageSize", "media" or
  // "media-size-name" member (the last one found), else the job's "media".
  std::string name;
};
JobMedia jobMedia(ipp_t *attributes);

// The size of a paper name: a PWG media name ("iso_a4_210x297mm"), a PPD
// name ("A4", "Letter", "4x6") or a name of the paper table, in hundredths
// of a millimetre. False for a name none of them knows.
bool paperSizeOfName(const std::string &name, int *width, int *length);

// The media-source keyword the job asks for: "InputSlot", or the
// "PageSource", "source" or "media-source" member of "media-col" (the last
// one found wins); "auto" when there is none. An empty keyword is logged
// and counts as "auto".
std::string jobMediaSource(ipp_t *attributes);

// The queue's own media-source keyword for a keyword clients see: "auto"
// stays "auto"; "tray-N" is the N-th of the queue's sources, in its order
// (the numbering the printer advertises); any other keyword the queue has
// itself is taken as it is. Keywords are compared in lower case without
// blanks around them. Empty when nothing maps.
std::string mediaSourceOnQueue(const std::string &keyword, const std::vector<std::string> &sources);

// The queue's paper source for the job: the mapping above, logged; "auto"
// when the job's keyword does not map.
std::string jobPaperSource(ipp_t *attributes, const std::vector<std::string> &sources);

// "monochrome" or "color" from "print-color-mode" or "output-mode" (the
// last one that says either), "" when the job does not say.
std::string jobColorMode(ipp_t *attributes);
// The copies asked for, 0 when not given.
int jobCopies(ipp_t *attributes);
// The IPP print-quality: 3 draft, 4 normal, 5 high; 4 for any other value
// and without the attribute.
int jobPrintQuality(ipp_t *attributes);

struct JobResolution {
  int x = 0;
  int y = 0;
  int unit = 0;  // IPP units: 3 dots per inch, 4 dots per centimetre; 0 not given
};
JobResolution jobResolution(ipp_t *attributes);

// The sides keyword: "one-sided" without "sides" or for "one-sided";
// "two-sided-short-edge" as asked; any other value "two-sided-long-edge".
std::string jobSides(ipp_t *attributes);
