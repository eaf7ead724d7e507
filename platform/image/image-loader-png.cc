// A PNG decoded a row at a time: the image data is inflated one row ahead
// of the reducer, unfiltered against the row above, turned into 8-bit RGB
// on white and handed on, so the picture is never held at its stored size.
// Interlaced files (their rows come in seven passes) are left to MuPDF.
#include <zlib.h>

#include <cstring>
#include <new>

#include "platform/image/image-loader-bytes.h"
#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

struct Header {
  uint32_t width = 0, height = 0;
  uint32_t depth = 0, type = 0, interlaced = 0;
  uint32_t channels = 0;  // samples a pixel as stored
};

bool read_header(ByteView b, Header *h) {
  // 33 bytes cover the signature (8), the chunk's length and type (8), the 13 header bytes and the
  // CRC (4), so the fixed offsets below are in range.
  if (!b.has(0, 33) || memcmp(b.data, "\x89PNG\r\n\x1a\n", 8) != 0 || b.be32(8) < 13 ||
      memcmp(b.data + 12, "IHDR", 4) != 0)
    return false;
  h->width = b.be32(16);
  h->height = b.be32(20);
  h->depth = b.u8(24);
  h->type = b.u8(25);
  h->interlaced = b.u8(28);
  // Only the type and depth pairs accepted here reach the decoder; the sample arithmetic in to_rgb
  // relies on that.
  switch (h->type) {
    case 0: h->channels = 1; return h->depth == 1 || h->depth == 2 || h->depth == 4 || h->depth == 8 || h->depth == 16;
    case 3: h->channels = 1; return h->depth == 1 || h->depth == 2 || h->depth == 4 || h->depth == 8;
    case 2: h->channels = 3; break;
    case 4: h->channels = 2; break;
    case 6: h->channels = 4; break;
    default: return false;
  }
  return h->depth == 8 || h->depth == 16;
}

