// PWG raster ("RaS2") jobs to page bitmaps, read with libcups's raster
// reader, and on to one PDF the way an Apple raster job goes.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "convert/convert.h"
#include "convert/raster-job.h"

namespace {

// The file as libcups reads it, remembering whether it reached the end:
// a page header that does not read while bytes are left means damage, not
// the end of the job.
struct PwgSource {
  int fd = -1;
  bool ended = false;
  bool failed = false;
};

ssize_t readSource(void *ctx, unsigned char *buffer, size_t bytes) {
  auto *source = static_cast<PwgSource *>(ctx);
  ssize_t n;
  do {
    n = read(source->fd, buffer, bytes);
  } while (n < 0 && errno == EINTR);
  if (n == 0) source->ended = true;
  if (n < 0) source->failed = true;
  return n;
}

enum class PixelForm { grey, black, colour, cmyk };

// What one page's pixels are, from its header; false for a page whose
// colour space, depth or layout is not converted.
struct PageForm {
  PixelForm form;
  unsigned channels;
  unsigned bitsPerColor;
};

// An enum field of the header as the file's number: the file may hold any
// value, which the enum type cannot.
template <typename Enum>
unsigned fileValue(const Enum &field) {
  unsigned value;
  static_assert(sizeof(value) == sizeof(field));
  std::memcpy(&value, &field, sizeof(value));
  return value;
}

bool pageForm(const cups_page_header2_t &h, PageForm *out) {
  if (fileValue(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) return false;
  unsigned bits = h.cupsBitsPerColor;
  switch (fileValue(h.cupsColorSpace)) {
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_W:
      *out = {PixelForm::grey, 1, bits};
      break;
    case CUPS_CSPACE_K:
      *out = {PixelForm::black, 1, bits};
      break;
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_ADOBERGB:
      *out = {PixelForm::colour, 3, bits};
      break;
    case CUPS_CSPACE_CMYK:
      *out = {PixelForm::cmyk, 4, bits};
      break;
    default:
      return false;
  }
  bool depthOk = bits == 8 || bits == 16 || (bits == 1 && out->form == PixelForm::black);
  return depthOk && h.cupsBitsPerPixel == out->channels * bits &&
         h.cupsBytesPerLine == (uint64_t{h.cupsWidth} * h.cupsBitsPerPixel + 7) / 8;
}

// Sample i of a line (8 bits; a 16-bit sample, which libcups hands over in
// the machine's byte order, gives its high byte; a 1-bit one 0 or 255).
inline unsigned sample(const unsigned char *line, size_t i, unsigned bits) {
  if (bits == 8) return line[i];
  if (bits == 16) {
    uint16_t v;
    memcpy(&v, line + 2 * i, 2);
    return v >> 8;
  }
  return (line[i / 8] >> (7 - i % 8)) & 1 ? 255 : 0;
}

inline unsigned char inkToLight(unsigned ink, unsigned black) {
  unsigned sum = ink + black;
  return static_cast<unsigned char>(sum >= 255 ? 0 : 255 - sum);
}

// One raster line into bitmap row `row` (grey, or blue, green, red).
void convertLine(const unsigned char *line, const PageForm &f, uint32_t width, unsigned char *row) {
  // What phones and computers send, 8-bit grey and colour, without a
  // call per sample.
  if (f.bitsPerColor == 8 && f.form == PixelForm::grey) {
    memcpy(row, line, width);
    return;
  }
  if (f.bitsPerColor == 8 && f.form == PixelForm::colour) {
    for (size_t i = 0, end = size_t{width} * 3; i < end; i += 3)
      row[i] = line[i + 2], row[i + 1] = line[i + 1], row[i + 2] = line[i];
    return;
  }
  for (uint32_t x = 0; x < width; x++) {
    size_t s = size_t{x} * f.channels;
    switch (f.form) {
      case PixelForm::grey: row[x] = static_cast<unsigned char>(sample(line, s, f.bitsPerColor)); break;
      case PixelForm::black: row[x] = static_cast<unsigned char>(255 - sample(line, s, f.bitsPerColor)); break;
      case PixelForm::colour:
        row[3 * x] = static_cast<unsigned char>(sample(line, s + 2, f.bitsPerColor));
        row[3 * x + 1] = static_cast<unsigned char>(sample(line, s + 1, f.bitsPerColor));
        row[3 * x + 2] = static_cast<unsigned char>(sample(line, s, f.bitsPerColor));
        break;
      case PixelForm::cmyk: {
        unsigned k = sample(line, s + 3, f.bitsPerColor);
        row[3 * x] = inkToLight(sample(line, s + 2, f.bitsPerColor), k);
        row[3 * x + 1] = inkToLight(sample(line, s + 1, f.bitsPerColor), k);
        row[3 * x + 2] = inkToLight(sample(line, s, f.bitsPerColor), k);
        break;
      }
    }
  }
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return text;
}

bool cancelled(const int *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED); }

struct Decoder {
  cups_raster_t *raster;
  PwgSource *source;
  const RasterPageSink *sink;
  const int *cancel;
  std::string *why;
  uint64_t totalBytes = 0;

