/*
 * Turns text that came from a peer into text fit to show, and builds the detail lines of the
 * new-peer question. ShownName walks the raw bytes: Decode yields a code point or signals failure
 * with a zero length, and Hidden decides whether a valid one is kept or replaced. NewPeerDetails
 * sends the peer's address through the same filter.
 */
#include "uicore/ShownName.h"

#include <algorithm>
#include <cstdint>

#include "uicore/UserDisplay.h"

namespace lumi {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct Range {
  uint32_t first, last;
};

// Controls, the line and paragraph separators, and the format characters
// (general category Cf) of Unicode 15.
constexpr Range kHidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool Hidden(uint32_t c) {
  for (const Range& r : kHidden) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// The code point of the UTF-8 sequence at s[i] and its length, or length 0
// when the bytes there are not one (overlong, a surrogate, cut short).
uint32_t Decode(const std::string& s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  // Set first so that each early return reports failure; the return value cannot, since 0 is also
  // a valid code point, of length 1.
  len = 0;
  size_t n;
  uint32_t v;
  uint32_t least;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(k) & 0x3F);
  }
  // C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes; C0 80 gives 0, below 0x80, and is refused as
  // overlong.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  len = n;
  return v;
}

}  // namespace

std::string ShownName(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t len = 0;
    const uint32_t c = Decode(raw, i, len);
    if (len == 0) {
      out += kReplacement;
      // Skips a single byte, so decoding resumes at the next: E2 82 before an 'A' gives two
      // replacements, then the A.
      ++i;
      continue;
    }
    if (Hidden(c))
      out += kReplacement;
    else
      out.append(raw, i, len);
    i += len;
  }
  return out;
}

std::string NewPeerDetails(const NewPeerQuestion& q) {
  std::string out = "This peer is new to you. Address: " + ShownName(q.address) + "\n";
  if (q.secure) {
    // "123456" becomes "123 456"; the min keeps the start inside a shorter code, where substr
    // would throw.
    out += "Code: " + q.code.substr(0, 3) + " " +
           q.code.substr(std::min<size_t>(3, q.code.size())) +
           " (the sender sees the same code if it is who it says)";
  } else {
    out += "A plain OBEX client: nothing is encrypted, and its name proves nothing.";
  }
  return out;
}

}  // namespace lumi
