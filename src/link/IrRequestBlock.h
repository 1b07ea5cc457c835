#pragma once
// The 57321-byte request/reply block handed to the link driver on every
// request. Its layout, codes (IR_*) and flags (IRF_*) are the driver's C
// interface's, named there once for both sides; fields
// are reached through accessors so that the layout is the wire layout and
// never a struct cast.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lxdrv/abi/lxdrv_abi.h"

namespace lumi {

class IrRequestBlock {
 public:
  static constexpr size_t kSize = LXDRV_BLOCK_SIZE;
  static constexpr size_t kStatus = LXDRV_OFF_STATUS, kFlags = LXDRV_OFF_FLAGS,
                          kReserved = LXDRV_OFF_RESERVED, kDataSize = LXDRV_OFF_DATA_SIZE,
                          kLinkSpeed = LXDRV_OFF_LINK_SPEED, kCount = LXDRV_OFF_COUNT,
                          kCountBefore = LXDRV_OFF_COUNT_BEFORE, kPacket = LXDRV_OFF_PACKET,
                          kDevInfoLen = LXDRV_OFF_DEV_INFO_LEN, kDevInfo = LXDRV_OFF_DEV_INFO;
  static constexpr size_t kPacketSize = LXDRV_PACKET_SIZE;
  static constexpr size_t kDevInfoSize = LXDRV_DEV_INFO_SIZE;
  static_assert(kPacket + kPacketSize == kDevInfoLen);
  static_assert(kDevInfo + kDevInfoSize == kSize);

  uint32_t status() const { return Get(kStatus); }
  void setStatus(uint32_t v) { Put(kStatus, v); }
  uint32_t flags() const { return Get(kFlags); }
  void setFlags(uint32_t v) { Put(kFlags, v); }
  uint32_t reserved() const { return Get(kReserved); }
  void setReserved(uint32_t v) { Put(kReserved, v); }
  uint32_t dataSize() const { return Get(kDataSize); }
  void setDataSize(uint32_t v) { Put(kDataSize, v); }
  uint32_t linkSpeed() const { return Get(kLinkSpeed); }
  void setLinkSpeed(uint32_t v) { Put(kLinkSpeed, v); }
  uint32_t count() const { return Get(kCount); }
  void setCount(uint32_t v) { Put(kCount, v); }
  uint32_t countBefore() const { return Get(kCountBefore); }
  void setCountBefore(uint32_t v) { Put(kCountBefore, v); }
  uint8_t* packet() { return bytes_.data() + kPacket; }
  const uint8_t* packet() const { return bytes_.data() + kPacket; }
  uint8_t devInfoLen() const { return bytes_[kDevInfoLen]; }
  void setDevInfoLen(uint8_t v) { bytes_[kDevInfoLen] = v; }
  uint8_t* devInfo() { return bytes_.data() + kDevInfo; }
  const uint8_t* devInfo() const { return bytes_.data() + kDevInfo; }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  uint32_t Get(size_t off) const { return lxdrv_get32(bytes_.data() + off); }
  void Put(size_t off, uint32_t v) { lxdrv_put32(bytes_.data() + off, v); }
  std::array<uint8_t, kSize> bytes_{};
};

// The peer's nickname in device info of len bytes (the block's devInfo and
// devInfoLen), at most 30 bytes, cut at a zero byte; empty when there is
// none or len cannot be the length of device info.
inline std::string PeerNameFromDevInfo(const uint8_t* info, size_t len) {
  if (len <= 2 || len > IrRequestBlock::kDevInfoSize) return std::string();
  const size_t at = lxdrv_dev_info_name_at(info, uint32_t(len));
  if (at >= len) return std::string();
  std::string name(reinterpret_cast<const char*>(info + at),
                   std::min<size_t>(len - at, IrRequestBlock::kDevInfoSize - 2));
  return name.substr(0, name.find('\0'));
}

// The opened link device. The real one is the loaded driver module; tests put
// a scripted peer in its place.
class IrDevice {
 public:
  virtual ~IrDevice() = default;
  // Carries out one request on the block; false when it could not be delivered.
  virtual bool Request(uint32_t code, IrRequestBlock& block) = 0;
  // A descriptor that becomes readable when the driver has something to poll,
  // or -1 when the device offers none.
  virtual int WakeFd() { return -1; }
  // True while the driver holds a send it could not hand over whole yet.
  virtual bool SendPending() { return false; }
  // Why the last open of a side failed, in the driver's words (empty when it
  // cannot tell).
  virtual std::string Problem() { return {}; }
  // What the driver knows of its identity or a side's link (lxdrv_abi.h,
  // query); empty: nothing, which for a link means a peer taken as local.
  virtual std::string Query(const std::string& /*what*/) { return {}; }
  // Makes the receiving link's peer known (lxdrv_abi.h, trust).
  virtual bool Trust(const std::string& /*what*/) { return false; }
};

// The value of key in the "key TAB value" lines of a link's query; empty
// when there is none.
inline std::string LinkInfoValue(const std::string& info, const std::string& key) {
  size_t at = 0;
  while (at < info.size()) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    const size_t tab = info.find('\t', at);
    if (tab < end && tab - at == key.size() && info.compare(at, key.size(), key) == 0)
      return info.substr(tab + 1, end - tab - 1);
    at = end + 1;
  }
  return {};
}

// The one request operation: 1 when delivered, else 0 (also with no device).
inline int IrControl(IrDevice* device, uint32_t code, IrRequestBlock& block) {
  return device && device->Request(code, block) ? 1 : 0;
}

// The status of a request that never reached the driver: no status the
// driver gives.
inline constexpr uint32_t kUndelivered = 0xFFFFFFFFu;
// The request's status, or kUndelivered.
inline uint32_t IrStatus(IrDevice* device, uint32_t code, IrRequestBlock& block) {
  return IrControl(device, code, block) ? block.status() : kUndelivered;
}

}  // namespace lumi
