// Reads an IPP request message (header and attributes; the document that
// may follow stays in the connection) and notes whether its attribute
// groups go backwards.  The library's own reader refuses such a message
// outright, which would leave the client with a bare HTTP 400; reading the
// bytes first lets the server answer with the proper IPP status instead.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ippserver/ippserver-private.h"

namespace {

constexpr size_t kMaxMessage = 1024 * 1024;  // attributes only, never a document

bool read_exact(http_t *http, std::string *out, size_t count) {
  if (out->size() + count > kMaxMessage) return false;
  size_t start = out->size();
  out->resize(start + count);
  size_t got = 0;
  while (got < count) {
    ssize_t n = httpRead2(http, out->data() + start + got, count - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

unsigned get16(const std::string &s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

// Reads the message bytes up to and including the end-of-attributes tag,
// recording the offsets of the group tags.
bool read_message(http_t *http, std::string *msg, std::vector<size_t> *groups) {
  if (!read_exact(http, msg, 8)) return false;
  for (;;) {
    if (!read_exact(http, msg, 1)) return false;
    unsigned tag = static_cast<unsigned char>(msg->back());
    if (tag == IPP_TAG_END) return true;
    if (tag < 0x10) {
      groups->push_back(msg->size() - 1);
      continue;
    }
    if (tag == IPP_TAG_EXTENSION && !read_exact(http, msg, 4)) return false;
    for (int part = 0; part < 2; part++) {  // name, then value
      if (!read_exact(http, msg, 2)) return false;
      if (!read_exact(http, msg, get16(*msg, msg->size() - 2))) return false;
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
  if (!read_message(client->http, &msg, &groups)) return 0;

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
