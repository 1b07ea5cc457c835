#pragma once
// OBEX 1.0 packet and header codec shared by both engines. Pure: encode into a
// span, decode from a span, every length checked, results instead of
// exceptions. Numbers on the wire are big-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumi::obex {

// Request opcodes (bit 7 is the final bit).
constexpr uint8_t OP_CONNECT = 0x80;
constexpr uint8_t OP_DISCONNECT = 0x81;
constexpr uint8_t OP_PUT = 0x02;
constexpr uint8_t OP_PUT_FINAL = 0x82;
constexpr uint8_t OP_GET = 0x03;
constexpr uint8_t OP_SETPATH = 0x85;
constexpr uint8_t OP_ABORT = 0xFF;
constexpr uint8_t OP_FINAL_BIT = 0x80;
// An opcode without its final bit, as a request is told apart whatever the bit.
constexpr uint8_t Unfinal(uint8_t op) {
  return uint8_t(op & ~OP_FINAL_BIT);
}
// SETPATH flags.
constexpr uint8_t SETPATH_ENTER = 0x00;
constexpr uint8_t SETPATH_BACK_UP = 0x01;  // to the parent first

// Response codes.
constexpr uint8_t RSP_CONTINUE = 0x90;
constexpr uint8_t RSP_OK = 0xA0;
constexpr uint8_t RSP_BAD_REQUEST = 0xC0;
constexpr uint8_t RSP_FORBIDDEN = 0xC3;
constexpr uint8_t RSP_TOO_LARGE = 0xCD;
constexpr uint8_t RSP_INTERNAL_ERROR = 0xD0;
constexpr uint8_t RSP_DATABASE_FULL = 0xE0;
constexpr uint8_t RSP_FAILURE = 0x80;

// Header ids; the top two bits give the form.
constexpr uint8_t HI_NAME = 0x01;
constexpr uint8_t HI_LENGTH = 0xC3;
constexpr uint8_t HI_TIME = 0x44;
constexpr uint8_t HI_BODY = 0x48;
constexpr uint8_t HI_END_OF_BODY = 0x49;
// Single Response Mode: 0x01 in a PUT's first packet offers it, in the
// CONTINUE to that packet confirms it.
constexpr uint8_t HI_SRM = 0x97;
constexpr uint8_t HI_SRM_PARAMETERS = 0x98;
constexpr uint8_t SRM_ENABLE = 0x01;
constexpr uint8_t HI_FORM_MASK = 0xC0;
constexpr uint8_t HI_FORM_UNICODE = 0x00;
constexpr uint8_t HI_FORM_BYTES = 0x40;
constexpr uint8_t HI_FORM_BYTE1 = 0x80;
constexpr uint8_t HI_FORM_BYTE4 = 0xC0;

constexpr uint8_t OBEX_VERSION = 0x10;
constexpr uint16_t kMaxPacketFast = 57260;   // 0xDFAC
constexpr uint16_t kMaxPacketSlow = 14315;   // 0x37EB
constexpr uint16_t kMinPacket = 255;         // OBEX's smallest maximum packet length
constexpr uint32_t kSlowLinkLimit = 115200;  // this speed and below count as slow
constexpr size_t kMaxNameChars = 1000;
constexpr size_t kPacketHeaderSize = 3;

// --- packets ---
// Writes code and the big-endian total length 3 + dataLength; -1 when out is
// shorter than 3 bytes or the total does not fit 16 bits.
int WritePacketHeader(std::span<uint8_t> out, uint8_t code, size_t dataLength);
// The big-endian length of bytes 1 and 2; nullopt with fewer than 3 bytes.
std::optional<uint16_t> ReadPacketLength(std::span<const uint8_t> packet);

// --- CONNECT data (4 bytes after the packet header) ---
struct ConnectData {
  uint8_t version = OBEX_VERSION;
  uint8_t flags = 0;
  uint16_t maxPacket = 0;
};
int WriteConnectData(std::span<uint8_t> out, const ConnectData& data);  // 4 or -1
std::optional<ConnectData> ReadConnectData(std::span<const uint8_t> in);

// --- connection parameters ---
// 57260 above 115200 bit/s, else 14315.
uint16_t OwnMaxPacket(uint32_t linkSpeed);
// The sender's maximum packet length from the peer's CONNECT value: the
// smaller of the speed cap, the peer's value and dataSize x factor (28 fast,
// 7 slow); never below kMinPacket.
uint16_t NegotiateMaxPacket(uint32_t linkSpeed, uint32_t dataSize, uint16_t peerMax);
// A peer's announced value raised to kMinPacket when below it.
uint16_t RaiseToMinimum(uint16_t peerMax);

// --- headers written ---
// Each returns the bytes written, or -1 when out has no room.
// Name: the local UTF-8 name as UTF-16 big-endian (surrogate pairs for
// characters beyond the basic plane; a byte sequence that is not valid UTF-8
// is widened byte by byte), at most 1000 units, then a zero unit.
int WriteNameHeader(std::span<uint8_t> out, std::string_view localName);
int WriteLengthHeader(std::span<uint8_t> out, uint32_t length);
int WriteTimeHeader(std::span<uint8_t> out, std::string_view timeText);
int WriteBodyHeader(std::span<uint8_t> out, std::span<const uint8_t> data, bool endOfBody);
// "YYYYMMDDTHHMMSS" in local time, or with a trailing "Z" in UTC.
std::string FormatTimeText(int64_t unixTime, bool utc);

// --- headers read ---
// A decoded Name value (the bytes after the 3-byte header head).
struct DecodedName {
  std::string text;         // UTF-8, up to the first zero unit
  bool validUtf16 = true;   // no unpaired surrogate, even byte count
  bool terminated = false;  // a zero unit was found
  bool empty = true;        // no units at all (header length 3)
};
DecodedName DecodeName(std::span<const uint8_t> value);

struct Header {
  uint8_t id = 0;
  std::span<const uint8_t> value;  // Unicode and byte-sequence forms: the bytes after the head
  uint32_t number = 0;             // 1-byte and 4-byte forms: the value
};

enum class WalkError { None, LengthBelowThree, Truncated };

// Walks the headers of a received packet by their id forms.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const uint8_t> headers) : rest_(headers) {}
  // False at the end or on an error (see error()).
  bool Next(Header& out);
  WalkError error() const { return error_; }
  size_t consumed() const { return consumed_; }

 private:
  std::span<const uint8_t> rest_;
  WalkError error_ = WalkError::None;
  size_t consumed_ = 0;
};

// Big-endian helpers for the few places that write fields by hand.
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline uint16_t GetBE16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace lumi::obex
