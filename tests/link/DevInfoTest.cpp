// The peer's nickname in the device info that a poll reports.
#include <gtest/gtest.h>

#include <string>

#include "ByteCompare.h"
#include "link/IrRequestBlock.h"

namespace lumi::test {
namespace {

// Checks how a nickname is found in raw device info: hint bytes run on while their top bit is set,
// one charset byte follows, and the rest is the name.
TEST(PeerNameTest, NicknameFollowsHintAndCharsetBytes) {
  Bytes withName = Cat({Hex("82 04 00"), Ascii("Palm")});
  EXPECT_EQ(PeerNameFromDevInfo(withName.data(), withName.size()), "Palm");
  Bytes oneHint = Cat({Hex("00 00"), Ascii("127.0.0.1")});
  EXPECT_EQ(PeerNameFromDevInfo(oneHint.data(), oneHint.size()), "127.0.0.1");
  // Every byte has its top bit set, so the hints never end and no name is reached.
  Bytes allHints = Hex("82 84 85 86");
  EXPECT_EQ(PeerNameFromDevInfo(allHints.data(), allHints.size()), "");
  Bytes noName = Hex("82 04 00");
  EXPECT_EQ(PeerNameFromDevInfo(noName.data(), noName.size()), "");
  // 2 + 30 = 32 bytes, still returned whole; the 33 passed below give an empty name.
  Bytes longName = Cat({Hex("00 00"), Bytes(30, 'n')});
  EXPECT_EQ(PeerNameFromDevInfo(longName.data(), longName.size()), std::string(30, 'n'));
  Bytes tooLong(40, 'n');
  EXPECT_EQ(PeerNameFromDevInfo(tooLong.data(), 33), "");
}

}  // namespace
}  // namespace lumi::test
