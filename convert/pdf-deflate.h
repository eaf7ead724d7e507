// Page images deflated for a PDF image stream, with PNG row prediction.
#pragma once

#include <cstddef>
#include <vector>

// Rows of 8-bit samples as they lie in memory: the top row at `top`, each
// next one `stride` bytes on (negative for a picture stored bottom row
// first), `components` samples per pixel, colour pixels stored blue,
// green, red when `bgr` is set.
struct PdfImageRows {
  const unsigned char *top = nullptr;
  ptrdiff_t stride = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned components = 1;
  bool bgr = false;
};

// Compresses 8-bit samples (rows top to bottom, no padding, `components`
// samples per pixel) as a FlateDecode stream whose rows carry PNG filter
// tags (/Predictor 15; every row takes PNG's "Up" filter).  False when
// memory is short or zlib fails; `out` is then empty.
bool pdfDeflateImage(const unsigned char *samples, unsigned width, unsigned height,
                     unsigned components, std::vector<unsigned char> *out);

// The same stream from rows in any layout: the samples deflated are red,
// green, blue, top row first, as pdfDeflateImage takes them.
bool pdfDeflateRows(const PdfImageRows &rows, std::vector<unsigned char> *out);

// The /DecodeParms dictionary that goes with such a stream.
int pdfDeflateParms(char *buf, size_t size, unsigned width, unsigned components);
