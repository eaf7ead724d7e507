// The job ticket: what an IPP client asked for (paper, tray, colour,
// copies, quality, resolution, sides), as the values of a printer's device
// mode. The functions keep no state; the printing code calls them on the
// job's thread and applies its own defaults.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <string>
#include <vector>

// One row of the paper size table: the Windows paper number, its name and
// its size in tenths of a millimetre. Row 0 is "Custom Paper", 0 x 0.
struct PaperSize {
  int number = 0;
  std::string name = "Custom Paper";
  int width = 0;
  int height = 0;
};

// The whole table, rows 1 to 117 in order.
const std::vector<PaperSize> &paperSizeTable();
// The row of a Windows paper number; row 0 when the table has none.
PaperSize paperSizeByNumber(int number);

struct JobResolution {
  int x = 0;
  int y = 0;
  int unit = 0;  // IPP units: 3 dots per inch, 4 dots per centimetre
};

// DMBIN_ number of the tray the job asks for; DMBIN_AUTO (7) when nothing
// maps. With an empty printer name the fixed mapping is used.
int jobPaperBin(ipp_t *attributes, const std::string &printerName);
// The bin of a tray keyword ("auto", "tray-N") on the printer, asking the
// spooler for its bin list; -1 when it does not map.
int mediaSourceToBin(const std::string &keyword, const std::string &printerName);
// The same choice made from a given bin list (as the spooler returns it;
// `binsKnown` false when the spooler could not give it): the fallback
// numbering applies then.
int mediaSourceToBinFromList(const std::string &keyword, const std::vector<uint16_t> &bins,
                             bool binsKnown);
// The bin of a media-source keyword by the fixed table; -1 when unknown.
int mediaSourceToBinFixed(const std::string &keyword);

PaperSize jobPaperSize(ipp_t *attributes);
int jobColorMode(ipp_t *attributes);     // 1 monochrome, 2 colour, 0 not said
int jobCopies(ipp_t *attributes);        // 0 when not given
int jobPrintQuality(ipp_t *attributes);  // a DMRES_ value
JobResolution jobResolution(ipp_t *attributes);
int jobDuplex(ipp_t *attributes);        // 1 one-sided, 2 two-sided
