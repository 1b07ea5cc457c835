/*
 * Reads and writes the fields of the control block directly in the mapped bytes, with no copy held
 * in between. The caller owns the view and must keep it mapped while the block is in use.
 */
#include "control/RemoteShared.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lumi {

std::string ControlBlock::path() const {
  const uint8_t* p = view_ + kPathOffset;
  const void* zero = std::memchr(p, 0, kPathSize);
  // Without a zero in the field, all 260 bytes are the path.
  size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : kPathSize;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void ControlBlock::setPath(const std::string& path) {
  // Leaves room for the final zero, which the memset supplies.
  size_t n = std::min(path.size(), kPathSize - 1);
  std::memset(view_ + kPathOffset, 0, kPathSize);
  std::memcpy(view_ + kPathOffset, path.data(), n);
}

uint32_t ControlBlock::options() const {
  const uint8_t* p = view_ + kOptionsOffset;
  // Assembled byte by byte, lowest first, so the layout does not depend on the machine's byte
  // order: options 0x5 are stored as 05 00 00 00.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void ControlBlock::setOptions(uint32_t options) {
  for (int i = 0; i < 4; ++i) view_[kOptionsOffset + i] = uint8_t(options >> (8 * i));
}

}  // namespace lumi
