// The printing settings of one printer, in the shape the Windows spooler
// gives them (a device mode), and the names that identify a printer to a
// printing device context. The values are the Windows ones, so the job
// ticket code and its log lines read the same everywhere.
#pragma once

#include <cstdint>
#include <string>

// dmFields: which fields of a device mode the printer honours.
inline constexpr uint32_t DM_ORIENTATION = 0x00000001;
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_COPIES = 0x00000100;
inline constexpr uint32_t DM_DEFAULTSOURCE = 0x00000200;
inline constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
inline constexpr uint32_t DM_COLOR = 0x00000800;
inline constexpr uint32_t DM_DUPLEX = 0x00001000;
inline constexpr uint32_t DM_YRESOLUTION = 0x00002000;

inline constexpr int16_t DMORIENT_PORTRAIT = 1;
inline constexpr int16_t DMORIENT_LANDSCAPE = 2;

inline constexpr int16_t DMPAPER_USER = 256;

// Paper sources (bins).
inline constexpr int16_t DMBIN_UPPER = 1;
inline constexpr int16_t DMBIN_LOWER = 2;
inline constexpr int16_t DMBIN_MIDDLE = 3;
inline constexpr int16_t DMBIN_MANUAL = 4;
inline constexpr int16_t DMBIN_ENVELOPE = 5;
inline constexpr int16_t DMBIN_ENVMANUAL = 6;
inline constexpr int16_t DMBIN_AUTO = 7;
inline constexpr int16_t DMBIN_TRACTOR = 8;
inline constexpr int16_t DMBIN_SMALLFMT = 9;
inline constexpr int16_t DMBIN_LARGEFMT = 10;
inline constexpr int16_t DMBIN_LARGECAPACITY = 11;
inline constexpr int16_t DMBIN_CASSETTE = 14;
inline constexpr int16_t DMBIN_FORMSOURCE = 15;
inline constexpr int16_t DMBIN_USER = 256;  // first device-specific bin

inline constexpr int16_t DMCOLOR_MONOCHROME = 1;
inline constexpr int16_t DMCOLOR_COLOR = 2;

inline constexpr int16_t DMDUP_SIMPLEX = 1;
inline constexpr int16_t DMDUP_VERTICAL = 2;    // long edge
inline constexpr int16_t DMDUP_HORIZONTAL = 3;  // short edge

inline constexpr int16_t DMRES_DRAFT = -1;
inline constexpr int16_t DMRES_LOW = -2;
inline constexpr int16_t DMRES_MEDIUM = -3;
inline constexpr int16_t DMRES_HIGH = -4;

// The size the Windows record has; callers log and compare it.
inline constexpr uint16_t kDevModeSize = 220;

// A printer's device mode. Sizes are in tenths of a millimetre;
// dmPrintQuality is a DMRES_ value or, when positive, the horizontal
// resolution in dots per inch (dmYResolution the vertical one).
struct DEVMODEW {
  std::string dmDeviceName;  // the printer's name (UTF-8)
  uint16_t dmSize = kDevModeSize;
  uint16_t dmDriverExtra = 0;
  uint32_t dmFields = 0;
  int16_t dmOrientation = DMORIENT_PORTRAIT;
  int16_t dmPaperSize = 0;
  int16_t dmPaperLength = 0;
  int16_t dmPaperWidth = 0;
  int16_t dmCopies = 1;
  int16_t dmDefaultSource = DMBIN_AUTO;
  int16_t dmPrintQuality = DMRES_MEDIUM;
  int16_t dmColor = DMCOLOR_COLOR;
  int16_t dmDuplex = DMDUP_SIMPLEX;
  int16_t dmYResolution = 0;
};

// The names a printing device context is made from.
struct DEVNAMES {
  std::string driver;  // the printer's make and model
  std::string device;  // the printer's (queue's) name
  std::string output;  // the port: the queue's device URI
  uint16_t wDefault = 0;
};
