// A message body: length-delimited, chunked or running to the close, and
// decoded from gzip or deflate when it says so.  Chunked framing is read
// strictly: a chunk-size line that is not a hexadecimal number, a chunk
// that does not end with its line end, or a connection that ends before the
// last chunk fails the body instead of ending it.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// The limit is on one line without its line end, and it also holds for the empty line after a
// chunk's data.
constexpr size_t kMaxChunkLine = 4096;    // size, extensions, a trailer field
// Trailer fields are read and dropped; the 100th still passes and the 101st fails the body.
constexpr int kMaxTrailerLines = 100;
constexpr size_t kCodedPiece = 16384;

// The failed step is final: read_framed returns -1 from then on. The first reason is kept, and
// only as a pointer, so it must outlive the body; the callers here pass string literals.
ssize_t fail(http_body *body, const char *why) {
  body->at = http_body::step::failed;
  if (!body->failure) body->failure = why;
  return -1;
}

// A closed connection counts as a failure here, so read_framed must sort out the to_close body,
// for which it is the normal end, before calling this.
ssize_t fail_input(http_body *body, input_status status) {
  switch (status) {
    case input_status::timed_out: return fail(body, "no data arrived in time");
    case input_status::too_slow: return fail(body, "the data arrived too slowly");
    case input_status::closed: return fail(body, "the connection ended before the body did");
    case input_status::too_long: return fail(body, "a chunk line is too long");
    default: return fail(body, "the connection failed");
  }
}

// "1a3f" with optional chunk extensions (";name=value") after it.
bool parse_chunk_size(const std::string &line, uint64_t *size) {
  size_t i = 0;
  uint64_t value = 0;
  for (; i < line.size() && isxdigit(static_cast<unsigned char>(line[i])); i++) {
    // The next shift by 4 would push a digit out at the top. Sixteen f digits still pass; a
    // seventeenth digit after them is refused instead of wrapping to a small size.
    if (value >> 60) return false;  // more than 2^64
    int digit = isdigit(static_cast<unsigned char>(line[i])) ? line[i] - '0'
                                                             : tolower(line[i]) - 'a' + 10;
    // "1a3f" goes 1, 26, 419, 6719.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // Without this check an empty line would read as size 0, which is the last chunk, and would end
  // the body early.
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  if (i < line.size() && line[i] != ';') return false;
  *size = value;
  return true;
}

// The body's bytes as framed, before any content decoding.
ssize_t read_framed(http_input *in, http_body *body, char *buf, size_t n) {
  std::string line;
  // Steps that only consume framing go round again, so the caller gets 0 for the end of the body
  // and never for a chunk boundary.
  for (;;) {
    switch (body->at) {
      case http_body::step::done:
        return 0;
      case http_body::step::failed:
        return -1;
      // The line end after a chunk's data reads as an empty line; any other text means the size
      // and the data disagree.
      case http_body::step::chunk_end: {
        input_status status = input_line(in, &line, kMaxChunkLine, body->limits);
        if (status != input_status::ok) return fail_input(body, status);
        if (!line.empty()) return fail(body, "a chunk does not end where its size says");
        body->at = http_body::step::chunk_size;
        break;
      }
      case http_body::step::chunk_size: {
        input_status status = input_line(in, &line, kMaxChunkLine, body->limits);
        if (status != input_status::ok) return fail_input(body, status);
        uint64_t size = 0;
        if (!parse_chunk_size(line, &size)) return fail(body, "a chunk-size line is malformed");
        body->left = size;
        body->at = size ? http_body::step::data : http_body::step::trailers;
        break;
      }
      case http_body::step::trailers:
        // The inner break leaves only this loop, once the empty line that closes the trailers has
        // been read.
        for (int lines = 0;; lines++) {
          input_status status = input_line(in, &line, kMaxChunkLine, body->limits);
          if (status != input_status::ok) return fail_input(body, status);
          if (line.empty()) break;
          if (lines == kMaxTrailerLines) return fail(body, "too many trailer fields");
        }
        body->at = http_body::step::done;
        return 0;
      case http_body::step::data: {
        // For a chunk this is noticed on the call after its last byte, so data already received is
        // handed over before the next line is waited for.
        if (body->framing != body_framing::to_close && body->left == 0) {
          body->at = body->framing == body_framing::chunked ? http_body::step::chunk_end
                                                            : http_body::step::done;
          break;
        }
        // n must be above zero: input_read answers an empty request with 0 and status ok, which
        // would end in the failure branch below.
        size_t want = n;
        // The minimum is taken in 64 bits, since a chunk size may not fit size_t. Reading past
        // left would swallow the next chunk line or the next request.
        if (body->framing != body_framing::to_close) want = static_cast<size_t>(std::min<uint64_t>(n, body->left));
        input_status status;
        size_t got = input_read(in, buf, want, body->limits, &status);
        if (got == 0) {
          if (status == input_status::closed && body->framing == body_framing::to_close) {
            body->at = http_body::step::done;
            return 0;
          }
          return fail_input(body, status);
        }
        // A to_close body has no count in left, and the minimum keeps the unsigned value from
        // wrapping below zero.
        body->left -= std::min<uint64_t>(got, body->left);
        // A length-delimited body is known to be whole as soon as its last byte is read.
        if (body->framing == body_framing::length && body->left == 0) body->at = http_body::step::done;
        return static_cast<ssize_t>(got);
      }
    }
  }
}

// Decoded bytes from the content coding.
ssize_t read_inflated(http_input *in, http_body *body, char *buf, size_t n) {
  z_stream *z = body->inflater;
  for (;;) {
    if (body->coding_ended) {
      // Nothing may follow the end of the coded stream but the body's end.
      char extra;
      // Asking for one more byte also takes a chunked body through its last chunk and trailers to
      // the done step, which body_complete requires.
      ssize_t more = body->coded_pos < body->coded_end ? 1 : read_framed(in, body, &extra, 1);
      if (more < 0) return -1;
      return more ? fail(body, "data follows the end of the compressed body") : 0;
    }
    // Refilled only when every coded byte is used, because the new piece overwrites the buffer
    // from its start.
    if (body->coded_pos == body->coded_end) {
      ssize_t got = read_framed(in, body, body->coded.data(), body->coded.size());
      if (got < 0) return -1;
      if (got == 0) return fail(body, "the compressed body is cut short");
      body->coded_pos = 0;
      body->coded_end = static_cast<size_t>(got);
    }
    z->next_in = reinterpret_cast<Bytef *>(body->coded.data() + body->coded_pos);
    z->avail_in = static_cast<uInt>(body->coded_end - body->coded_pos);
    z->next_out = reinterpret_cast<Bytef *>(buf);
    // zlib counts in uInt, where an n of 2^32 would become 0. The same cap must be used when
    // produced is worked out below.
    z->avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    int rc = inflate(z, Z_NO_FLUSH);
    // With coded_end 1000 and 200 bytes left over, the next round starts at 800.
    body->coded_pos = body->coded_end - z->avail_in;
    size_t produced = std::min<size_t>(n, 1u << 30) - z->avail_out;
    // Output that comes with the end is returned first; the check for trailing data then runs on
    // the next call.
    if (rc == Z_STREAM_END) body->coding_ended = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(body, "the compressed body is corrupt");
    // A round may yield nothing, for instance when it saw only the gzip header. Returning 0 then
    // would look like the end of the body.
    if (produced) return static_cast<ssize_t>(produced);
  }
}

ssize_t read_decoded(http_input *in, http_body *body, char *buf, size_t n) {
  return body->inflater ? read_inflated(in, body, buf, n) : read_framed(in, body, buf, n);
}

}  // namespace

