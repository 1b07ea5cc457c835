#pragma once
// The 57321-byte request/reply block handed to the link driver on every
// request. Integers are little-endian; fields are reached through accessors so
// that the layout is the wire layout and never a struct cast.
#include <array>
#include <cstddef>
#include <cstdint>

namespace lumi {

enum IrCode : uint32_t {
  IR_OPEN_SERVER = 100,
  IR_OPEN_CLIENT = 101,
  IR_POLL = 102,
  IR_CONNECT = 103,
  IR_SEND = 104,
  IR_RECEIVE = 105,
  IR_DISCONNECT = 106,
  IR_CLOSE = 107,
};

enum IrFlags : uint32_t {
  IRF_CONNECTED = 0x01,
  IRF_INCOMING = 0x02,
  IRF_LINK_DOWN = 0x04,
  IRF_DATA = 0x08,
  IRF_CLEARED_AFTER_POLL = 0x20,  // the receiving engine clears it after each poll
};

class IrRequestBlock {
 public:
  static constexpr size_t kSize = 57321;
  static constexpr size_t kStatus = 0, kFlags = 4, kReserved = 8, kDataSize = 12, kLinkSpeed = 16,
                          kCount = 20, kCountBefore = 24, kPacket = 28, kDevInfoLen = 57288,
                          kDevInfo = 57289;
  static constexpr size_t kPacketSize = 57260;
  static constexpr size_t kDevInfoSize = 32;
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
  uint32_t Get(size_t off) const {
    return uint32_t(bytes_[off]) | uint32_t(bytes_[off + 1]) << 8 |
           uint32_t(bytes_[off + 2]) << 16 | uint32_t(bytes_[off + 3]) << 24;
  }
  void Put(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[off + i] = uint8_t(v >> (8 * i));
  }
  std::array<uint8_t, kSize> bytes_{};
};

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
};

// The one request operation: 1 when delivered, else 0 (also with no device).
inline int IrControl(IrDevice* device, uint32_t code, IrRequestBlock& block) {
  return device && device->Request(code, block) ? 1 : 0;
}

}  // namespace lumi
