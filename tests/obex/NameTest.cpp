// Name headers: UTF-8 local names to UTF-16 big-endian and back.
#include <gtest/gtest.h>

#include "ByteCompare.h"
#include "obex/Obex.h"

namespace lumi::obex {
namespace {

using test::Bytes;
using test::Hex;

// A local name as raw bytes, not always valid UTF-8, and the complete header expected for it.
struct EncodeCase {
  const char* name;
  std::string local;
  Bytes expected;
};

class NameEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(NameEncode, WritesUnitsAndTerminator) {
  const EncodeCase& c = GetParam();
  // Eight spare bytes, so the returned size has to come from the name and not from the room given.
  // They are cut off before the comparison.
  Bytes out(c.expected.size() + 8, 0xEE);
  ASSERT_EQ(WriteNameHeader(out, c.local), int(c.expected.size()));
  out.resize(c.expected.size());
  EXPECT_BYTES_EQ(out, c.expected);
}

// The length is 3 + 2 * (units + 1), the extra unit being the terminator: a.txt gives 15 = 0F.
// U+1F600 lies beyond 16 bits: less 0x10000 it is F600, whose upper ten bits 3D give D83D and
// whose lower ten bits 200 give DE00. A byte that starts no valid sequence becomes a unit of the
// same value and decoding resumes at the next byte, so FF C3 A9 gives 00FF and 00E9.
INSTANTIATE_TEST_SUITE_P(
    Names, NameEncode,
    ::testing::Values(
        EncodeCase{"ascii", "a.txt", Hex("01 00 0F 00 61 00 2E 00 74 00 78 00 74 00 00")},
        EncodeCase{"empty", "", Hex("01 00 05 00 00")},
        EncodeCase{"two_byte_utf8", "\xC3\xA9", Hex("01 00 07 00 E9 00 00")},
        EncodeCase{"three_byte_utf8", "\xE2\x82\xAC", Hex("01 00 07 20 AC 00 00")},
        EncodeCase{"astral_as_pair", "\xF0\x9F\x98\x80", Hex("01 00 09 D8 3D DE 00 00 00")},
        EncodeCase{"latin1_byte_widened", "caf\xE9", Hex("01 00 0D 00 63 00 61 00 66 00 E9 00 00")},
        EncodeCase{"lone_continuation_widened", "\x80", Hex("01 00 07 00 80 00 00")},
        EncodeCase{"overlong_widened", "\xC0\xAF", Hex("01 00 09 00 C0 00 AF 00 00")},
        EncodeCase{"encoded_surrogate_widened", "\xED\xA0\x80",
                   Hex("01 00 0B 00 ED 00 A0 00 80 00 00")},
        EncodeCase{"cut_sequence_widened", "\xE2\x82", Hex("01 00 09 00 E2 00 82 00 00")},
        EncodeCase{"beyond_10FFFF_widened", "\xF4\x90\x80\x80",
                   Hex("01 00 0D 00 F4 00 90 00 80 00 80 00 00")},
        EncodeCase{"invalid_then_valid", "\xFF\xC3\xA9", Hex("01 00 09 00 FF 00 E9 00 00")},
        EncodeCase{"zero_byte_ends_name", std::string("a\0b", 3), Hex("01 00 07 00 61 00 00")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameEncode, AtMostOneThousandUnitsNeverHalfAPair) {
  Bytes out(4096);
  // 2005 bytes: head, 1000 units and the terminator. A name of 1001 characters gives the same
  // size, as it is cut and not refused.
  const int full = 3 + 2 * (1000 + 1);
  EXPECT_EQ(WriteNameHeader(out, std::string(1000, 'x')), full);
  EXPECT_EQ(WriteNameHeader(out, std::string(1001, 'x')), full);
  EXPECT_EQ(GetBE16(&out[1]), full);
  EXPECT_EQ(GetBE16(&out[full - 2]), 0);
  // 999 units leave room for one more, not for a pair.
  EXPECT_EQ(WriteNameHeader(out, std::string(999, 'x') + "\xF0\x9F\x98\x80"), full - 2);
  // The header is 2003 bytes long here, so its terminator sits at 2001 and the last x at 1999. The
  // pair was dropped whole.
  EXPECT_EQ(GetBE16(&out[full - 4]), 0);
  EXPECT_EQ(GetBE16(&out[full - 6]), 'x');
}

TEST(NameEncode, NoRoomWritesNothing) {
  // The header needs 15 bytes. The untouched filler shows that the room is checked before anything
  // is written.
  Bytes out(14, 0xEE);
  EXPECT_EQ(WriteNameHeader(out, "a.txt"), -1);
  EXPECT_BYTES_EQ(out, Bytes(14, 0xEE));
}

// A Name value off the wire, the UTF-8 text expected and three separate findings; damaged input
// still yields text.
struct DecodeCase {
  const char* name;
  Bytes value;
  std::string text;
  bool validUtf16;
  bool terminated;
  // True when there was not one whole unit. A value with just a terminator is not empty in this
  // sense.
  bool empty;
};

class NameDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(NameDecode, TextAndFindings) {
  const DecodeCase& c = GetParam();
  const DecodedName d = DecodeName(c.value);
  EXPECT_EQ(d.text, c.text);
  EXPECT_EQ(d.validUtf16, c.validUtf16);
  EXPECT_EQ(d.terminated, c.terminated);
  EXPECT_EQ(d.empty, c.empty);
}

// U+FFFD in UTF-8, which stands in for each surrogate without its partner.
const char kReplacement[] = "\xEF\xBF\xBD";

// Text ends at the first zero unit and what follows is ignored. An odd last byte is dropped but
// makes the value invalid: 00 61 00 still gives a. After a lone high surrogate the next unit is
// read on its own, so D83D 0061 gives the replacement and a, and a zero in that place still counts
// as the terminator.
INSTANTIATE_TEST_SUITE_P(
    Values, NameDecode,
    ::testing::Values(
        DecodeCase{"ascii", Hex("00 61 00 2E 00 74 00 78 00 74 00 00"), "a.txt", true, true, false},
        DecodeCase{"no_units", {}, "", true, false, true},
        DecodeCase{"only_terminator", Hex("00 00"), "", true, true, false},
        DecodeCase{"unterminated", Hex("00 61"), "a", true, false, false},
        DecodeCase{"stops_at_first_zero", Hex("00 61 00 00 00 62 00 00"), "a", true, true, false},
        DecodeCase{"latin1_unit", Hex("00 E9 00 00"), "\xC3\xA9", true, true, false},
        DecodeCase{"pair_joined", Hex("D8 3D DE 00 00 00"), "\xF0\x9F\x98\x80", true, true, false},
        DecodeCase{"odd_byte_count", Hex("00 61 00"), "a", false, false, false},
        DecodeCase{"single_byte", Hex("61"), "", false, false, true},
        DecodeCase{"lone_high", Hex("D8 3D 00 61 00 00"), std::string(kReplacement) + "a", false,
                   true, false},
        DecodeCase{"lone_low", Hex("DE 00 00 00"), kReplacement, false, true, false},
        DecodeCase{"high_at_end", Hex("00 61 D8 3D"), std::string("a") + kReplacement, false, false,
                   false},
        DecodeCase{"high_before_zero", Hex("D8 3D 00 00"), kReplacement, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

class NameRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(NameRoundTrip, SurvivesTheWire) {
  Bytes out(256);
  const int n = WriteNameHeader(out, GetParam());
  ASSERT_GT(n, 0);
  // Only the bytes written are passed on, so the reader does not run into the rest of the buffer.
  HeaderReader reader{std::span(out).first(size_t(n))};
  Header h;
  ASSERT_TRUE(reader.Next(h));
  EXPECT_EQ(h.id, HI_NAME);
  const DecodedName d = DecodeName(h.value);
  EXPECT_EQ(d.text, GetParam());
  EXPECT_TRUE(d.validUtf16);
  EXPECT_TRUE(d.terminated);
}

// The second name is split in two literals because the e would otherwise be read as part of the
// hex escape. The last one has a character that needs a pair, then U+FFFF, the highest in a single
// unit, and U+0080, the lowest that takes two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(Names, NameRoundTrip,
                         ::testing::Values("a.txt",
                                           "Gr\xC3\xBC\xC3\x9F"
                                           "e.txt",
                                           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.doc",
                                           "\xF0\x9F\x98\x80 smile.png",
                                           "\xF0\x9D\x84\x9E\xEF\xBF\xBF\xC2\x80"));

}  // namespace
}  // namespace lumi::obex
