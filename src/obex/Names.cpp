// Name headers: local UTF-8 names to UTF-16 big-endian on the wire and back.
#include <vector>

#include "obex/Obex.h"

namespace lumi::obex {

namespace {

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length and the
// code point, or 0 when the bytes there are not one (overlong forms, encoded
// surrogates and values past U+10FFFF included).
size_t DecodeUtf8At(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
  const uint8_t lead = b(0);
  size_t len;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The name as UTF-16 units, at most kMaxNameChars, never splitting a pair. A
// zero byte ends the name as it would a C string, so no zero unit is sent early.
std::vector<uint16_t> ToUnits(std::string_view name) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < name.size() && name[i] != '\0';) {
    char32_t cp;
    size_t len = DecodeUtf8At(name, i, cp);
    if (len == 0) {
      // Not UTF-8: keep the byte's value as one unit, as older peers expect.
      cp = uint8_t(name[i]);
      len = 1;
    }
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (units.size() + need > kMaxNameChars) break;
    if (need == 2) {
      units.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(uint16_t(cp));
    }
    i += len;
  }
  return units;
}

}  // namespace

int WriteNameHeader(std::span<uint8_t> out, std::string_view localName) {
  const std::vector<uint16_t> units = ToUnits(localName);
  const size_t total = 3 + 2 * (units.size() + 1);
  if (out.size() < total) return -1;
  out[0] = HI_NAME;
  PutBE16(&out[1], uint16_t(total));
  size_t pos = 3;
  for (uint16_t u : units) {
    PutBE16(&out[pos], u);
    pos += 2;
  }
  PutBE16(&out[pos], 0);
  return int(total);
}

DecodedName DecodeName(std::span<const uint8_t> value) {
  DecodedName name;
  name.empty = value.size() < 2;
  if (value.size() % 2 != 0) name.validUtf16 = false;
  const size_t units = value.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const uint16_t u = GetBE16(&value[2 * k]);
    if (u == 0) {
      name.terminated = true;
      break;
    }
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint16_t low = GetBE16(&value[2 * k + 2]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(name.text, 0x10000 + (char32_t(u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      name.validUtf16 = false;
      AppendUtf8(name.text, 0xFFFD);
      continue;
    }
    AppendUtf8(name.text, u);
  }
  return name;
}

}  // namespace lumi::obex
