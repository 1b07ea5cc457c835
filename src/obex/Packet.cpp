// Packet head, CONNECT data and the maximum packet length rules.
#include <algorithm>

#include "obex/Obex.h"

namespace lumi::obex {

int WritePacketHeader(std::span<uint8_t> out, uint8_t code, size_t dataLength) {
  // The limit is moved to the right-hand side because adding 3 to a huge dataLength could wrap and
  // pass.
  if (out.size() < kPacketHeaderSize || dataLength > 0xFFFF - kPacketHeaderSize) return -1;
  out[0] = code;
  PutBE16(&out[1], uint16_t(kPacketHeaderSize + dataLength));
  return int(kPacketHeaderSize);
}

// This is the length the packet announces; it is not compared with the bytes actually present.
std::optional<uint16_t> ReadPacketLength(std::span<const uint8_t> packet) {
  if (packet.size() < kPacketHeaderSize) return std::nullopt;
  return GetBE16(&packet[1]);
}

int WriteConnectData(std::span<uint8_t> out, const ConnectData& data) {
  if (out.size() < 4) return -1;
  out[0] = data.version;
  out[1] = data.flags;
  PutBE16(&out[2], data.maxPacket);
  return 4;
}

std::optional<ConnectData> ReadConnectData(std::span<const uint8_t> in) {
  if (in.size() < 4) return std::nullopt;
  return ConnectData{in[0], in[1], GetBE16(&in[2])};
}

uint16_t OwnMaxPacket(uint32_t linkSpeed) {
  return linkSpeed > kSlowLinkLimit ? kMaxPacketFast : kMaxPacketSlow;
}

uint16_t NegotiateMaxPacket(uint32_t linkSpeed, uint32_t dataSize, uint16_t peerMax) {
  const bool fast = linkSpeed > kSlowLinkLimit;
  const uint16_t cap = fast ? kMaxPacketFast : kMaxPacketSlow;
  const uint64_t factor = fast ? 28 : 7;
  // 64 bits so that a huge dataSize from the driver cannot wrap to a small room.
  const uint64_t bySize = uint64_t(dataSize) * factor;
  // With a peer value of 65535, a fast link and dataSize 2048 give 57344, cut to the cap of 57260;
  // dataSize 512 gives 14336, which stands.
  const uint64_t chosen = std::min<uint64_t>(std::min(peerMax, cap), bySize);
  // The cast loses nothing, since chosen is at most the 16-bit cap. A dataSize of 0 ends here as
  // 255.
  return std::max<uint16_t>(uint16_t(chosen), kMinPacket);
}

uint16_t RaiseToMinimum(uint16_t peerMax) {
  return std::max(peerMax, kMinPacket);
}

}  // namespace lumi::obex
