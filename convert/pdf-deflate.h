// Page images deflated for a PDF image stream, with PNG row prediction.
#pragma once

#include <cstddef>
#include <vector>

// Compresses 8-bit samples (rows top to bottom, no padding, `components`
// samples per pixel) as a FlateDecode stream whose rows carry PNG filter
// tags (/Predictor 15; every row takes PNG's "Up" filter).  False when
// memory is short or zlib fails; `out` is then empty.
bool pdfDeflateImage(const unsigned char *samples, unsigned width, unsigned height,
                     unsigned components, std::vector<unsigned char> *out);

// The /DecodeParms dictionary that goes with such a stream.
int pdfDeflateParms(char *buf, size_t size, unsigned width, unsigned components);
