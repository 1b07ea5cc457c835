/*
 * Turns hex text into bytes and bytes back into readable dumps, so that a failed comparison shows
 * where two vectors part. Hex aborts on malformed text, while a mismatch becomes a test result:
 * BytesEq finds the first difference and adds both dumps, and ExpectBytesEq calls it and records a
 * failure without ending the test.
 */
#include "ByteCompare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lumi::test {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes Hex(std::string_view hex) {
  Bytes out;
  // Holds the first digit of a pair, or -1 when none is waiting. Blanks are skipped even inside a
  // pair, so "8 0" gives the single byte 0x80.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    const int v = HexValue(c);
    if (v < 0) {
      std::fprintf(stderr, "bad hex text in a test vector: %.*s\n", int(hex.size()), hex.data());
      std::abort();
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    std::fprintf(stderr, "odd hex digit count in a test vector: %.*s\n", int(hex.size()),
                 hex.data());
    std::abort();
  }
  return out;
}

Bytes Ascii(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string HexDump(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[32];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      // The offset starts a new line at 0, 16, 32 and so on; only the first has no line break
      // before it.
      std::snprintf(buf, sizeof buf, "%s%04zx:", i ? "\n" : "", i);
      out += buf;
    }
    std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
    out += buf;
  }
  if (bytes.empty()) out = "(no bytes)";
  return out;
}

::testing::AssertionResult BytesEq(const char* actualExpr, const char* expectedExpr,
                                   std::span<const uint8_t> actual,
                                   std::span<const uint8_t> expected) {
  if (std::equal(actual.begin(), actual.end(), expected.begin(), expected.end()))
    return ::testing::AssertionSuccess();
  size_t first = 0;
  // When one side is a prefix of the other, the loop stops at the shorter length: sizes 3 and 5
  // with equal starts report byte 3.
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
    ++first;
  return ::testing::AssertionFailure()
         << actualExpr << " differs from " << expectedExpr << " at byte " << first << " (sizes "
         << actual.size() << " and " << expected.size() << ")\n  actual:\n"
         << HexDump(actual) << "\n  expected:\n"
         << HexDump(expected);
}

void ExpectBytesEq(std::span<const uint8_t> actual, std::span<const uint8_t> expected,
                   std::string_view what) {
  const std::string label = what.empty() ? std::string("bytes") : std::string(what);
  const ::testing::AssertionResult r = BytesEq(label.c_str(), "expected", actual, expected);
  if (!r) ADD_FAILURE() << r.message();
}

}  // namespace lumi::test
