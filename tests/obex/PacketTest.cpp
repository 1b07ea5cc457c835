// Packet heads, CONNECT data and the maximum packet length rules.
#include <gtest/gtest.h>

#include "ByteCompare.h"
#include "obex/Obex.h"

namespace lumi::obex {
namespace {

using test::Bytes;
using test::Hex;

// The expected bytes cover the complete seven-byte packet: the three-byte head followed by the
// four bytes of CONNECT data.
struct ConnectCase {
  const char* name;
  uint32_t linkSpeed;
  Bytes expected;
};

class ConnectRequest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectRequest, AnnouncesOwnMaximumBySpeed) {
  const ConnectCase& c = GetParam();
  // The filler 0xEE makes a byte that neither writer sets show up in the comparison below.
  Bytes out(7, 0xEE);
  // The returned 3 is the number of head bytes written, and so the offset at which the CONNECT
  // data has to start.
  ASSERT_EQ(WritePacketHeader(out, OP_CONNECT, 4), 3);
  ASSERT_EQ(
      WriteConnectData(std::span(out).subspan(3), {OBEX_VERSION, 0, OwnMaxPacket(c.linkSpeed)}), 4);
  EXPECT_BYTES_EQ(out, c.expected);
}

// The last two bytes are the announced maximum, high byte first: 0x37EB is 14315 and 0xDFAC is
// 57260. The neighbours 115200 and 115201 pin the boundary, with 115200 itself still on the slow
// side.
INSTANTIATE_TEST_SUITE_P(
    Speeds, ConnectRequest,
    ::testing::Values(ConnectCase{"at_9600", 9600, Hex("80 00 07 10 00 37 EB")},
                      ConnectCase{"at_115200_is_slow", 115200, Hex("80 00 07 10 00 37 EB")},
                      ConnectCase{"just_above_115200", 115201, Hex("80 00 07 10 00 DF AC")},
                      ConnectCase{"at_4000000", 4000000, Hex("80 00 07 10 00 DF AC")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectData, ReadsPeerValuesAndRefusesShortData) {
  const Bytes response = Hex("A0 00 07 10 00 FF FF");
  auto data = ReadConnectData(std::span(response).subspan(3));
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->version, 0x10);
  EXPECT_EQ(data->flags, 0);
  EXPECT_EQ(data->maxPacket, 0xFFFF);
  // Starting at offset 4 leaves three bytes, one short of the four that version, flags and the
  // two-byte maximum take.
  EXPECT_FALSE(ReadConnectData(std::span(response).subspan(4)).has_value());
  Bytes small(3);
  EXPECT_EQ(WriteConnectData(small, {}), -1);
}

struct PacketCase {
  const char* name;
  uint8_t code;
  Bytes data;
  Bytes expected;
};

class PacketBytes : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketBytes, HeadCountsItsOwnThreeBytes) {
  const PacketCase& c = GetParam();
  // The writer fills in just the head, so the buffer is sized for head and data together and the
  // data is copied in behind it.
  Bytes out(3 + c.data.size());
  ASSERT_EQ(WritePacketHeader(out, c.code, c.data.size()), 3);
  std::copy(c.data.begin(), c.data.end(), out.begin() + 3);
  EXPECT_BYTES_EQ(out, c.expected);
  EXPECT_EQ(ReadPacketLength(out), c.expected.size());
}

// The length field is the data size plus 3: no data gives 3, two bytes give 5 and three give 6.
INSTANTIATE_TEST_SUITE_P(Requests, PacketBytes,
                         ::testing::Values(PacketCase{"get_explore", OP_GET, {}, Hex("03 00 03")},
                                           PacketCase{"setpath_back", OP_SETPATH, Hex("01 00"),
                                                      Hex("85 00 05 01 00")},
                                           PacketCase{"empty_file_last_put", OP_PUT_FINAL,
                                                      Hex("49 00 03"), Hex("82 00 06 49 00 03")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketHead, RefusesNoRoomAndLengthsPastSixteenBits) {
  Bytes out(3);
  // Two bytes cannot hold a head, even for a packet without data.
  EXPECT_EQ(WritePacketHeader(std::span(out).first(2), OP_GET, 0), -1);
  // 0xFFFD + 3 is 0x10000, which no longer fits the 16-bit length field, while 0xFFFC + 3 is
  // exactly 0xFFFF. The accepted call also shows that the buffer needs room for the head alone,
  // not for the announced data.
  EXPECT_EQ(WritePacketHeader(out, OP_PUT, 0xFFFD), -1);
  ASSERT_EQ(WritePacketHeader(out, OP_PUT, 0xFFFC), 3);
  EXPECT_BYTES_EQ(out, Hex("02 FF FF"));
  EXPECT_FALSE(ReadPacketLength(Hex("A0 00")).has_value());
  // A length smaller than the head itself is handed back as read, so a caller cannot take the
  // result to be at least 3.
  EXPECT_EQ(ReadPacketLength(Hex("A0 00 00")), 0);
}

struct NegotiationCase {
  const char* name;
  uint32_t linkSpeed;
  uint32_t dataSize;
  uint16_t peerMax;
  uint16_t expected;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, SmallestOfCapPeerAndDataSize) {
  const NegotiationCase& c = GetParam();
  EXPECT_EQ(NegotiateMaxPacket(c.linkSpeed, c.dataSize, c.peerMax), c.expected);
}

// The expected values fit 28 times the data size at 4000000 and 7 times at the slow speeds: 1024 *
// 28 is 28672 and 64 * 7 is 448. With 2048 the fast product is 57344, so the cap of 57260 wins. In
// the wrapping case 0x92492493 * 7 would leave 5 in 32 bits, which would then come out as 255
// instead of 14315. Raising to 255 comes last, so it can lift the result above what the peer
// offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(NegotiationCase{"fast_capped", 4000000, 2048, 0xFFFF, 57260},
                      NegotiationCase{"fast_by_data_size", 4000000, 1024, 0xFFFF, 28672},
                      NegotiationCase{"slow_by_data_size", 115200, 64, 0xFFFF, 448},
                      NegotiationCase{"slow_capped", 9600, 4096, 0xFFFF, 14315},
                      NegotiationCase{"peer_smallest", 4000000, 2048, 1000, 1000},
                      // A product that wraps in 32 bits must not shrink the packet.
                      NegotiationCase{"data_size_product_would_wrap", 9600, 0x92492493, 0xFFFF,
                                      14315},
                      NegotiationCase{"peer_zero_raised", 4000000, 2048, 0, 255},
                      NegotiationCase{"peer_below_minimum_raised", 4000000, 2048, 6, 255},
                      NegotiationCase{"data_size_zero_raised", 4000000, 0, 0xFFFF, 255},
                      NegotiationCase{"at_minimum_kept", 9600, 2048, 255, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// The values 254, 255 and 256 sit on both sides of the limit, so an off-by-one in the comparison
// would show here.
TEST(RaiseToMinimum, OnlyValuesBelow255Change) {
  EXPECT_EQ(RaiseToMinimum(0), 255);
  EXPECT_EQ(RaiseToMinimum(254), 255);
  EXPECT_EQ(RaiseToMinimum(255), 255);
  EXPECT_EQ(RaiseToMinimum(256), 256);
  EXPECT_EQ(RaiseToMinimum(0xFFFF), 0xFFFF);
}

}  // namespace
}  // namespace lumi::obex
