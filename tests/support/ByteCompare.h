#pragma once
// Byte-vector helpers for tests: vectors written as hex text, and comparisons
// that show both sides as a hex dump when they differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumi::test {

using Bytes = std::vector<uint8_t>;

// "80 00 07 10" (blanks optional) to bytes. A malformed text aborts the test
// program, since it is a fault in the test itself.
Bytes Hex(std::string_view hex);
// Text bytes as they stand, for names and bodies.
Bytes Ascii(std::string_view text);
// Concatenates byte vectors.
Bytes Cat(std::initializer_list<Bytes> parts);
// Sixteen bytes a line, with offsets.
std::string HexDump(std::span<const uint8_t> bytes);

// For EXPECT_PRED_FORMAT2; EXPECT_BYTES_EQ below wraps it.
::testing::AssertionResult BytesEq(const char* actualExpr, const char* expectedExpr,
                                   std::span<const uint8_t> actual,
                                   std::span<const uint8_t> expected);

// Adds a failure naming `what` when the bytes differ.
void ExpectBytesEq(std::span<const uint8_t> actual, std::span<const uint8_t> expected,
                   std::string_view what = {});

}  // namespace lumi::test

#define EXPECT_BYTES_EQ(actual, expected) \
  EXPECT_PRED_FORMAT2(::lumi::test::BytesEq, actual, expected)
