// Page images deflated for a PDF image stream, with PNG row prediction.
//
// A raster page is mostly runs of white, text and smooth photographs. PNG's
// "Up" filter (each sample less the one above it) turns all three into runs
// of small numbers, and deflate's fastest level then takes a page to a few
// per cent of its samples: smaller than PNG files of the same pages, at a
// fraction of the time that choosing a filter per row would cost.
//
// A large page is cut into bands of rows deflated on threads of their own
// and joined into one zlib stream: each band ends on a byte boundary
// (Z_SYNC_FLUSH) so the raw deflate data can follow one another, behind one
// zlib header and before one Adler-32 of the whole.
#include "convert/pdf-deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>

namespace {

constexpr int kLevel = Z_BEST_SPEED;
constexpr unsigned char kUpFilter = 2;
// Below this many samples a page is deflated on the calling thread alone.
constexpr size_t kBandMinimum = 4u << 20;
constexpr unsigned kMaxBands = 8;

// The row behind its filter tag; the row above the first is taken as zeros.
void predictRow(const unsigned char *row, const unsigned char *prior, size_t size,
                unsigned char *tagged) {
  tagged[0] = kUpFilter;
  if (!prior) {
    std::copy(row, row + size, tagged + 1);
    return;
  }
  for (size_t i = 0; i < size; i++) tagged[i + 1] = static_cast<unsigned char>(row[i] - prior[i]);
}

// The same for a row of blue, green, red pixels, which is tagged as red,
// green, blue.
void predictBgrRow(const unsigned char *row, const unsigned char *prior, size_t size,
                   unsigned char *tagged) {
  tagged[0] = kUpFilter;
  unsigned char *out = tagged + 1;
  if (!prior) {
    for (size_t i = 0; i + 2 < size; i += 3) out[i] = row[i + 2], out[i + 1] = row[i + 1], out[i + 2] = row[i];
    return;
  }
  for (size_t i = 0; i + 2 < size; i += 3) {
    out[i] = static_cast<unsigned char>(row[i + 2] - prior[i + 2]);
    out[i + 1] = static_cast<unsigned char>(row[i + 1] - prior[i + 1]);
    out[i + 2] = static_cast<unsigned char>(row[i] - prior[i]);
  }
}

struct Band {
  unsigned first = 0;  // rows [first, end)
  unsigned end = 0;
  bool last = false;
  std::vector<unsigned char> data;  // raw deflate data
  uLong adler = 1;                  // of the band's tagged rows
  size_t length = 0;                // tagged bytes in the band
  bool ok = false;
};

bool appendDeflated(z_stream *z, int flush, std::vector<unsigned char> *out, size_t *produced) {
  int status;
  do {
    if (*produced == out->size()) out->resize(out->size() * 2);
    z->next_out = out->data() + *produced;
    z->avail_out = static_cast<uInt>(std::min<size_t>(out->size() - *produced, 1u << 30));
    uInt before = z->avail_out;
    status = deflate(z, flush);
    *produced += before - z->avail_out;
    if (status == Z_STREAM_ERROR) return false;
  } while (z->avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  return true;
}

void deflateBand(const PdfImageRows *rows, size_t rowSize, Band *band) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
  try {
    std::vector<unsigned char> tagged(rowSize + 1);
    band->data.resize(rowSize + 64 * 1024);
    size_t produced = 0;
    bool ok = true;
    for (unsigned y = band->first; y < band->end && ok; y++) {
      const unsigned char *row = rows->top + static_cast<ptrdiff_t>(y) * rows->stride;
      const unsigned char *prior = y ? row - rows->stride : nullptr;
      if (rows->bgr)
        predictBgrRow(row, prior, rowSize, tagged.data());
      else
        predictRow(row, prior, rowSize, tagged.data());
      band->adler = adler32(band->adler, tagged.data(), static_cast<uInt>(tagged.size()));
      z.next_in = tagged.data();
      z.avail_in = static_cast<uInt>(tagged.size());
      ok = appendDeflated(&z, Z_NO_FLUSH, &band->data, &produced);
    }
    ok = ok && appendDeflated(&z, band->last ? Z_FINISH : Z_SYNC_FLUSH, &band->data, &produced);
    band->data.resize(ok ? produced : 0);
    band->length = size_t{band->end - band->first} * (rowSize + 1);
    band->ok = ok;
  } catch (const std::bad_alloc &) {
    band->data.clear();
  }
  deflateEnd(&z);
}

unsigned bandCount(size_t total, unsigned height) {
  if (total < kBandMinimum) return 1;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, std::min({cores, kMaxBands, height}));
}

}  // namespace

bool pdfDeflateImage(const unsigned char *samples, unsigned width, unsigned height,
                     unsigned components, std::vector<unsigned char> *out) {
  PdfImageRows rows;
  rows.top = samples;
  rows.stride = static_cast<ptrdiff_t>(size_t{width} * components);
  rows.width = width;
  rows.height = height;
  rows.components = components;
  return pdfDeflateRows(rows, out);
}

bool pdfDeflateRows(const PdfImageRows &rows, std::vector<unsigned char> *out) {
  out->clear();
  const unsigned height = rows.height;
  if (rows.bgr && rows.components != 3) return false;
  size_t rowSize = size_t{rows.width} * rows.components;
  unsigned count = bandCount(rowSize * height, height);
  try {
    std::vector<Band> bands(count);
    for (unsigned i = 0; i < count; i++) {
      bands[i].first = static_cast<unsigned>(uint64_t{height} * i / count);
      bands[i].end = static_cast<unsigned>(uint64_t{height} * (i + 1) / count);
      bands[i].last = i + 1 == count;
    }
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; i++)
      threads.emplace_back(deflateBand, &rows, rowSize, &bands[i]);
    deflateBand(&rows, rowSize, &bands[0]);
    for (std::thread &t : threads) t.join();

    size_t total = 2 + 4;
    uLong adler = 1;
    for (const Band &b : bands) {
      if (!b.ok) return false;
      total += b.data.size();
      adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
    }
    out->reserve(total);
    out->push_back(0x78);  // deflate, 32 KiB window
    out->push_back(0x01);  // fastest level, no dictionary
    for (const Band &b : bands) out->insert(out->end(), b.data.begin(), b.data.end());
    for (int shift = 24; shift >= 0; shift -= 8)
      out->push_back(static_cast<unsigned char>(adler >> shift));
    return true;
  } catch (const std::exception &) {  // no memory, or no thread
    out->clear();
    return false;
  }
}

int pdfDeflateParms(char *buf, size_t size, unsigned width, unsigned components) {
  return snprintf(buf, size, "<</Predictor 15 /Colors %u /BitsPerComponent 8 /Columns %u>>",
                  components, width);
}