// Rounds up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2. The 64-bit product keeps a
// large width from overflowing.
int64_t row_bytes(const Header &h) { return (int64_t{h.width} * h.channels * h.depth + 7) / 8; }

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c, ties going
// to a, then b. For 10, 20 and 15 the estimate is 15, so c is returned.
uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the row's filter in place; `prev` is the row above (zeros first).
bool unfilter(uint8_t filter, uint8_t *row, const uint8_t *prev, size_t n, size_t bpp) {
  // Filters work on bytes, modulo 256, whatever the depth. Going left to right matters: row[i -
  // bpp] must already be restored when it is used.
  switch (filter) {
    case 0: return true;
    case 1:
      // The first bpp bytes have no left neighbour, which counts as 0, so they stay as they are.
      for (size_t i = bpp; i < n; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; i++) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      // The sum is taken in int before halving, so 200 and 100 average to 150 instead of wrapping.
      for (size_t i = 0; i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
      return true;
    case 4:
      for (size_t i = 0; i < n; i++)
        row[i] = static_cast<uint8_t>(
            row[i] + paeth(i >= bpp ? row[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0));
      return true;
    default: return false;
  }
}

// All 256 entries exist from the start, black and opaque, so an index beyond the file's palette
// still reads a defined colour.
struct Palette {
  uint8_t rgb[256][3] = {};
  uint8_t alpha[256];
  Palette() { memset(alpha, 255, sizeof alpha); }
};

// The colour key of a tRNS chunk for grey and RGB images, at the file's depth.
struct ColourKey {
  bool set = false;
  uint32_t grey = 0, red = 0, green = 0, blue = 0;
};

// Adding 127 rounds to nearest: black at alpha 128 gives (0 + 32385 + 127) / 255 = 127. Alpha 0
// gives 255, plain white.
uint8_t over_white(uint32_t colour, uint32_t alpha) {
  return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// One unfiltered row into 8-bit RGB on white.
void to_rgb(const Header &h, const uint8_t *row, const Palette &palette, const ColourKey &key, uint8_t *rgb) {
  const uint32_t depth = h.depth;
  auto sample = [&](size_t index) -> uint32_t {  // the index-th sample as stored
    if (depth == 16) return uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
    if (depth == 8) return row[index];
    // Small samples are packed from the high bits down. At depth 2, index 5 starts at bit 10: byte
    // 1, shifted right by 8 - 2 - 2 = 4.
    const size_t bit = index * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
  };
  auto to8 = [&](uint32_t v) -> uint32_t {
    if (depth == 16) return v >> 8;
    if (depth == 8) return v;
    // Stretches the full range to 0..255: at depth 2 the value 2 becomes 2 * 255 / 3 = 170.
    return v * 255 / ((1u << depth) - 1);
  };
  for (uint32_t x = 0; x < h.width; x++, rgb += 3) {
    uint32_t r, g, b, a = 255;
    switch (h.type) {
      case 0: {
        uint32_t v = sample(x);
        // Compared as stored, before to8, because different 16-bit values can share the same high
        // byte.
        if (key.set && v == key.grey) a = 0;
        r = g = b = to8(v);
        break;
      }
      case 2: {
        uint32_t vr = sample(3 * x), vg = sample(3 * x + 1), vb = sample(3 * x + 2);
        if (key.set && vr == key.red && vg == key.green && vb == key.blue) a = 0;
        r = to8(vr), g = to8(vg), b = to8(vb);
        break;
      }
      case 3: {
        uint32_t i = sample(x);
        r = palette.rgb[i][0], g = palette.rgb[i][1], b = palette.rgb[i][2], a = palette.alpha[i];
        break;
      }
      case 4:
        r = g = b = to8(sample(2 * x));
        a = to8(sample(2 * x + 1));
        break;
      // Type 6, the one type read_header accepts that has no case above.
      default:
        r = to8(sample(4 * x)), g = to8(sample(4 * x + 1)), b = to8(sample(4 * x + 2));
        a = to8(sample(4 * x + 3));
        break;
    }
    if (a != 255) r = over_white(r, a), g = over_white(g, a), b = over_white(b, a);
    rgb[0] = static_cast<uint8_t>(r);
    rgb[1] = static_cast<uint8_t>(g);
    rgb[2] = static_cast<uint8_t>(b);
  }
}

// `open` is set only after inflateInit succeeds; from then on every return path ends the stream.
struct Inflater {
  z_stream z{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
};

}  // namespace

bool png_streams(const uint8_t *data, size_t size) {
  Header h;
  return read_header({data, size}, &h) && h.interlaced == 0;
}

bool probe_png_rows(const uint8_t *data, size_t size, int64_t out_width, int64_t out_height, DecodeNeeds *needs,
                    std::string *error) {
  Header h;
  if (!read_header({data, size}, &h)) {
    *error = "cannot read the PNG header";
    return false;
  }
  needs->width = out_width;
  needs->height = out_height;
  // Both the stored size and the reduced size must pass, before either enters the sum below.
  if (!check_size(h.width, h.height, error) || !check_size(out_width, out_height, error)) return false;
  // For 8-bit RGB 1000 pixels wide reduced to 100, with a 4-byte int: 2 * 3001 + 1000 * 7 + 100 *
  // 24 = 15402 bytes, plus the bitmap.
  needs->bytes = 2 * (row_bytes(h) + 1) + int64_t{h.width} * (3 + sizeof(int)) + out_width * 3 * 8 +
                 bitmap_bytes(out_width, out_height);
  return true;
}

bool decode_png_rows(const uint8_t *data, size_t size, int out_width, int out_height, Bitmap *bitmap,
                     std::string *error) {
  ByteView b{data, size};
  Header h;
  if (!read_header(b, &h) || h.interlaced != 0) {
    *error = "cannot read the PNG header";
    return false;
  }
  if (!check_size(h.width, h.height, error)) return false;
  const size_t stored = static_cast<size_t>(row_bytes(h));
  // The distance to the left neighbour in bytes, at least 1: depth 4 grey gives 1, 16-bit RGBA
  // gives 8.
  const size_t bpp = (h.channels * h.depth + 7) / 8;
  Palette palette;
  ColourKey key;
  std::vector<uint8_t> row, prev, rgb;
  try {
    // The extra byte in front holds the row's filter number.
    row.resize(stored + 1);
    prev.assign(stored + 1, 0);
    rgb.resize(static_cast<size_t>(h.width) * 3);
  } catch (const std::bad_alloc &) {
    *error = "out of memory for a row of " + std::to_string(h.width) + " pixels";
    return false;
  }
  RowReducer reducer;
  if (!reducer.start(static_cast<int>(h.width), static_cast<int>(h.height), out_width, out_height, bitmap, error))
    return false;
  Inflater inflater;
  if (inflateInit(&inflater.z) != Z_OK) {
    *error = "cannot start inflating the PNG image data";
    return false;
  }
  inflater.open = true;
  z_stream &z = inflater.z;
  z.next_out = row.data();
  z.avail_out = static_cast<uInt>(row.size());
  bool ended = false;
  // Chunks: length, type, data, CRC.
  for (uint64_t at = 8; !reducer.complete() && b.has(at, 8);) {
    const uint32_t length = b.be32(at);
    const uint8_t *type = data + at + 4;
    if (!b.has(at + 8, uint64_t{length} + 4)) break;
    const uint8_t *body = data + at + 8;
    // 12 is the length, type and CRC fields. Advancing here lets each branch below use `body`
    // without touching the position.
    at += uint64_t{length} + 12;
    if (memcmp(type, "PLTE", 4) == 0) {
      for (uint32_t i = 0; i < length / 3 && i < 256; i++) memcpy(palette.rgb[i], body + 3 * i, 3);
    } else if (memcmp(type, "tRNS", 4) == 0) {
      ByteView t{body, length};
      if (h.type == 3)
        for (uint32_t i = 0; i < length && i < 256; i++) palette.alpha[i] = body[i];
      else if (h.type == 0 && length >= 2)
        key = {true, t.be16(0), 0, 0, 0};
      else if (h.type == 2 && length >= 6)
        key = {true, 0, t.be16(0), t.be16(2), t.be16(4)};
    } else if (memcmp(type, "IDAT", 4) == 0) {
      // The IDAT chunks form one zlib stream, so `z` is not reset between them and a row may begin
      // in one chunk and end in the next.
      z.next_in = const_cast<uint8_t *>(body);
      z.avail_in = length;
      while (z.avail_in > 0 && !ended && !reducer.complete()) {
        int result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
          *error = std::string("the PNG image data is damaged: ") + (z.msg ? z.msg : "inflate failed");
          return false;
        }
        // The output space is exactly one stored row, so a full buffer means a complete row,
        // filter byte included.
        if (z.avail_out == 0) {
          if (!unfilter(row[0], row.data() + 1, prev.data() + 1, stored, bpp)) {
            *error = "the PNG image data is damaged: unknown row filter " + std::to_string(row[0]);
            return false;
          }
          to_rgb(h, row.data() + 1, palette, key, rgb.data());
          reducer.add(rgb.data());
          // The restored row becomes the row above, and the older buffer is reused. The output
          // pointer must be set again since `row` now owns other memory.
          row.swap(prev);
          z.next_out = row.data();
          z.avail_out = static_cast<uInt>(row.size());
        }
        // Set after the row is handed on, so a last row that arrives together with the end of the
        // stream still counts.
        ended = result == Z_STREAM_END;
        if (result == Z_BUF_ERROR) break;  // wants the next chunk
      }
    } else if (memcmp(type, "IEND", 4) == 0) {
      break;
    }
  }
  // Success depends on the number of rows delivered, not on having met IEND.
  if (!reducer.complete()) {
    *error = "the PNG image data ends early";
    return false;
  }
  return true;
}

}  // namespace image_loader
