// What decoding a JPEG, PNG, BMP or GIF file takes, read from its header
// before MuPDF decodes it.  The counts follow what the decoders hold at
// once: MuPDF's pixel map (8 bits a sample, one pixel map per image), the
// decoder's own buffers, the conversion to RGB when the pixels are not RGB,
// and the 24-bit bitmap the loader returns.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/image/image-loader-bytes.h"
#include "platform/image/image-loader-decode.h"

namespace image_loader {
namespace {

// Sets the size and checks it against the limits; the products below then
// stay far from overflowing.
bool sized(int64_t width, int64_t height, DecodeNeeds *needs, std::string *error) {
  needs->width = width;
  needs->height = height;
  return check_size(width, height, error);
}

bool unreadable(const char *format, std::string *error) {
  *error = std::string("cannot read the ") + format + " header";
  return false;
}

bool is_start_of_frame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool probe_png(ByteView b, DecodeNeeds *needs, std::string *error) {
  if (b.be32(8) < 13 || !b.has(12, 17) || memcmp(b.data + 12, "IHDR", 4) != 0) return unreadable("PNG", error);
  const uint32_t depth = b.u8(24), type = b.u8(25), interlaced = b.u8(28);
  // Samples a pixel in the file, and in the pixel map (where a tRNS chunk
  // may add alpha to any type).
  int64_t channels, decoded;
  switch (type) {
    case 0: channels = 1, decoded = 2; break;
    case 2: channels = 3, decoded = 4; break;
    case 3: channels = 1, decoded = 4; break;
    case 4: channels = 2, decoded = 2; break;
    case 6: channels = 4, decoded = 4; break;
    default: return unreadable("PNG", error);
  }
  if (!sized(b.be32(16), b.be32(20), needs, error)) return false;
  const int64_t w = needs->width, h = needs->height, pixels = w * h;
  // The inflated rows (a filter byte each); an interlaced image is put
  // together in a second buffer of the same size.
  const int64_t rows = h * (1 + (w * channels * depth + 7) / 8) * (interlaced ? 2 : 1);
  const int64_t to_rgb = type == 0 || type == 4 ? pixels * 4 : 0;
  needs->bytes = rows + pixels * decoded + to_rgb + bitmap_bytes(w, h);
  return true;
}

bool probe_bmp(ByteView b, DecodeNeeds *needs, std::string *error) {
  // An OS/2 bitmap array: the first bitmap follows its 14-byte header.
  const uint64_t at = b.u8(1) == 'A' ? 14 : 0;
  if (b.u8(at) != 'B' || b.u8(at + 1) != 'M') return unreadable("BMP", error);
  const uint32_t header = b.le32(at + 14);
  int64_t w, h, bits;
  if (header == 12) {
    w = b.le16(at + 18), h = b.le16(at + 20), bits = b.le16(at + 24);
  } else if (header >= 16 && b.has(at + 14, header)) {
    w = static_cast<int32_t>(b.le32(at + 18)), h = static_cast<int32_t>(b.le32(at + 22));
    bits = b.le16(at + 28);
  } else {
    return unreadable("BMP", error);
  }
  if (h < 0) h = -h;  // rows stored top row first
  if (!sized(w, h, needs, error)) return false;
  // The rows as stored (a run-length coded file is expanded into them) and
  // an RGBA pixel map.
  const int64_t rows = h * ((w * bits + 31) / 32) * 4;
  needs->bytes = rows + w * h * 4 + bitmap_bytes(w, h);
  return true;
}

// Skips a GIF's data sub-blocks from `at`; false when they run past the end.
bool skip_sub_blocks(ByteView b, uint64_t *at) {
  while (b.has(*at, 1)) {
    uint32_t length = b.u8(*at);
    *at += 1 + length;
    if (length == 0) return true;
  }
  return false;
}

bool probe_gif(ByteView b, DecodeNeeds *needs, std::string *error) {
  if (!b.has(0, 13)) return unreadable("GIF", error);
  uint64_t at = 13;
  if (b.u8(10) & 0x80) at += 3u << ((b.u8(10) & 7) + 1);  // global colour table
  // Each frame is decoded into colour indices of its own size.
  int64_t largest_frame = 0;
  while (b.has(at, 1)) {
    const uint32_t block = b.u8(at);
    if (block == 0x21) {  // extension: label, then sub-blocks
      at += 2;
      if (!skip_sub_blocks(b, &at)) break;
    } else if (block == 0x2C) {
      DecodeNeeds frame;
      if (!sized(b.le16(at + 5), b.le16(at + 7), &frame, error)) return false;
      largest_frame = std::max(largest_frame, frame.width * frame.height);
      const uint32_t flags = b.u8(at + 9);
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);  // local colour table
      at += 1;                                          // LZW code size
      if (!skip_sub_blocks(b, &at)) break;
    } else {
      break;  // trailer, or damage the decoder will meet
    }
  }
  if (!sized(b.le16(6), b.le16(8), needs, error)) return false;
  const int64_t pixels = needs->width * needs->height;
  needs->bytes = std::max(largest_frame, pixels) + pixels * 4 + bitmap_bytes(needs->width, needs->height);
  return true;
}

}  // namespace

