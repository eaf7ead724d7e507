// Buffered reading of a raster file.
#include <sys/stat.h>

#include <cstring>

#include "convert/convert.h"

// Call this again after any seek on the file: the buffered bytes and bufferStart would otherwise
// still describe the old position.
void urfInputInit(UrfInput *in, FILE *file) {
  in->file = file;
  in->pos = 0;
  in->len = 0;
  long at = ftell(file);
  in->bufferStart = at > 0 ? static_cast<uint64_t>(at) : 0;
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
    in->fileSize = static_cast<uint64_t>(st.st_size);
  else
    in->fileSize = UINT64_MAX;
}

uint64_t urfInputRemaining(const UrfInput *in) {
  if (in->fileSize == UINT64_MAX) return UINT64_MAX;
  // File offset of the next unread byte, not of the stream, which has already read ahead:
  // bufferStart 0, pos 12 and a 100-byte file leave 88.
  uint64_t at = in->bufferStart + in->pos;
  return at < in->fileSize ? in->fileSize - at : 0;
}

namespace {

// Reads the next piece of the file into the buffer; false at its end.
bool refill(UrfInput *in) {
  // Must come before len is overwritten, since it moves bufferStart past the old piece.
  in->bufferStart += in->len;
  in->pos = 0;
  in->len = fread(in->buffer, 1, sizeof(in->buffer), in->file);
  return in->len != 0;
}

}  // namespace

// On false, the bytes before the end are already copied and consumed.
bool urfInputRead(UrfInput *in, void *dst, size_t n) {
  unsigned char *out = static_cast<unsigned char *>(dst);
  while (n > 0) {
    if (in->pos == in->len && !refill(in)) return false;
    size_t take = in->len - in->pos < n ? in->len - in->pos : n;
    memcpy(out, in->buffer + in->pos, take);
    in->pos += take;
    out += take;
    n -= take;
  }
  return true;
}

bool urfInputSkip(UrfInput *in, uint64_t n) {
  while (n > 0) {
    // Reading through instead of seeking makes a skip past the end of the data fail.
    if (in->pos == in->len && !refill(in)) return false;
    size_t take = in->len - in->pos < n ? in->len - in->pos : static_cast<size_t>(n);
    in->pos += take;
    n -= take;
  }
  return true;
}
