#include "receive/ReceivedName.h"

#include "obex/Obex.h"

namespace lumi {

bool IsAcceptableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() > kMaxReceivedNameBytes) return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> DecodeReceivedName(std::span<const uint8_t> value) {
  if (value.size() % 2 != 0) return std::nullopt;
  // A zero unit anywhere but at the end would hide what follows it.
  for (size_t i = 0; i + 2 < value.size(); i += 2) {
    if (value[i] == 0 && value[i + 1] == 0) return std::nullopt;
  }
  obex::DecodedName decoded = obex::DecodeName(value);
  if (!decoded.validUtf16) return std::nullopt;
  return decoded.text;
}

namespace {

// Where the last whole UTF-8 character of a non-empty text starts.
size_t LastCharacter(std::string_view text) {
  size_t last = text.size() - 1;
  while (last > 0 && (static_cast<uint8_t>(text[last]) & 0xC0) == 0x80) --last;
  return last;
}

// "@" and the attempt's number, appended: gcc 12 at -O3 reports a literal +
// string as a possible overlap (a false -Wrestrict).
std::string AttemptMark(unsigned attempt) {
  std::string mark(1, '@');
  mark += std::to_string(attempt);
  return mark;
}

}  // namespace

std::string TemporaryName(std::string_view name, unsigned attempt) {
  if (name.empty()) return attempt == 0 ? std::string(1, '@') : AttemptMark(attempt);
  const size_t last = LastCharacter(name);
  std::string_view stem = name.substr(0, last);
  if (attempt == 0) {
    // A name that already ends in '@' would be its own temporary name, and
    // writing there would destroy the file it is meant to keep until the end.
    return std::string(stem) + (name.substr(last) == "@" ? '#' : '@');
  }
  const std::string mark = AttemptMark(attempt);
  while (!stem.empty() && stem.size() + mark.size() > kMaxReceivedNameBytes)
    stem = stem.substr(0, LastCharacter(stem));
  return std::string(stem) + mark;
}

}  // namespace lumi
