// Paper names clients may send and their sizes, in tenths of a millimetre;
// the fall-back for names that are neither PWG nor PPD names.
#include <cups/cups.h>

#include "print/job-ticket.h"

// The table is built on the first call and then shared. C++ makes that initialisation safe between
// threads, and rows are only read afterwards, so no lock is needed and the returned reference
// stays valid until the program ends. The two reserved rows stand at places 48 and 49, counted
// from 1, and have no size; paperSizeOfName refuses them.
const std::vector<PaperSize> &paperSizeTable() {
  // The P16K, P32K and PRC envelope rows hold sizes far from those papers'
  // real ones; they are kept as they are and matched like every other row.
  static const std::vector<PaperSize> table = {
      {"Letter", 2159, 2794},
      {"Letter Small", 2159, 2794},
      {"Tabloid", 2794, 4318},
      {"Ledger", 4318, 2794},
      {"Legal", 2159, 3556},
      {"Statement", 1397, 2159},
      {"Executive", 1841, 2667},
      {"A3", 2970, 4200},
      {"A4", 2100, 2970},
      {"A4 Small", 2100, 2970},
      {"A5", 1480, 2100},
      {"B4", 2500, 3530},
      {"B5", 1760, 2500},
      {"Folio", 2159, 3302},
      {"Quarto", 2150, 2750},
      {"10x14", 2540, 3556},
      {"11x17", 2794, 4318},
      {"Note", 2159, 2794},
      {"Envelope #9", 984, 2254},
      {"Envelope #10", 1092, 2413},
      {"Envelope #11", 1207, 2636},
      {"Envelope #12", 1270, 2794},
      {"Envelope #14", 1397, 3048},
      {"C Sheet", 4318, 5588},
      {"D Sheet", 5588, 8636},
      {"E Sheet", 8636, 11176},
      {"Envelope DL", 1100, 2200},
      {"Envelope C5", 1620, 2290},
      {"Envelope C3", 3240, 4580},
      {"Envelope C4", 2290, 3240},
      {"Envelope C6", 1145, 1620},
      {"Envelope C6/C5", 1140, 2290},
      {"Envelope B4", 2500, 3530},
      {"Envelope B5", 1760, 2500},
      {"Envelope B6", 1250, 1760},
      {"Envelope Italy", 1100, 2300},
      {"Envelope Monarch", 984, 1905},
      {"Envelope Personal", 921, 1651},
      {"US Standard Fanfold", 3778, 2794},
      {"German Standard Fanfold", 2159, 3050},
      {"German Legal Fanfold", 2159, 3302},
      {"B4 ISO", 2500, 3530},
      {"Japanese Postcard", 1000, 1480},
      {"9x11", 2286, 2794},
      {"10x11", 2540, 2794},
      {"15x11", 3810, 2794},
      {"Envelope Invitation", 2200, 2200},
      {"Reserved 48", 0, 0},
      {"Reserved 49", 0, 0},
      {"Letter Extra", 2413, 3048},
      {"Legal Extra", 2413, 3810},
      {"Tabloid Extra", 3226, 4572},
      {"A4 Extra", 2362, 3228},
      {"Letter Transverse", 2159, 2794},
      {"A4 Transverse", 2100, 2970},
      {"Letter Extra Transverse", 2413, 3048},
      {"A Plus", 2270, 3560},
      {"B Plus", 3050, 4870},
      {"Letter Plus", 2159, 3226},
      {"A4 Plus", 2100, 3300},
      {"A5 Transverse", 1480, 2100},
      {"B5 Transverse", 1760, 2500},
      {"A3 Extra", 3228, 4456},
      {"A5 Extra", 1748, 2352},
      {"B5 Extra", 2016, 2768},
      {"A2", 4200, 5940},
      {"A3 Transverse", 2970, 4200},
      {"A3 Extra Transverse", 3228, 4456},
      {"Double Japanese Postcard", 2000, 1480},
      {"A6", 1050, 1480},
      {"Japanese Envelope Kaku #2", 2400, 3320},
      {"Japanese Envelope Kaku #3", 2160, 2776},
      {"Japanese Envelope Chou #3", 1200, 2356},
      {"Japanese Envelope Chou #4", 900, 2052},
      {"Letter Rotated", 2794, 2159},
      {"A3 Rotated", 4200, 2970},
      {"A4 Rotated", 2970, 2100},
      {"A5 Rotated", 2100, 1480},
      {"B4 JIS Rotated", 3530, 2500},
      {"B5 JIS Rotated", 2500, 1760},
      {"Japanese Postcard Rotated", 1480, 1000},
      {"Double Japanese Postcard Rotated", 1480, 2000},
      {"A6 Rotated", 1480, 1050},
      {"Japanese Envelope Kaku #2 Rotated", 3320, 2400},
      {"Japanese Envelope Kaku #3 Rotated", 2776, 2160},
      {"Japanese Envelope Chou #3 Rotated", 2356, 1200},
      {"Japanese Envelope Chou #4 Rotated", 2052, 900},
      {"B6 JIS", 1250, 1760},
      {"B6 JIS Rotated", 1760, 1250},
      {"12x11", 3048, 2794},
      {"Japanese Envelope You #4", 1050, 2350},
      {"Japanese Envelope You #4 Rotated", 2350, 1050},
      {"P16K", 7370, 10118},
      {"P32K", 5157, 7370},
      {"P32K Big", 5157, 7370},
      {"Envelope PRC 1", 3875, 6500},
      {"Envelope PRC 2", 4375, 7500},
      {"Envelope PRC 3", 4875, 8500},
      {"Envelope PRC 4", 3875, 9250},
      {"Envelope PRC 5", 4375, 10500},
      {"Envelope PRC 6", 4875, 11500},
      {"Envelope PRC 7", 3875, 13000},
      {"Envelope PRC 8", 4375, 14500},
      {"Envelope PRC 9", 4875, 16000},
      {"Envelope PRC 10", 3875, 17500},
      {"P16K Rotated", 10118, 7370},
      {"P32K Rotated", 7370, 5157},
      {"P32K Big Rotated", 7370, 5157},
      {"Envelope PRC 1 Rotated", 6500, 3875},
      {"Envelope PRC 2 Rotated", 7500, 4375},
      {"Envelope PRC 3 Rotated", 8500, 4875},
      {"Envelope PRC 4 Rotated", 9250, 3875},
      {"Envelope PRC 5 Rotated", 10500, 4375},
      {"Envelope PRC 6 Rotated", 11500, 4875},
      {"Envelope PRC 7 Rotated", 13000, 3875},
      {"Envelope PRC 8 Rotated", 14500, 4375},
      {"Envelope PRC 9 Rotated", 16000, 4875},
  };
  return table;
}

