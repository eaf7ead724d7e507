// Bounds-checked reading of numbers from a file held in memory, for the
// image header probes.  A read past the end gives 0 and `ok` false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image_loader {

struct ByteView {
  const uint8_t *data = nullptr;
  size_t size = 0;

  bool has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
  uint32_t u8(uint64_t at) const { return has(at, 1) ? data[at] : 0; }
  uint32_t be16(uint64_t at) const { return has(at, 2) ? (u8(at) << 8) | u8(at + 1) : 0; }
  uint32_t le16(uint64_t at) const { return has(at, 2) ? u8(at) | (u8(at + 1) << 8) : 0; }
  uint32_t be32(uint64_t at) const { return has(at, 4) ? (be16(at) << 16) | be16(at + 2) : 0; }
  uint32_t le32(uint64_t at) const { return has(at, 4) ? le16(at) | (le16(at + 2) << 16) : 0; }
  ByteView from(uint64_t at, uint64_t count) const {
    if (!has(at, 0)) return {};
    return {data + at, count < size - at ? static_cast<size_t>(count) : size - static_cast<size_t>(at)};
  }
};

}  // namespace image_loader
