// The sending side's service search, by bytes: the request it sends, the
// answers it takes (whole, in parts, or broken) and the RFCOMM channel it
// reads from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lxdrv/BtSdp.h"

namespace lxdrv {
namespace {

using Bytes = std::vector<uint8_t>;

// ServiceSearchAttributeRequest, transaction 1: class 0x1105, at most 0xffff
// bytes, attribute 0x0004, no continuation.
const Bytes kRequest = {0x06, 0x00, 0x01, 0x00, 0x0d, 0x35, 0x03, 0x19, 0x11,
                        0x05, 0xff, 0xff, 0x35, 0x03, 0x09, 0x00, 0x04, 0x00};

// One record: 0x0004 = {{L2CAP}, {RFCOMM, 9}, {OBEX}}.
const Bytes kChannel9 = {0x35, 0x18, 0x35, 0x16, 0x09, 0x00, 0x04, 0x35, 0x11,
                         0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00,
                         0x03, 0x08, 0x09, 0x35, 0x03, 0x19, 0x00, 0x08};
// The same with RFCOMM as a 128-bit UUID and channel 12.
const Bytes kUuid128 = {0x35, 0x26, 0x35, 0x24, 0x09, 0x00, 0x04, 0x35, 0x1f, 0x35,
                        0x03, 0x19, 0x01, 0x00, 0x35, 0x13, 0x1c, 0x00, 0x00, 0x00,
                        0x03, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f,
                        0x9b, 0x34, 0xfb, 0x08, 0x0c, 0x35, 0x03, 0x19, 0x00, 0x08};
// GOEP over L2CAP only: {{L2CAP, PSM 0x1001}, {OBEX}}.
const Bytes kL2capOnly = {0x35, 0x14, 0x35, 0x12, 0x09, 0x00, 0x04, 0x35, 0x0d, 0x35, 0x06,
                          0x19, 0x01, 0x00, 0x09, 0x10, 0x01, 0x35, 0x03, 0x19, 0x00, 0x08};
// Alternatives: {{L2CAP, PSM 0x1001}}, then {{L2CAP}, {RFCOMM, 5}}.
const Bytes kAlternatives = {0x35, 0x1f, 0x35, 0x1d, 0x09, 0x00, 0x04, 0x3d, 0x18, 0x35, 0x08,
                             0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x10, 0x01, 0x35, 0x0c, 0x35,
                             0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05};
// A first record without the attribute, a second with channel 3.
const Bytes kSecondRecord = {0x35, 0x20, 0x35, 0x06, 0x09, 0x00, 0x01, 0x19, 0x11, 0x05, 0x35, 0x16,
                             0x09, 0x00, 0x04, 0x35, 0x11, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05,
                             0x19, 0x00, 0x03, 0x08, 0x03, 0x35, 0x03, 0x19, 0x00, 0x08};

Bytes With(Bytes b, size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

TEST(BtSdp, TheChannelComesFromTheProtocolDescriptorList) {
  struct Row {
    const char* what;
    Bytes lists;
    int channel;
  } rows[] = {
      {"RFCOMM channel 9", kChannel9, 9},
      {"a 128-bit RFCOMM UUID", kUuid128, 12},
      {"the second of two alternatives", kAlternatives, 5},
      {"the second record", kSecondRecord, 3},
      {"L2CAP alone", kL2capOnly, 0},
      {"channel 31", With(kChannel9, 20, 31), 0},
      {"channel 0", With(kChannel9, 20, 0), 0},
      {"a list cut short", Cut(kChannel9, 4), 0},
      {"an inner length past the end", With(kChannel9, 8, 0x7f), 0},
      {"nothing", {}, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(SdpRfcommChannel(row.lists), row.channel) << row.what;
}

// A response PDU of transaction tid carrying lists and a continuation state.
Bytes Response(uint16_t tid, const Bytes& lists, const Bytes& cont, uint8_t id = 0x07) {
  Bytes p = {id, uint8_t(tid >> 8),          uint8_t(tid),         0,
             0,  uint8_t(lists.size() >> 8), uint8_t(lists.size())};
  p.insert(p.end(), lists.begin(), lists.end());
  p.push_back(uint8_t(cont.size()));
  p.insert(p.end(), cont.begin(), cont.end());
  const size_t len = p.size() - 5;
  p[3] = uint8_t(len >> 8);
  p[4] = uint8_t(len);
  return p;
}

TEST(BtSdp, AnswersAreTakenWholeOrInPartsAndBrokenOnesAreRefused) {
  EXPECT_EQ(SdpObjectPushRequest(1, {}), kRequest);

  // Two parts: the second request carries the first answer's state.
  std::vector<uint8_t> lists, cont;
  const Bytes state = {0xaa, 0xbb};
  const Bytes head(kChannel9.begin(), kChannel9.begin() + 10);
  const Bytes tail(kChannel9.begin() + 10, kChannel9.end());
  ASSERT_EQ(SdpTakeResponse(Response(1, head, state), 1, lists, cont), SdpAnswer::More);
  EXPECT_EQ(cont, state);
  Bytes again = SdpObjectPushRequest(2, cont);
  EXPECT_EQ(Bytes(again.end() - 3, again.end()), (Bytes{0x02, 0xaa, 0xbb}));
  EXPECT_EQ(again[4], kRequest[4] + 2);
  ASSERT_EQ(SdpTakeResponse(Response(2, tail, {}), 2, lists, cont), SdpAnswer::Done);
  EXPECT_EQ(SdpRfcommChannel(lists), 9);

  Bytes wrongLength = Response(1, kChannel9, {});
  wrongLength[4] += 1;
  Bytes countPastEnd = Response(1, kChannel9, {});
  countPastEnd[6] += 1;
  struct Row {
    const char* what;
    Bytes pdu;
  } bad[] = {
      {"another transaction", Response(7, kChannel9, {})},
      {"an error answer", Bytes{0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02}},
      {"a parameter length that is not the PDU's", wrongLength},
      {"a byte count past the end", countPastEnd},
      {"a continuation state of 17 bytes", Response(1, kChannel9, Bytes(17, 1))},
      {"a head cut short", Bytes{0x07, 0x00, 0x01}},
      {"more lists than are believed", Response(1, Bytes(kSdpMaxLists - 4, 0), {})},
  };
  for (const Row& row : bad) {
    std::vector<uint8_t> l(8, 0), c;
    EXPECT_EQ(SdpTakeResponse(row.pdu, 1, l, c), SdpAnswer::Bad) << row.what;
  }
}

}  // namespace
}  // namespace lxdrv
