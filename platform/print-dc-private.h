// The inside of a printing device context, shared by its files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pdf-spool.h"
#include "platform/print-dc.h"
#include "platform/spooler-private.h"

namespace gdi {

inline constexpr int BLACKONWHITE = 1;

// The paper and resolution of a context, from its device mode and queue.
// Pixel measures are device pixels of the paper as it lies (turned for
// landscape).
struct Measures {
  int dpi_x = 600;
  int dpi_y = 600;
  // The paper as the queue knows it (portrait), in hundredths of a
  // millimetre: what the job asks for.
  int paper_width = 0;
  int paper_length = 0;
  bool landscape = false;
  int physical_width = 0;   // PHYSICALWIDTH
  int physical_height = 0;  // PHYSICALHEIGHT
  int offset_x = 0;         // PHYSICALOFFSETX: the left margin
  int offset_y = 0;         // PHYSICALOFFSETY: the top margin
  int horz = 0;             // HORZRES: the printable width
  int vert = 0;             // VERTRES: the printable height
};

Measures measures_of(const DEVMODEW &mode, const spooler::detail::QueueDescription &queue);

// A bitmap owned by a memory context.
struct Bitmap {
  BITMAPINFO info{};
  std::vector<uint8_t> bits;
};

// An open document: the PDF being written and what the job will say.
struct Document {
  pdf_spool::Writer writer;
  std::string name;
  DEVMODEW mode;      // as the document started
  Measures measures;  // as the document started
  bool in_page = false;
};

struct DeviceContext {
  bool memory = false;
  // A printing context: its queue, settings and measures.
  spooler::detail::QueueDescription queue;
  DEVMODEW mode;
  Measures measures;
  // Logical to device units.
  int map_mode = MM_TEXT;
  SIZE window{1, 1};
  SIZE viewport{1, 1};
  int stretch_mode = BLACKONWHITE;
  std::unique_ptr<Document> document;
  int job_id = 0;
  // A memory context: its bitmap.
  std::unique_ptr<Bitmap> bitmap;
};

// Logical to device units and back, without rounding.
double device_x(const DeviceContext &dc, double x);
double device_y(const DeviceContext &dc, double y);
double logical_x(const DeviceContext &dc, double x);
double logical_y(const DeviceContext &dc, double y);

// A printing context (not a memory one); otherwise sets the last error
// and logs.
bool printing_context(HDC dc, const char *call);

// Whether a bitmap header is one we draw (8 bits with a colour table, 24
// or 32 bits; uncompressed); `why` says what is wrong with it.
bool drawable_dib(const BITMAPINFOHEADER &header, std::string *why);
// Bytes per row, padded to 4.
size_t dib_stride(const BITMAPINFOHEADER &header);

// The part of a bitmap that is drawn, in rows from the top of the picture
// (whichever order the rows are stored in).
struct DibArea {
  int x = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The samples of `area` of a bitmap (drawable_dib) as an image for the
// spool: grey when every pixel is grey, else RGB (or indexed for a palette
// with colours).
pdf_spool::Image image_of_dib(const BITMAPINFO &info, const uint8_t *bits, const DibArea &area);

}  // namespace gdi
