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

std::string TemporaryName(std::string_view name) {
  if (name.empty()) return "@";
  size_t last = name.size() - 1;
  while (last > 0 && (static_cast<uint8_t>(name[last]) & 0xC0) == 0x80) --last;
  std::string out(name.substr(0, last));
  // A name that already ends in '@' would be its own temporary name, and
  // writing there would destroy the file it is meant to keep until the end.
  out += name.substr(last) == "@" ? '#' : '@';
  return out;
}

}  // namespace lumi