bool read_jpeg_frame(const uint8_t *data, size_t size, size_t max_segments, JpegFrame *frame) {
  ByteView b{data, size};
  if (b.u8(0) != 0xFF || b.u8(1) != 0xD8) return false;
  bool found = false;
  frame->whole_image_buffer = true;  // unless the first scan shows otherwise
  uint64_t at = 2;
  for (size_t segments = 0; segments < max_segments && b.has(at, 2) && b.u8(at) == 0xFF;) {
    const uint32_t marker = b.u8(at + 1);
    if (marker == 0xFF) {  // fill byte
      at++;
      continue;
    }
    at += 2;
    if (marker == 0xD8 || marker == 0xD9) break;  // a second image start, or the end
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    const uint32_t length = b.be16(at);
    if (length < 2 || !b.has(at, length)) break;
    segments++;
    if (is_start_of_frame(marker) && !found) {
      if (length < 8) return false;
      frame->height = b.be16(at + 3);
      frame->width = b.be16(at + 5);
      frame->components = static_cast<int>(b.u8(at + 7));
      frame->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      found = true;
    } else if (marker == 0xDA && found) {
      // libjpeg keeps every coefficient of the image when it comes in
      // several scans: progressive, or one scan per component.
      frame->whole_image_buffer = frame->progressive || static_cast<int>(b.u8(at + 2)) < frame->components;
      break;
    }
    at += length;
  }
  return found && frame->components > 0;
}

int64_t jpeg_buffer_bytes(const JpegFrame &frame) {
  if (!frame.whole_image_buffer) return 0;
  // A 16-bit coefficient a sample, the image padded to whole blocks of the
  // largest sampling (32 pixels).
  return (frame.width + 32) * (frame.height + 32) * frame.components * 2;
}

bool probe_jpeg(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error) {
  JpegFrame frame;
  if (!read_jpeg_frame(data, size, SIZE_MAX, &frame)) return unreadable("JPEG", error);
  if (!sized(frame.width, frame.height, needs, error)) return false;
  const int64_t pixels = frame.width * frame.height;
  const int64_t to_rgb = frame.components == 3 ? 0 : pixels * 3;
  needs->bytes = jpeg_buffer_bytes(frame) + pixels * frame.components + to_rgb +
                 bitmap_bytes(frame.width, frame.height);
  return true;
}

bool jpeg_is_whole(const uint8_t *data, size_t size, std::string *error) {
  ByteView b{data, size};
  bool scanned = false;
  uint64_t at = 2;
  while (b.has(at, 2)) {
    if (b.u8(at) != 0xFF) {
      *error = "the JPEG data is damaged: a segment does not start with a marker";
      return false;
    }
    const uint32_t marker = b.u8(at + 1);
    if (marker == 0xFF) {  // fill byte
      at++;
      continue;
    }
    at += 2;
    if (marker == 0xD9) {
      if (scanned) return true;
      *error = "the JPEG file ends before its image data";
      return false;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    const uint32_t length = b.be16(at);
    if (length < 2 || !b.has(at, length)) {
      *error = "the JPEG file is cut short inside a segment";
      return false;
    }
    at += length;
    if (marker != 0xDA) continue;
    // A scan's coded data runs to the next marker that is neither a
    // stuffed zero nor a restart marker.
    scanned = true;
    for (;; at++) {
      const uint8_t *ff = b.has(at, 1) ? static_cast<const uint8_t *>(memchr(data + at, 0xFF, size - at)) : nullptr;
      if (!ff || !b.has(ff - data, 2)) {
        *error = "the JPEG file is cut short in its image data";
        return false;
      }
      at = ff - data;
      const uint32_t next = b.u8(at + 1);
      if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
    }
  }
  *error = scanned ? "the JPEG file is cut short: no end-of-image marker follows its image data"
                   : "the JPEG file ends before its image data";
  return false;
}

bool probe_mupdf_image(const uint8_t *data, size_t size, DecodeNeeds *needs, std::string *error) {
  ByteView b{data, size};
  if (b.u8(0) == 0xFF && b.u8(1) == 0xD8) return probe_jpeg(data, size, needs, error);
  if (b.has(0, 8) && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return probe_png(b, needs, error);
  if (b.u8(0) == 'B' && (b.u8(1) == 'M' || b.u8(1) == 'A')) return probe_bmp(b, needs, error);
  if (b.has(0, 4) && memcmp(data, "GIF8", 4) == 0) return probe_gif(b, needs, error);
  if (b.has(0, 4) && (memcmp(data, "II*\0", 4) == 0 || memcmp(data, "MM\0*", 4) == 0))
    return probe_tiff(data, size, needs, error);
  *error = "not a JPEG, PNG, BMP, GIF, TIFF or HEIF image";
  return false;
}

}  // namespace image_loader