// Prepares the body without reading from the connection. The limits are copied, so
// finish_request_body can tighten them later for this body alone.
void body_begin(http_body *body, body_framing framing, uint64_t length,
                const char *content_coding, const io_limits &limits) {
  // The decoder must be freed before the assignment below overwrites the only pointer to it.
  body_end(body);
  *body = http_body();
  body->framing = framing;
  body->limits = limits;
  body->left = length;
  switch (framing) {
    case body_framing::none:
      body->at = http_body::step::done;
      return;
    case body_framing::length:
      body->at = length ? http_body::step::data : http_body::step::done;
      break;
    case body_framing::chunked:
      body->at = http_body::step::chunk_size;
      break;
    case body_framing::to_close:
      body->at = http_body::step::data;
      break;
  }
  // An empty body gets no decoder, as body_complete would otherwise wait for the end of a
  // compressed stream that never comes.
  if (body->at == http_body::step::done || !content_coding) return;
  // 15 is zlib's largest window; adding 16 makes it expect the gzip wrapper instead of the zlib
  // one. Any other coding name gets no decoder, and its bytes pass as sent.
  int window;
  if (!strcasecmp(content_coding, "gzip") || !strcasecmp(content_coding, "x-gzip"))
    window = 15 + 16;
  else if (!strcasecmp(content_coding, "deflate") || !strcasecmp(content_coding, "x-deflate"))
    window = 15;
  else
    return;
  // The parentheses zero the struct, which gives inflateInit2 the null allocator fields it needs
  // to use its defaults.
  auto *z = new z_stream();
  if (inflateInit2(z, window) != Z_OK) {
    delete z;
    // Nothing is returned from here, so the caller learns of this at its first read.
    fail(body, "no memory for the content decoder");
    return;
  }
  body->inflater = z;
  body->coded.resize(kCodedPiece);
}

// May be called repeatedly, since the pointer is cleared. inflateEnd has to come before the delete
// because it frees what the struct points to.
void body_end(http_body *body) {
  if (body->inflater) {
    inflateEnd(body->inflater);
    delete body->inflater;
    body->inflater = nullptr;
  }
}

ssize_t body_read(http_input *in, http_body *body, void *buf, size_t n) {
  if (n == 0) return body_failed(body) ? -1 : 0;
  // Peeked bytes go out first to keep the order. The read may be short, as they are not topped up
  // with new data.
  if (!body->lookahead.empty()) {
    size_t take = std::min(n, body->lookahead.size());
    memcpy(buf, body->lookahead.data(), take);
    body->lookahead.erase(0, take);
    return static_cast<ssize_t>(take);
  }
  return read_decoded(in, body, static_cast<char *>(buf), n);
}

// Peeked bytes stay in lookahead for body_read. Fewer than n come back only when the body ends
// first; on failure, bytes already gathered remain held.
ssize_t body_peek(http_input *in, http_body *body, void *buf, size_t n) {
  while (body->lookahead.size() < n) {
    char more[512];
    ssize_t got = read_decoded(in, body, more, std::min(sizeof(more), n - body->lookahead.size()));
    if (got < 0) return -1;
    if (got == 0) break;
    body->lookahead.append(more, static_cast<size_t>(got));
  }
  size_t take = std::min(n, body->lookahead.size());
  memcpy(buf, body->lookahead.data(), take);
  return static_cast<ssize_t>(take);
}

// Judges by state alone and reads nothing. Having received all the data is not enough: a chunked
// body becomes complete only once a further read has consumed its last chunk and trailers.
bool body_complete(const http_body *body) {
  return body->at == http_body::step::done && body->lookahead.empty() &&
         (!body->inflater || (body->coding_ended && body->coded_pos == body->coded_end));
}

bool body_failed(const http_body *body) { return body->at == http_body::step::failed; }
