// Reads an IPP request message (header and attributes; the document that
// may follow stays in the connection) and notes whether its attribute
// groups go backwards.  The library's own reader refuses such a message
// outright, which would leave the client with a bare HTTP 400; reading the
// bytes first lets the server answer with the proper IPP status instead.
// Reading them first also lets the server refuse collections nested deeper
// than any printer attribute needs: the library's reader descends into each
// one on the stack, and some thousand levels would overflow it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ippserver/ippserver-private.h"

namespace {

constexpr size_t kMaxMessage = 1024 * 1024;  // attributes only, never a document
// Collections inside collections: media-col holds media-size, a job's
// overrides hold a media-col; nothing a printer takes goes much deeper.
constexpr int kMaxCollectionDepth = 16;

bool read_exact(client_record *client, std::string *out, size_t count) {
  if (out->size() + count > kMaxMessage) {
    log_printf(M_ERROR, "%s IPP message larger than %zu bytes.\n", client->hostname, kMaxMessage);
    return false;
  }
  size_t start = out->size();
  out->resize(start + count);
  size_t got = 0;
  while (got < count) {
    ssize_t n = request_body_read(client, out->data() + start + got, count - got);
    if (n <= 0) {
      if (n < 0)
        log_printf(M_ERROR, "%s Unable to read the IPP message: %s\n", client->hostname,
                   request_body_failure(client));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

unsigned get16(const std::string &s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

unsigned get32(const std::string &s, size_t at) {
  return get16(s, at) << 16 | get16(s, at + 2);
}

// Reads the message bytes up to and including the end-of-attributes tag,
// recording the offsets of the group tags; refuses collections nested
// deeper than kMaxCollectionDepth.
bool read_message(client_record *client, std::string *msg, std::vector<size_t> *groups) {
  if (!read_exact(client, msg, 8)) return false;
  int depth = 0;
  for (;;) {
    if (!read_exact(client, msg, 1)) return false;
    unsigned tag = static_cast<unsigned char>(msg->back());
    if (tag == IPP_TAG_END) return true;
    if (tag < 0x10) {
      groups->push_back(msg->size() - 1);
      continue;
    }
    if (tag == IPP_TAG_EXTENSION) {  // the value tag follows in four bytes
      if (!read_exact(client, msg, 4)) return false;
      tag = get32(*msg, msg->size() - 4);
    }
    if (tag == IPP_TAG_BEGIN_COLLECTION && ++depth > kMaxCollectionDepth) {
      log_printf(M_ERROR, "%s IPP message with collections nested deeper than %d.\n",
                 client->hostname, kMaxCollectionDepth);
      return false;
    }
    if (tag == IPP_TAG_END_COLLECTION && depth > 0) depth--;
    for (int part = 0; part < 2; part++) {  // name, then value
      if (!read_exact(client, msg, 2)) return false;
      if (!read_exact(client, msg, get16(*msg, msg->size() - 2))) return false;
    }
  }
}

struct memory_reader {
  const std::string *data;
  size_t pos;
};

ssize_t read_memory(void *ctx, ipp_uchar_t *buf, size_t len) {
  auto *r = static_cast<memory_reader *>(ctx);
  size_t n = std::min(len, r->data->size() - r->pos);
  memcpy(buf, r->data->data() + r->pos, n);
  r->pos += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

int read_ipp_request(client_record *client) {
  std::string msg;
  std::vector<size_t> groups;
  if (!read_message(client, &msg, &groups)) return 0;

  // A group lower than the one before it is raised to it, so the message
  // can be decoded; the first such pair is kept for the framing check.
  unsigned previous = 0;
  for (size_t at : groups) {
    unsigned tag = static_cast<unsigned char>(msg[at]);
    if (tag < previous) {
      if (!client->groups_out_of_order[0]) {
        client->groups_out_of_order[0] = static_cast<int>(tag);
        client->groups_out_of_order[1] = static_cast<int>(previous);
      }
      msg[at] = static_cast<char>(previous);
      continue;
    }
    previous = tag;
  }

  client->request = ippNew();
  memory_reader reader{&msg, 0};
  return ippReadIO(&reader, read_memory, 1, nullptr, client->request) == IPP_STATE_DATA;
}
