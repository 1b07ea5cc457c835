#include "lxdrv/BtSdp.h"

#include <algorithm>
#include <optional>

namespace lxdrv {

namespace {

constexpr uint8_t kSearchAttrRequest = 0x06;
constexpr uint8_t kSearchAttrResponse = 0x07;
constexpr size_t kPduHead = 5;  // PDU id, transaction id, parameter length
constexpr size_t kMaxContinuation = 16;
constexpr uint16_t kObjectPush = 0x1105;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint16_t kRfcomm = 0x0003;

// Data element types (the top five bits of an element's first byte).
constexpr uint8_t kNil = 0;
constexpr uint8_t kUint = 1;
constexpr uint8_t kUuid = 3;
constexpr uint8_t kSequence = 6;
constexpr uint8_t kAlternative = 7;

// The Bluetooth base UUID after its first four bytes: a 128-bit UUID with
// this tail stands for the 16- or 32-bit one in its first four bytes.
constexpr uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb};

uint32_t Be(std::span<const uint8_t> b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

struct Element {
  uint8_t type = kNil;
  std::span<const uint8_t> value;
};

// Reads the element at pos and moves past it; false when it does not fit in
// what is there (or its size index is not one its type may have).
bool Read(std::span<const uint8_t> in, size_t& pos, Element& e) {
  if (pos >= in.size()) return false;
  const uint8_t d = in[pos++];
  e.type = d >> 3;
  const uint8_t index = d & 7;
  size_t len = 0;
  if (e.type == kNil) {
    if (index != 0) return false;
  } else if (index <= 4) {
    len = size_t(1) << index;
  } else {
    const size_t n = index == 5 ? 1 : index == 6 ? 2 : 4;
    if (in.size() - pos < n) return false;
    len = Be(in.subspan(pos, n));
    pos += n;
  }
  if (in.size() - pos < len) return false;
  e.value = in.subspan(pos, len);
  pos += len;
  return true;
}

bool IsList(const Element& e) {
  return e.type == kSequence || e.type == kAlternative;
}

bool IsUuid(const Element& e, uint16_t short16) {
  if (e.type != kUuid) return false;
  const auto& v = e.value;
  if (v.size() == 2 || v.size() == 4) return Be(v) == short16;
  return v.size() == 16 && Be(v.first(4)) == short16 &&
         std::equal(v.begin() + 4, v.end(), std::begin(kBaseTail));
}

std::optional<uint32_t> Uint(const Element& e) {
  if (e.type != kUint || e.value.size() > 4) return std::nullopt;
  return Be(e.value);
}

// The channel in one protocol descriptor list: a sequence of protocols, each
// a sequence whose first element is the protocol's UUID and whose next, for
// RFCOMM, is the channel. An alternative holds several such lists.
int ChannelIn(const Element& list, int depth = 0) {
  if (!IsList(list) || depth > 2) return 0;
  size_t pos = 0;
  Element protocol;
  while (Read(list.value, pos, protocol)) {
    if (!IsList(protocol)) return 0;
    size_t at = 0;
    Element first, param;
    if (!Read(protocol.value, at, first)) continue;
    if (IsList(first)) {
      // An alternative's member: a whole list of its own.
      if (int ch = ChannelIn(protocol, depth + 1)) return ch;
      continue;
    }
    if (IsUuid(first, kRfcomm) && Read(protocol.value, at, param)) {
      std::optional<uint32_t> ch = Uint(param);
      if (ch && *ch >= 1 && *ch <= 30) return int(*ch);
    }
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> SdpObjectPushRequest(uint16_t transaction,
                                          std::span<const uint8_t> continuation) {
  const size_t cont = std::min(continuation.size(), kMaxContinuation);
  std::vector<uint8_t> pdu = {kSearchAttrRequest};
  PutBe16(pdu, transaction);
  PutBe16(pdu, uint16_t(5 + 2 + 5 + 1 + cont));
  // ServiceSearchPattern: a sequence of one 16-bit UUID.
  pdu.insert(pdu.end(), {0x35, 0x03, 0x19});
  PutBe16(pdu, kObjectPush);
  PutBe16(pdu, 0xffff);  // MaximumAttributeByteCount
  // AttributeIDList: a sequence of one 16-bit attribute id.
  pdu.insert(pdu.end(), {0x35, 0x03, 0x09});
  PutBe16(pdu, kProtocolDescriptorList);
  pdu.push_back(uint8_t(cont));
  pdu.insert(pdu.end(), continuation.begin(), continuation.begin() + long(cont));
  return pdu;
}

SdpAnswer SdpTakeResponse(std::span<const uint8_t> pdu, uint16_t transaction,
                          std::vector<uint8_t>& lists, std::vector<uint8_t>& continuation) {
  continuation.clear();
  if (pdu.size() < kPduHead || pdu[0] != kSearchAttrResponse ||
      Be(pdu.subspan(1, 2)) != transaction || Be(pdu.subspan(3, 2)) != pdu.size() - kPduHead)
    return SdpAnswer::Bad;
  std::span<const uint8_t> p = pdu.subspan(kPduHead);
  if (p.size() < 2) return SdpAnswer::Bad;
  const size_t count = Be(p.first(2));
  p = p.subspan(2);
  // The lists' bytes, then the continuation state: its length and itself,
  // and nothing after it.
  if (p.size() < count + 1) return SdpAnswer::Bad;
  const size_t cont = p[count];
  if (cont > kMaxContinuation || p.size() != count + 1 + cont) return SdpAnswer::Bad;
  if (lists.size() + count > kSdpMaxLists) return SdpAnswer::Bad;
  lists.insert(lists.end(), p.begin(), p.begin() + long(count));
  if (cont == 0) return SdpAnswer::Done;
  continuation.assign(p.begin() + long(count) + 1, p.end());
  return SdpAnswer::More;
}

int SdpRfcommChannel(std::span<const uint8_t> lists) {
  size_t pos = 0;
  Element all;
  if (!Read(lists, pos, all) || all.type != kSequence) return 0;
  size_t at = 0;
  Element record;
  while (Read(all.value, at, record)) {
    if (record.type != kSequence) return 0;
    // Attribute id and value, in pairs.
    size_t in = 0;
    Element id, value;
    while (Read(record.value, in, id) && Read(record.value, in, value)) {
      if (Uint(id) != kProtocolDescriptorList) continue;
      if (int ch = ChannelIn(value)) return ch;
    }
  }
  return 0;
}

}  // namespace lxdrv
