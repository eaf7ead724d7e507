// Run-length decoding of one raster page into its bitmap.
//
// Each line group is a repeat byte (the line stands for that many rows plus
// one) and codes until the line is full: 0..127 repeat the next pixel that
// many times plus one, -127..-1 are followed by 2..128 literal pixels, -128
// makes the rest of the line white.  Lines are assembled in bitmap order
// (blue, green, red) and, for a page turned by a half turn, mirrored; the
// finished line is copied once per row it stands for.
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "convert/urf-pixels.h"

namespace {

struct LineDecoder {
  UrfInput *in;
  UrfPixelKind kind;
  uint32_t inBytes;   // bytes of one raster pixel
  uint32_t outBytes;  // bytes of one bitmap pixel
  uint32_t width;
  bool rotate;
  unsigned char *line;   // width * outBytes
  unsigned char *pixel;  // one raster pixel
};

inline int nextByte(UrfInput *in) {
  if (in->pos < in->len) return in->buffer[in->pos++];
  unsigned char c;
  return urfInputRead(in, &c, 1) ? c : -1;
}

inline unsigned char inkToLight(unsigned ink, unsigned black) {
  unsigned sum = ink + black;
  return static_cast<unsigned char>(sum >= 255 ? 0 : 255 - sum);
}

// One raster pixel in bitmap order.  CMYK follows the PostScript and PDF
// rule for DeviceCMYK to DeviceRGB: each light is one minus ink plus black.
inline void convertPixel(UrfPixelKind kind, const unsigned char *s, unsigned char *d) {
  switch (kind) {
    case URF_PIXEL_GREY8:
    case URF_PIXEL_GREY16:
      d[0] = s[0];
      break;
    case URF_PIXEL_RGB24:
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
      break;
    case URF_PIXEL_RGB48:
      d[0] = s[4], d[1] = s[2], d[2] = s[0];
      break;
    case URF_PIXEL_CMYK32:
      d[0] = inkToLight(s[2], s[3]), d[1] = inkToLight(s[1], s[3]), d[2] = inkToLight(s[0], s[3]);
      break;
    case URF_PIXEL_CMYK64:
      d[0] = inkToLight(s[4], s[6]), d[1] = inkToLight(s[2], s[6]), d[2] = inkToLight(s[0], s[6]);
      break;
    case URF_PIXEL_SKIP:
      break;
  }
}

// Where pixels p .. p+n-1 of the line start in the line buffer.
inline unsigned char *spanStart(const LineDecoder &d, uint32_t p, uint32_t n) {
  uint32_t first = d.rotate ? d.width - p - n : p;
  return d.line + static_cast<size_t>(first) * d.outBytes;
}

bool repeatRun(LineDecoder &d, uint32_t p, uint32_t n) {
  if (!urfInputRead(d.in, d.pixel, d.inBytes)) return false;
  if (d.kind == URF_PIXEL_SKIP) return true;
  unsigned char px[3] = {0xFF, 0xFF, 0xFF};
  convertPixel(d.kind, d.pixel, px);
  unsigned char *out = spanStart(d, p, n);
  if (d.outBytes == 1) {
    memset(out, px[0], n);
  } else {
    for (uint32_t i = 0; i < n; i++, out += 3) out[0] = px[0], out[1] = px[1], out[2] = px[2];
  }
  return true;
}

bool literalRun(LineDecoder &d, uint32_t p, uint32_t n) {
  size_t need = static_cast<size_t>(n) * d.inBytes;
  ptrdiff_t step = d.rotate ? -static_cast<ptrdiff_t>(d.outBytes) : d.outBytes;
  unsigned char *out = d.rotate ? spanStart(d, p, 1) : spanStart(d, p, n);
  if (d.in->len - d.in->pos >= need) {
    // The whole run is in the input buffer: convert straight from it.
    const unsigned char *src = d.in->buffer + d.in->pos;
    d.in->pos += need;
    if (d.kind == URF_PIXEL_SKIP) return true;
    for (uint32_t i = 0; i < n; i++, src += d.inBytes, out += step) convertPixel(d.kind, src, out);
    return true;
  }
  for (uint32_t i = 0; i < n; i++, out += step) {
    if (!urfInputRead(d.in, d.pixel, d.inBytes)) return false;
    convertPixel(d.kind, d.pixel, out);
  }
  return true;
}

bool decodeLine(LineDecoder &d) {
  uint32_t p = 0;
  while (p < d.width) {
    int code = nextByte(d.in);
    if (code < 0) return false;
    uint32_t left = d.width - p;
    if (code == 0x80) {
      // The rest of the line is white.
      if (d.kind != URF_PIXEL_SKIP) memset(spanStart(d, p, left), 0xFF, size_t{left} * d.outBytes);
      return true;
    }
    bool literal = code > 0x80;
    uint32_t count = literal ? 257u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code) + 1;
    uint32_t n = count < left ? count : left;  // nothing past the line end is stored or read
    if (!(literal ? literalRun(d, p, n) : repeatRun(d, p, n))) return false;
    p += n;
  }
  return true;
}

