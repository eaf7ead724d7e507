// Recognising image files and reading their headers.
#include <cstdlib>
#include <cstring>

#include "convert/image-file.h"

namespace {

unsigned be16(const unsigned char *p) { return unsigned{p[0]} << 8 | p[1]; }
uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool startsWith(const unsigned char *data, size_t size, const char *magic, size_t n) {
  return size >= n && memcmp(data, magic, n) == 0;
}

// Dots per inch from the JFIF segment, when the file starts with one that
// gives a density in dots per inch or per centimetre; else 300.
void jfifResolution(const unsigned char *data, size_t size, ImageInfo *info) {
  info->dpiX = info->dpiY = 300;
  if (size < 18 || data[3] != 0xE0 || memcmp(data + 6, "JFIF", 5) != 0) return;
  unsigned unit = data[13], x = be16(data + 14), y = be16(data + 16);
  // A density of 0 says nothing about the size; it would make the page
  // infinitely large.
  if ((unit != 1 && unit != 2) || x == 0 || y == 0) return;
  double factor = unit == 2 ? 2.54 : 1;
  info->dpiX = x * factor;
  info->dpiY = y * factor;
}

// Adobe's segment marks CMYK data stored inverted.
bool hasAdobeSegment(const unsigned char *data, size_t size) {
  for (size_t pos = 2; pos + 4 <= size && data[pos] == 0xFF && data[pos + 1] != 0xDA;) {
    if (data[pos + 1] == 0xEE && pos + 9 <= size && memcmp(data + pos + 4, "Adobe", 5) == 0)
      return true;
    pos += 2 + be16(data + pos + 2);
  }
  return false;
}

}  // namespace

ImageKind detectImageKind(const unsigned char *data, size_t size) {
  if (startsWith(data, size, "\xFF\xD8\xFF", 3)) return IMAGE_JPEG;
  if (startsWith(data, size, "BM", 2)) return IMAGE_BMP;
  if (startsWith(data, size, "%PDF", 4)) return IMAGE_PDF;
  if (size >= 16 && memcmp(data, "\0\0\0\x12" "ftyp", 8) == 0 &&
      (memcmp(data + 8, "isom", 4) == 0 || memcmp(data + 8, "moov", 4) == 0) &&
      memcmp(data + 12, "\0\0\0\0", 4) == 0)
    return IMAGE_HEIC;
  if (startsWith(data, size, "\x89PNG", 4)) return IMAGE_PNG;
  if (startsWith(data, size, "UNIRAST", 7)) return IMAGE_URF;
  return IMAGE_OTHER;
}

const char *imageKindName(ImageKind kind) {
  switch (kind) {
    case IMAGE_JPEG: return "image/jpeg";
    case IMAGE_BMP: return "image/bmp";
    case IMAGE_PDF: return "application/pdf";
    case IMAGE_HEIC: return "image/heic";
    case IMAGE_PNG: return "image/png";
    case IMAGE_URF: return "image/urf";
    default: return "unknow";
  }
}

bool parseJpegInfo(const unsigned char *data, size_t size, ImageInfo *info) {
  if (size < 6 || detectImageKind(data, size) != IMAGE_JPEG) return false;
  // The frame header is looked for from the segment after the first one.
  for (size_t pos = 4 + be16(data + 4); pos + 4 <= size && data[pos] == 0xFF;
       pos += 2 + be16(data + pos + 2)) {
    unsigned marker = data[pos + 1];
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) continue;
    if (pos + 10 > size) return false;
    *info = ImageInfo();
    info->height = be16(data + pos + 5);
    info->width = be16(data + pos + 7);
    unsigned components = data[pos + 9];
    // A height of 0 is defined later in the data; we cannot place such a page.
    if (info->width == 0 || info->height == 0) return false;
    if (components == 3)
      info->colour = PDF_RGB;
    else if (components == 4)
      info->colour = hasAdobeSegment(data, size) ? PDF_CMYK_INVERTED : PDF_CMYK;
    else
      info->colour = PDF_GREY;
    jfifResolution(data, size, info);
    return true;
  }
  return false;
}

bool parseBmpInfo(const unsigned char *data, size_t size, ImageInfo *info) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M' || le32(data + 14) != 40) return false;
  int32_t width = static_cast<int32_t>(le32(data + 18));
  int32_t height = static_cast<int32_t>(le32(data + 22));
  // Sizes are 16-bit further on; larger ones are refused, not wrapped.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  *info = ImageInfo();
  info->width = static_cast<unsigned>(width);
  info->height = static_cast<unsigned>(height);
  info->bitsPerPixel = data[28] | data[29] << 8;
  info->pixelOffset = le32(data + 10);
  int32_t resX = static_cast<int32_t>(le32(data + 38));
  int32_t resY = static_cast<int32_t>(le32(data + 42));
  info->dpiX = resX > 0 ? resX : 72;  // dots per inch, as our page files store them
  info->dpiY = resY > 0 ? resY : 72;
  info->colour = info->bitsPerPixel == 24 ? PDF_RGB : PDF_GREY;
  if (info->bitsPerPixel == 8 || info->bitsPerPixel == 24) {
    uint64_t line = uint64_t{info->width} * (info->bitsPerPixel / 8);
    uint64_t stride = (line + 3) & ~uint64_t{3};
    uint64_t end = info->pixelOffset + stride * (info->height - 1) + line;
    if (end > size) return false;
  }
  return true;
}

unsigned char *bmpSamples(const unsigned char *data, const ImageInfo &info, size_t *byteCount) {
  size_t bytes = info.bitsPerPixel == 24 ? 3 : 1;
  size_t line = info.width * bytes;
  size_t stride = (line + 3) & ~size_t{3};
  *byteCount = line * info.height;
  unsigned char *out = static_cast<unsigned char *>(malloc(*byteCount));
  if (!out) return nullptr;
  for (size_t row = 0; row < info.height; row++) {
    const unsigned char *src = data + info.pixelOffset + (info.height - 1 - row) * stride;
    unsigned char *dst = out + row * line;
    if (bytes == 1) {
      memcpy(dst, src, line);
      continue;
    }
    for (size_t i = 0; i < line; i += 3) {
      dst[i] = src[i + 2];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i];
    }
  }
  return out;
}
