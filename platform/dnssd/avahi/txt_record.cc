// TXT record builder: one length-prefixed "key=value" string per key, in the
// order the keys were set.  Setting a key again replaces it in place.
#include <cstdlib>
#include <cstring>

#include "platform/dnssd/avahi/dnssd-avahi.h"

namespace {

// On a 64-bit target the fields take 13 bytes and pad to 16, exactly filling the caller's record,
// so another field can trip the assertion below.
struct txt_state {
  uint8_t *buffer;
  uint16_t length;
  uint16_t capacity;
  uint8_t owned;  // the buffer was allocated here
};
static_assert(sizeof(txt_state) <= sizeof(TXTRecordRef), "TXT state must fit the record");

// The union's pointer member gives PrivateData the alignment that this cast relies on. Dropping
// const lets the getters share the helper; they only read through it.
txt_state *state_of(const TXTRecordRef *ref) {
  return reinterpret_cast<txt_state *>(const_cast<char *>(ref->PrivateData));
}

// Offset of the entry for `key`, or -1.
int find_key(const txt_state *s, const char *key) {
  size_t keylen = strlen(key);
  // Each length byte gives the distance to the next entry: a 5-byte entry at offset 0 puts the
  // next one at 6.
  for (size_t at = 0; at < s->length; at += 1 + s->buffer[at]) {
    size_t len = s->buffer[at];
    const uint8_t *entry = s->buffer + at + 1;
    // Keys match without regard to case, so "Note" finds "note=x". A bare prefix does not count:
    // "pa" against "paper=A4" fails because the byte after it is 'p', not '='. Testing len ==
    // keylen first keeps entry[keylen] inside the entry.
    if (len >= keylen && !strncasecmp(reinterpret_cast<const char *>(entry), key, keylen) &&
        (len == keylen || entry[keylen] == '='))
      return static_cast<int>(at);
  }
  return -1;
}

bool valid_key(const char *key) {
  if (!key || !*key) return false;
  for (const char *p = key; *p; p++)
    if (*p < 0x20 || *p > 0x7e || *p == '=') return false;
  return true;
}

}  // namespace

extern "C" {

DNSSD_EXPORT void TXTRecordCreate(TXTRecordRef *ref, uint16_t bufferLen, void *buffer) {
  memset(ref, 0, sizeof(*ref));
  txt_state *s = state_of(ref);
  s->buffer = static_cast<uint8_t *>(buffer);
  // With no buffer the capacity is 0 whatever bufferLen says, so the first value set allocates
  // one.
  s->capacity = buffer ? bufferLen : 0;
}

DNSSD_EXPORT DNSServiceErrorType TXTRecordSetValue(TXTRecordRef *ref, const char *key,
                                                   uint8_t valueSize, const void *value) {
  txt_state *s = state_of(ref);
  if (!valid_key(key)) return kDNSServiceErr_Invalid;
  size_t keylen = strlen(key);
  // A null value stores the key alone, while a non-null value of size 0 stores "key=".
  size_t entry = keylen + (value ? 1 + valueSize : 0);
  // The length prefix is a single byte, so key, '=' and value together may not exceed 255.
  if (entry > 255) return kDNSServiceErr_Invalid;

  int old = find_key(s, key);
  size_t old_size = old >= 0 ? 1 + s->buffer[old] : 0;
  // The old entry's space counts as free: at length 40, replacing a 10-byte entry (prefix
  // included) with a 12-byte one needs 40 - 10 + 1 + 12 = 43. Nothing has been changed yet, so the
  // error returns below leave the record as it was.
  size_t needed = s->length - old_size + 1 + entry;
  if (needed > 0xFFFF) return kDNSServiceErr_NoMemory;
  if (needed > s->capacity) {
    if (s->buffer && !s->owned) return kDNSServiceErr_NoMemory;  // caller's buffer is full
    // Growth doubles, within what the 16-bit capacity can hold: 100 needed gives 256, 300 gives
    // 600, and 40000 gives 65535.
    size_t capacity = needed < 256 ? 256 : (needed * 2 > 0xFFFF ? 0xFFFF : needed * 2);
    auto *grown = static_cast<uint8_t *>(realloc(s->owned ? s->buffer : nullptr, capacity));
    if (!grown) return kDNSServiceErr_NoMemory;
    s->buffer = grown;
    s->capacity = static_cast<uint16_t>(capacity);
    s->owned = 1;
  }
  if (old >= 0) {
    // Closes the gap left by the old entry, so the new one is written at the end. The offset in
    // old still holds after realloc has moved the buffer.
    memmove(s->buffer + old, s->buffer + old + old_size, s->length - old - old_size);
    s->length = static_cast<uint16_t>(s->length - old_size);
  }
  uint8_t *out = s->buffer + s->length;
  *out++ = static_cast<uint8_t>(entry);
  memcpy(out, key, keylen);
  if (value) {
    out[keylen] = '=';
    if (valueSize) memcpy(out + keylen + 1, value, valueSize);
  }
  s->length = static_cast<uint16_t>(s->length + 1 + entry);
  return kDNSServiceErr_NoError;
}

DNSSD_EXPORT uint16_t TXTRecordGetLength(const TXTRecordRef *ref) { return state_of(ref)->length; }

DNSSD_EXPORT const void *TXTRecordGetBytesPtr(const TXTRecordRef *ref) {
  return state_of(ref)->buffer;
}

DNSSD_EXPORT void TXTRecordDeallocate(TXTRecordRef *ref) {
  txt_state *s = state_of(ref);
  if (s->owned) free(s->buffer);
  // Clearing the state drops the pointer and the owned flag, so a second call frees nothing.
  memset(ref, 0, sizeof(*ref));
}

}  // extern "C"
