// Length, Time and Body headers, the Time text, and the header walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ByteCompare.h"
#include "obex/Obex.h"

namespace lumi::obex {
namespace {

using test::Ascii;
using test::Bytes;
using test::Cat;
using test::Hex;

TEST(LengthHeader, BigEndianFourBytes) {
  Bytes out(5);
  // 70000 is 0x00011170, written high byte first behind the id C3. The return value is the number
  // of bytes written.
  ASSERT_EQ(WriteLengthHeader(out, 70000), 5);
  EXPECT_BYTES_EQ(out, Hex("C3 00 01 11 70"));
  // Four bytes of room are one too few, which gives -1.
  EXPECT_EQ(WriteLengthHeader(std::span(out).first(4), 1), -1);
}

TEST(BodyHeader, BodyAndEndOfBody) {
  Bytes out(8, 0xEE);
  // The length field counts its own three-byte head: 3 + 3 = 6. The last argument picks the id, 48
  // for Body or 49 for End of Body.
  ASSERT_EQ(WriteBodyHeader(out, Ascii("abc"), false), 6);
  EXPECT_BYTES_EQ(std::span(out).first(6), Hex("48 00 06 61 62 63"));
  ASSERT_EQ(WriteBodyHeader(out, {}, true), 3);
  EXPECT_BYTES_EQ(std::span(out).first(3), Hex("49 00 03"));
  EXPECT_EQ(WriteBodyHeader(std::span(out).first(5), Ascii("abc"), true), -1);
  Bytes big(0x10000);
  // The buffer would hold either header; the limit is the 16-bit length. 3 + 0xFFFD is 0x10000 and
  // does not fit, 3 + 0xFFFC is 0xFFFF and just does.
  EXPECT_EQ(WriteBodyHeader(big, Bytes(0xFFFD), false), -1);
  EXPECT_EQ(WriteBodyHeader(big, Bytes(0xFFFC), false), 0xFFFF);
}

// A fixed zone two hours east of UTC, given as a rule so no zone files are needed.
class TimeText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv. An unset TZ is kept apart
    // from an empty one so that TearDown can restore either.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    // In a POSIX zone rule the sign counts westward, so -2 is two hours ahead of UTC.
    setenv("TZ", "LUM-2", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library has to reread TZ, or later tests in this process could keep the two-hour zone.
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeText, LocalAndUtcForms) {
  EXPECT_EQ(FormatTimeText(0, true), "19700101T000000Z");
  EXPECT_EQ(FormatTimeText(0, false), "19700101T020000");
  EXPECT_EQ(FormatTimeText(1700000000, true), "20231114T221320Z");
  // 22:13:20 UTC plus two hours passes midnight, so the date moves on as well. Local times carry
  // no Z.
  EXPECT_EQ(FormatTimeText(1700000000, false), "20231115T001320");
}

TEST_F(TimeText, HeaderLengthCountsTextWithoutTerminator) {
  Bytes out(32);
  // 3 bytes of head and 15 characters make 0x12; the UTC form has the Z as a sixteenth and makes
  // 0x13.
  ASSERT_EQ(WriteTimeHeader(out, FormatTimeText(1700000000, false)), 0x12);
  EXPECT_BYTES_EQ(std::span(out).first(0x12), Cat({Hex("44 00 12"), Ascii("20231115T001320")}));
  ASSERT_EQ(WriteTimeHeader(out, FormatTimeText(1700000000, true)), 0x13);
  EXPECT_BYTES_EQ(std::span(out).first(0x13), Cat({Hex("44 00 13"), Ascii("20231114T221320Z")}));
  EXPECT_EQ(WriteTimeHeader(std::span(out).first(0x12), "20231114T221320Z"), -1);
}

// One header as the walk reported it. Headers with a length field fill value and leave number 0;
// one-byte and four-byte headers do the reverse.
struct Seen {
  uint8_t id;
  Bytes value;
  uint32_t number;
};

struct WalkCase {
  const char* name;
  Bytes headers;
  std::vector<Seen> expected;
  WalkError error;
  // Counts whole headers only, so on an error it is the offset of the header that failed.
  size_t consumed;
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, ByIdForm) {
  const WalkCase& c = GetParam();
  HeaderReader reader(c.headers);
  // The values are copied out, since h is filled anew for each header.
  std::vector<Seen> seen;
  Header h;
  while (reader.Next(h)) seen.push_back({h.id, Bytes(h.value.begin(), h.value.end()), h.number});
  // Fatal, because the loop below indexes both lists by the same i.
  ASSERT_EQ(seen.size(), c.expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].id, c.expected[i].id);
    EXPECT_BYTES_EQ(seen[i].value, c.expected[i].value);
    EXPECT_EQ(seen[i].number, c.expected[i].number);
  }
  EXPECT_EQ(reader.error(), c.error);
  EXPECT_EQ(reader.consumed(), c.consumed);
  // An error stays: the walk does not resume past it.
  EXPECT_FALSE(reader.Next(h));
  EXPECT_EQ(reader.error(), c.error);
}

// Length 7: three bytes of head, one unit for the letter a and the two-byte terminator.
const Bytes kNameA = Hex("01 00 07 00 61 00 00");

// The top two bits of an id give its form: 00 and 01 have a 16-bit length, 10 is followed by one
// byte and 11 by four. That is how unknown ids can be stepped over: 42, 97, C4 and 49 take 5 + 2 +
// 5 + 3 = 15 bytes. A length under 3 is an error of its own; a header running past the packet is
// Truncated.
INSTANTIATE_TEST_SUITE_P(
    Packets, Walk,
    ::testing::Values(
        WalkCase{"no_headers", {}, {}, WalkError::None, 0},
        WalkCase{
            "put_header_packet",
            Cat({kNameA, Hex("C3 00 01 11 70 44 00 06 32 30 32")}),
            {{HI_NAME, Hex("00 61 00 00"), 0}, {HI_LENGTH, {}, 70000}, {HI_TIME, Ascii("202"), 0}},
            WalkError::None,
            18},
        WalkCase{"unknown_ids_skipped_by_form",
                 Hex("42 00 05 41 42 97 05 C4 00 00 00 01 49 00 03"),
                 {{0x42, Ascii("AB"), 0}, {0x97, {}, 5}, {0xC4, {}, 1}, {HI_END_OF_BODY, {}, 0}},
                 WalkError::None,
                 15},
        WalkCase{"length_two", Hex("01 00 02 00"), {}, WalkError::LengthBelowThree, 0},
        WalkCase{"length_zero", Hex("48 00 00"), {}, WalkError::LengthBelowThree, 0},
        WalkCase{"length_past_packet", Hex("48 00 08 61 62"), {}, WalkError::Truncated, 0},
        WalkCase{"head_cut_short", Hex("48 00"), {}, WalkError::Truncated, 0},
        WalkCase{"four_byte_cut_short", Hex("C3 00 01 11"), {}, WalkError::Truncated, 0},
        WalkCase{"one_byte_cut_short", Hex("97"), {}, WalkError::Truncated, 0},
        WalkCase{"good_then_bad",
                 Cat({kNameA, Hex("01 00 01")}),
                 {{HI_NAME, Hex("00 61 00 00"), 0}},
                 WalkError::LengthBelowThree,
                 7},
        WalkCase{"good_then_cut",
                 Cat({kNameA, Hex("C3 00")}),
                 {{HI_NAME, Hex("00 61 00 00"), 0}},
                 WalkError::Truncated,
                 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumi::obex
