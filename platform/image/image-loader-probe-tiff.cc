// What decoding a TIFF file takes, read from its first image's tags (the
// image MuPDF decodes) before MuPDF runs.  A few hundred bytes of tags can
// describe gigabytes: the samples of the whole image, a palette image
// widened to 16-bit RGB, a tile buffer, and for JPEG-coded strips whatever
// each strip's own JPEG header asks of libjpeg.
#include <algorithm>
#include <vector>

#include "platform/image/image-loader-bytes.h"
#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

// Most marker segments read in one JPEG-coded strip before its frame header
// must have come; the strips of a file are read once each.
constexpr size_t kStripSegments = 256;

struct TiffFile {
  ByteView b;
  bool little_endian = true;

  uint32_t u16(uint64_t at) const { return little_endian ? b.le16(at) : b.be16(at); }
  uint32_t u32(uint64_t at) const { return little_endian ? b.le32(at) : b.be32(at); }
};

// One directory entry: its values are inside it when they fit in 4 bytes.
struct TiffEntry {
  uint32_t tag = 0, type = 0, count = 0;
  uint64_t values = 0;  // file offset of the first value
};

uint32_t type_size(uint32_t type) {
  switch (type) {
    case 1: return 1;  // BYTE
    case 3: return 2;  // SHORT
    case 4: return 4;  // LONG
    default: return 0;
  }
}

uint32_t value_at(const TiffFile &f, const TiffEntry &e, uint64_t index) {
  const uint64_t at = e.values + index * type_size(e.type);
  switch (e.type) {
    case 1: return f.b.u8(at);
    case 3: return f.u16(at);
    case 4: return f.u32(at);
    default: return 0;
  }
}

struct TiffTags {
  uint32_t width = 0, length = 0, bits = 1, compression = 1, photometric = 0, samples = 1;
  uint32_t rows_per_strip = 0xFFFFFFFF, tile_width = 0, tile_length = 0, extra = 0;
  uint32_t jpeg_offset = 0, jpeg_length = 0;
  TiffEntry offsets, counts;  // of the strips, or of the tiles
};

bool read_tags(const TiffFile &f, TiffTags *t) {
  const uint64_t ifd = f.u32(4);
  const uint32_t entries = f.u16(ifd);
  if (!f.b.has(ifd, 2 + uint64_t{entries} * 12)) return false;
  for (uint32_t i = 0; i < entries; i++) {
    const uint64_t at = ifd + 2 + uint64_t{i} * 12;
    TiffEntry e{f.u16(at), f.u16(at + 2), f.u32(at + 4), 0};
    e.values = uint64_t{e.count} * type_size(e.type) <= 4 ? at + 8 : f.u32(at + 8);
    const uint32_t first = value_at(f, e, 0);
    switch (e.tag) {
      case 256: t->width = first; break;
      case 257: t->length = first; break;
      case 258: t->bits = first; break;
      case 259: t->compression = first; break;
      case 262: t->photometric = first; break;
      case 277: t->samples = first; break;
      case 278: t->rows_per_strip = first; break;
      case 322: t->tile_width = first; break;
      case 323: t->tile_length = first; break;
      case 338: t->extra = e.count; break;
      case 513: t->jpeg_offset = first; break;
      case 514: t->jpeg_length = first; break;
      case 273: case 324: t->offsets = e; break;
      case 279: case 325: t->counts = e; break;
      default: break;
    }
  }
  return true;
}

// The most libjpeg holds for one JPEG-coded strip or tile (they are decoded
// one after the other).  False, with `error` set, when a strip's header
// cannot be read or describes more than the limits allow.
bool jpeg_strips_bytes(const TiffFile &f, const TiffTags &t, int64_t *bytes, std::string *error) {
  std::vector<std::pair<uint32_t, uint32_t>> streams;
  if (t.jpeg_offset) streams.emplace_back(t.jpeg_offset, t.jpeg_length ? t.jpeg_length : 0xFFFFFFFF);
  // Every entry of the offsets lies in the file, so there are no more of
  // them than the file has bytes.
  const uint32_t step = type_size(t.offsets.type);
  for (uint64_t i = 0; step && i < t.offsets.count && f.b.has(t.offsets.values, (i + 1) * step); i++)
    streams.emplace_back(value_at(f, t.offsets, i), i < t.counts.count ? value_at(f, t.counts, i) : 0);
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  *bytes = 0;
  for (const auto &[offset, length] : streams) {
    ByteView stream = f.b.from(offset, length);
    JpegFrame frame;
    if (stream.size == 0) continue;  // nothing for the decoder to read
    if (!read_jpeg_frame(stream.data, stream.size, kStripSegments, &frame)) {
      *error = "cannot read the JPEG header of a TIFF strip";
      return false;
    }
    DecodeNeeds strip;
    strip.width = frame.width;
    strip.height = frame.height;
    if (!check_size(strip.width, strip.height, error)) return false;
    *bytes = std::max(*bytes, jpeg_buffer_bytes(frame));
  }
  return true;
}

}  // namespace

bool probe_tiff(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error) {
  TiffFile f{{data, size}, data[0] == 'I'};
  TiffTags t;
  // The decoder takes no more samples a pixel than its colour spaces have.
  if (!read_tags(f, &t) || t.samples == 0 || t.samples > 32) {
    *error = "cannot read the TIFF header";
    return false;
  }
  needs->width = t.width;
  needs->height = t.length;
  if (!check_size(needs->width, needs->height, error)) return false;
  const int64_t w = t.width, h = t.length, pixels = w * h;
  const int64_t bits = std::min<uint32_t>(t.bits, 16);  // the decoder reads no more
  const int64_t samples = t.samples;
  // The samples of the whole image as stored.
  const int64_t stride = (w * samples * bits + 7) / 8;
  int64_t bytes = stride * h;
  // A tile is decoded into a buffer of its own before it is put in place.
  if (t.tile_width || t.tile_length) {
    if (!check_size(t.tile_width, t.tile_length, error)) return false;
    bytes += (int64_t{t.tile_width} * samples * bits + 7) / 8 * t.tile_length;
  }
  // YCbCr strips (not JPEG-coded) are decoded a strip at a time first.
  const bool jpeg = t.compression == 6 || t.compression == 7;
  if (t.photometric == 6 && !jpeg) bytes += stride * std::min<int64_t>(t.rows_per_strip, h);
  if (jpeg) {
    int64_t strips = 0;
    if (!jpeg_strips_bytes(f, t, &strips, error)) return false;
    bytes += strips;
  }
  // A palette image is widened to 16-bit RGB (and alpha); the pixel map has
  // 8 bits a sample, converted to RGB unless it is RGB.
  const bool palette = t.photometric == 3;
  const int64_t decoded = palette ? 3 + (samples > 1 || t.extra > 0) : samples;
  if (palette) bytes += pixels * decoded * 2;
  bytes += pixels * decoded;
  if (!palette && t.photometric != 2) bytes += pixels * 4;
  needs->bytes = bytes + bitmap_bytes(w, h);
  return true;
}

}  // namespace image_loader
