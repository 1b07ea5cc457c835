/*
 * Builds the JSON text for a status record: StatusJson passes the two texts through JsonString and
 * writes the numbers bare.
 */
#include "tools/remote/StatusJson.h"

#include <cstdio>

namespace lumi {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = byte(i);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // Also 0 when the string ends before the sequence does, which keeps the loop below inside the
  // string.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  uint8_t c1 = byte(i + 1);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90))
    return 0;  // overlong, surrogate or beyond U+10FFFF
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      if (size_t n = Utf8Length(text, i)) {
        out.append(text, i, n);
        i += n;
        continue;
      }
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string StatusJson(const StatusBlock& b) {
  return "{\"itemText\":" + JsonString(b.itemText()) + ",\"peerName\":" + JsonString(b.peerName()) +
         ",\"state\":" + std::to_string(b.state()) +
         ",\"errorCode\":" + std::to_string(b.errorCode()) +
         ",\"itemSize\":" + std::to_string(b.itemSize()) +
         ",\"itemBytes\":" + std::to_string(b.itemBytes()) + "}";
}

}  // namespace lumi