void placeLine(const LineDecoder &d, PageBitmap *bitmap, uint32_t row) {
  // Rows are stored bottom row first; a turned page runs the other way.
  uint32_t stored = d.rotate ? row : bitmap->height - 1 - row;
  memcpy(bitmap->pixels + static_cast<size_t>(stored) * bitmap->stride, d.line, bitmap->lineBytes);
}

}  // namespace

int skipPageRaster(UrfInput *input, uint32_t width, uint32_t height, int bitsPerPixel) {
  if (bitsPerPixel <= 0 || bitsPerPixel % 8 != 0) return 1;
  const uint32_t pixelBytes = static_cast<uint32_t>(bitsPerPixel) / 8;
  for (uint64_t row = 0; row < height;) {
    int repeat = nextByte(input);
    if (repeat < 0) return 1;
    for (uint32_t p = 0; p < width;) {
      int code = nextByte(input);
      if (code < 0) return 1;
      if (code == 0x80) break;  // the rest of the line is white
      bool literal = code > 0x80;
      uint32_t count = literal ? 257u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code) + 1;
      uint32_t n = count < width - p ? count : width - p;
      if (!urfInputSkip(input, uint64_t{literal ? n : 1} * pixelBytes)) return 1;
      p += n;
    }
    row += static_cast<uint64_t>(repeat) + 1;
  }
  return 0;
}

int decodePageRaster(UrfInput *input, uint32_t width, uint32_t height, int colourSpace,
                     int bitsPerPixel, int rotate, PageBitmap *bitmap) {
  UrfPixelKind kind;
  if (!urfPixelKind(colourSpace, bitsPerPixel, &kind)) return 1;
  if (bitmap->width != width || bitmap->height != height ||
      bitmap->bytesPerPixel != urfBitmapBytesPerPixel(kind))
    return 1;
  if (height == 0) return 0;  // no lines: nothing to read, however wide

  LineDecoder d;
  d.in = input;
  d.kind = kind;
  d.inBytes = static_cast<uint32_t>(bitsPerPixel) / 8;
  d.outBytes = bitmap->bytesPerPixel;
  d.width = width;
  d.rotate = rotate != 0;
  d.line = static_cast<unsigned char *>(malloc(bitmap->lineBytes + 1));
  d.pixel = static_cast<unsigned char *>(malloc(d.inBytes));
  int result = 1;
  if (d.line && d.pixel) {
    memset(d.line, 0xFF, bitmap->lineBytes);
    uint32_t row = 0;
    for (;;) {
      if (row >= height) {
        result = 0;
        break;
      }
      int repeat = nextByte(input);
      if (repeat < 0 || !decodeLine(d)) break;
      uint32_t end = height - row > static_cast<uint32_t>(repeat) ? row + repeat + 1 : height;
      // A page we do not convert stays white: its lines are read, not placed.
      if (kind != URF_PIXEL_SKIP)
        for (; row < end; row++) placeLine(d, bitmap, row);
      row = end;
    }
  }
  free(d.line);
  free(d.pixel);
  return result;
}
