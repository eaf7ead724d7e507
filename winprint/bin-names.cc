/*
 * Turns a paper bin number into a display name, from a fixed table or, for other numbers, as text
 * that carries the number.
 */
#include <cstdio>

#include "winprint/winprint.h"

std::string standardBinName(int bin) {
  switch (bin) {
    case 1: return "Upper Tray";
    case 2: return "Lower Tray";
    case 3: return "Middle Tray";
    case 4: return "Manual Feed";
    case 5: return "Envelope Tray";
    case 6: return "Envelope Manual";
    case 7: return "Auto Select";
    case 8: return "Tractor Feed";
    case 9: return "Small Format";
    case 10: return "Large Format";
    case 11: return "Large Capacity";
    case 14: return "Cassette";
    case 15: return "Form Source";
    default: break;
  }
  // For example, 256 gives "Device-Specific Bin (ID=256)", while 0, 12, 13 and 255 come out as
  // reserved.
  char text[48];
  snprintf(text, sizeof text, bin > 255 ? "Device-Specific Bin (ID=%d)" : "Reserved Bin (ID=%d)", bin);
  return text;
}