  // Decodes page n, whose header was read, and hands it to the sink.
  bool page(const cups_page_header2_t &h, unsigned n) {
    PageForm f;
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.HWResolution[0] == 0 || h.HWResolution[1] == 0) {
      *why = format("The PWG raster document is damaged: page %u has no size.", n);
      return false;
    }
    if (!pageForm(h, &f)) {
      *why = format("Page %u of the PWG raster document has colour space %u at %u bits, "
                    "which cannot be printed.", n, fileValue(h.cupsColorSpace), h.cupsBitsPerPixel);
      return false;
    }
    if (uint64_t{h.cupsWidth} * h.cupsHeight > kUrfMaxPagePixels) {
      *why = format("Page %u of the PWG raster document is %u x %u pixels, more than the %llu allowed.",
                    n, h.cupsWidth, h.cupsHeight, static_cast<unsigned long long>(kUrfMaxPagePixels));
      return false;
    }
    bool grey = f.form == PixelForm::grey || f.form == PixelForm::black;
    PageBitmap bitmap;
    if (createPageBitmap(h.cupsWidth, h.cupsHeight, &bitmap, grey ? URF_CS_SGRAY : URF_CS_SRGB,
                         grey ? 8 : 24, h.HWResolution[0]) != 0) {
      *why = format("Page %u of the PWG raster document cannot be held in memory.", n);
      return false;
    }
    totalBytes += bitmap.imageSize;
    if (totalBytes > kUrfMaxJobBytes) {
      freePageBitmap(&bitmap);
      *why = format("Pages 1 to %u of the PWG raster document take more than the %llu MiB allowed.", n,
                    static_cast<unsigned long long>(kUrfMaxJobBytes >> 20));
      return false;
    }
    // The page file keeps both resolutions (little-endian, dots per inch).
    for (int i = 0; i < 4; i++) bitmap.buffer[42 + i] = static_cast<unsigned char>(h.HWResolution[1] >> (8 * i));
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h.cupsHeight; y++) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        *why = format("The PWG raster document is damaged: page %u ends after %u of its %u lines.", n, y,
                      h.cupsHeight);
        ok = false;
      } else {
        convertLine(line.data(), f, h.cupsWidth, bitmap.pixels + size_t{h.cupsHeight - 1 - y} * bitmap.stride);
      }
    }
    if (ok && !(*sink)(bitmap, n)) {
      *why = format("Page %u of the PWG raster document could not be converted.", n);
      ok = false;
    }
    freePageBitmap(&bitmap);
    return ok;
  }

  int run() {
    cups_page_header2_t header;
    for (unsigned n = 1;; n++) {
      if (cancelled(cancel)) {
        *why = "The job was canceled.";
        return 0;
      }
      if (!cupsRasterReadHeader2(raster, &header)) {
        if (n > 1 && source->ended && !source->failed) return static_cast<int>(n - 1);
        *why = n == 1 ? "The document is not a readable PWG raster file."
                      : format("The PWG raster document is damaged after page %u.", n - 1);
        return 0;
      }
      if (!page(header, n)) return 0;
    }
  }
};

}  // namespace

int pwgDecodePages(const char *pwgPath, const int *cancel, std::string *why, const RasterPageSink &sink) {
  std::string native;
  PwgSource source;
  source.fd = utf8_to_wide(pwgPath, &native) ? open(native.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (source.fd < 0) {
    *why = "The PWG raster document cannot be opened.";
    return 0;
  }
  int pages = 0;
  cups_raster_t *raster = cupsRasterOpenIO(readSource, &source, CUPS_RASTER_READ);
  if (!raster) {
    *why = "The document is not a readable PWG raster file.";
  } else {
    Decoder decoder{raster, &source, &sink, cancel, why};
    pages = decoder.run();
    cupsRasterClose(raster);
  }
  close(source.fd);
  if (pages == 0) fprintf(stderr, "pwgtobmp: %s\n", why->c_str());
  return pages;
}

int convertPwgToPdf(const char *pwgPath, const char *pdfPath, const int *cancel, char *why,
                    size_t whySize) {
  std::string reason = "The PWG raster document could not be converted.";
  int result = rasterJobToPdf(pwgPath, pdfPath, 0, 0, cancel, nullptr, nullptr, nullptr, 0, "pwgtobmp",
                              [&](const RasterPageSink &sink) { return pwgDecodePages(pwgPath, cancel, &reason, sink); });
  if (result != 0 && why && whySize > 0) snprintf(why, whySize, "%s", reason.c_str());
  return result;
}