// A PWG name first (it cannot be mistaken for another), then the table,
// whose "B4" and "B5" are the ISO sizes, then the names PPD files use.
bool paperSizeOfName(const std::string &name, int *width, int *length) {
  if (name.empty()) return false;
  // PWG names carry their own dimensions, so "iso_a4_210x297mm" gives 21000 x 29700, already in
  // hundredths of a millimetre. The entry belongs to CUPS and is not freed here; its numbers are
  // copied out before returning.
  pwg_media_t *pwg = pwgMediaForPWG(name.c_str());
  if (pwg == nullptr) {
    // The table has to come before the PPD lookup because the two disagree on some names. "B4"
    // matches the row 2500 x 3530 here and gives 25000 x 35300, the ISO size, while PPD files use
    // "B4" for the JIS size of 257 x 364 mm. Swapping the two lookups would change the paper for
    // such jobs without any error.
    for (const PaperSize &row : paperSizeTable()) {
      // The match is exact, including case and blanks: "a4" does not find the row "A4" and goes on
      // to the PPD lookup.
      if (row.name != name) continue;
      // A matching row without a size ends the search at once, so "Reserved 48" is unknown and is
      // not tried as a PPD name. For other rows the factor 10 below turns tenths of a millimetre
      // into the hundredths that CUPS uses: 2100 x 2970 for "A4" becomes 21000 x 29700.
      if (row.width <= 0 || row.height <= 0) return false;
      *width = row.width * 10;
      *length = row.height * 10;
      return true;
    }
    // Reached only when neither the PWG lookup nor the table knew the name. "4x6", which has no
    // row, is found here as inches: 10160 x 15240.
    pwg = pwgMediaForPPD(name.c_str());
  }
  // One check serves both CUPS lookups. The outputs are written only on the way to returning true,
  // so after false the caller's variables still hold what they held before.
  if (pwg == nullptr || pwg->width <= 0 || pwg->length <= 0) return false;
  *width = pwg->width;
  *length = pwg->length;
  return true;
}
