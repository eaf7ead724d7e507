// A printing device context over a CUPS queue, in the shape of the GDI
// calls the printing code makes.
//
// The context has the printer's measures (resolution, paper, printable
// area) from the queue's attributes and the device mode it was made with.
// Device coordinates are pixels at the printer's resolution with (0, 0) at
// the top left corner of the printable area. Between start_doc and end_doc
// every page records the bitmaps drawn on it and where they go; nothing is
// rasterised again. end_doc sends the document to the queue as one CUPS job
// (a PDF of the physical paper size, one page per page) with the device
// mode turned into job attributes: copies, sides, media, media-source,
// print-color-mode, print-quality and printer-resolution.
//
// A context belongs to one thread at a time. Failures set the spooler's
// last error (spooler::last_error()).
#pragma once

#include <cstdint>
#include <string>

#include "platform/devmode.h"

namespace gdi {

struct DeviceContext;
using HDC = DeviceContext *;

// get_device_caps indices (the Windows numbers).
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;

inline constexpr int MM_TEXT = 1;
inline constexpr int MM_ANISOTROPIC = 8;

inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr uint32_t BI_RGB = 0;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct RGBQUAD {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
};

struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: top row first
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;  // 8 (with a colour table), 24 or 32
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// A header and, for 8-bit bitmaps, its colour table (biClrUsed entries,
// 256 when 0). Rows are bottom-up unless biHeight is negative; each row is
// padded to a multiple of 4 bytes; pixels are blue, green, red (and a
// fourth byte that is ignored for 32 bits).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};

struct DOCINFOW {
  int cbSize = 20;
  std::string lpszDocName;  // the CUPS job's name
  std::string lpszOutput;   // unused: output always goes to the queue
  std::string lpszDatatype;
  uint32_t fwType = 0;
};

// The screen's size in pixels (GetSystemMetrics): 1920 x 1080, as the
// print server may well run without a desktop; 0 for other indices.
int get_system_metrics(int index);

// CreateDCW: a context for the printer `device`, with `mode` (or the
// printer's own device mode when null). Null on failure: no such queue, no
// CUPS server.
HDC create_dc(const std::string &driver, const std::string &device, const std::string &port,
              const DEVMODEW *mode);
// ResetDCW: takes new settings (between pages or before the document):
// resolution, paper and orientation change the measures of the pages that
// follow. False when the mode cannot be applied, which is within a page
// (the context is unchanged then).
bool reset_dc(HDC dc, const DEVMODEW &mode);
// DeleteDC. A document still open is aborted.
void delete_dc(HDC dc);

int get_device_caps(HDC dc, int index);

// Mapping of logical to device units: MM_TEXT (one to one) or
// MM_ANISOTROPIC, device = logical * viewport extent / window extent.
int set_map_mode(HDC dc, int mode);
bool set_window_ext(HDC dc, int cx, int cy, SIZE *previous = nullptr);
bool set_viewport_ext(HDC dc, int cx, int cy, SIZE *previous = nullptr);
bool get_viewport_ext(HDC dc, SIZE *size);
// Device to logical units, in place.
bool dp_to_lp(HDC dc, POINT *points, int count);
// The printable area in logical units (left, top, right, bottom).
int get_clip_box(HDC dc, RECT *rect);
// COLORONCOLOR draws bitmaps without smoothing; HALFTONE smooths them.
int set_stretch_blt_mode(HDC dc, int mode);

// StretchDIBits: draws the source rectangle of the bitmap into the
// destination rectangle (logical units) of the current page; what falls
// outside the printable area is clipped. As in GDI, the source rows of a
// bottom-up bitmap count from its bottom, a negative source or destination
// size mirrors, and the part of the source beyond the bitmap is left out.
// Only SRCCOPY and DIB_RGB_COLORS. Returns the number of scan lines drawn,
// 0 on failure (no page started, bad bitmap, the spool file cannot be
// written).
int stretch_dibits(HDC dc, int x, int y, int width, int height, int src_x, int src_y,
                   int src_width, int src_height, const void *bits, const BITMAPINFO *info,
                   unsigned usage, uint32_t rop);

// A memory context holding one bitmap, for stretch_blt; delete_dc frees it
// with its bitmap.
HDC create_compatible_dc(HDC dc);
// Makes a bitmap of the given header (colour table included) owned by the
// memory context `memory_dc` (replacing one made before) and returns its
// pixels, zeroed, for the caller to fill, or null. Its rows count from the
// picture's top in stretch_blt, whichever order they are stored in.
void *create_dib_section(HDC memory_dc, const BITMAPINFO *info);
bool stretch_blt(HDC dc, int x, int y, int width, int height, HDC source, int src_x, int src_y,
                 int src_width, int src_height, uint32_t rop);

// The document: start_doc gives a positive job number, or a negative value
// on failure; the page calls and end_doc give a positive value, or a
// negative one (abort_doc too). The pages are spooled to a temporary file
// in $TMPDIR (else /tmp) that no name leads to. end_doc ends a page still
// open and submits the document with the settings it started with (the
// job attributes of the device mode at start_doc); it gives the CUPS job
// id. A refused submission is a failure (logged): nothing stays queued.
// After end_doc, successful or not, and abort_doc, no document is open.
int start_doc(HDC dc, const DOCINFOW &info);
int start_page(HDC dc);
int end_page(HDC dc);
int end_doc(HDC dc);
int abort_doc(HDC dc);

// The CUPS job id end_doc submitted, 0 before.
int submitted_job_id(HDC dc);

}  // namespace gdi
