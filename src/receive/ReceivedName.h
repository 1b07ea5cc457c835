#pragma once
// The rules for names a peer sends: which are used at all, and the temporary
// name an incoming file is written under while it replaces an existing one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumi {

constexpr size_t kMaxReceivedNameBytes = 255;
// Temporary names tried before a replacement gives up as a failed create.
constexpr unsigned kTemporaryNameAttempts = 100;

// True when a name may name an entry directly inside a received directory:
// not empty, not "." or "..", no '/', no NUL, at most 255 bytes.
bool IsAcceptableName(std::string_view name);

// The text of a Name header value (UTF-16 big-endian, ending with a zero
// unit) as UTF-8; nullopt when it is not valid UTF-16 or holds a zero unit
// before its last one. Whether the result is acceptable is a separate test.
std::optional<std::string> DecodeReceivedName(std::span<const uint8_t> value);

// The name with its last character (a whole UTF-8 sequence) replaced by '@',
// or by '#' when that character is '@' already. Further attempts (1, 2, ...)
// give the same stem with '@' and the attempt's number, shortened by whole
// characters where needed to stay within kMaxReceivedNameBytes; they are
// tried when the first temporary name is taken.
std::string TemporaryName(std::string_view name, unsigned attempt = 0);

}  // namespace lumi
