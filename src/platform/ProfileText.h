#pragma once
// The contents of a settings file held in memory: "[section]" lines and
// "key=value" lines. Lookups ignore the case of section and key names; every
// line that is not touched by a change (comments, blanks, lines that fit
// neither form, CR line ends) is written back exactly as it was read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumi {

class ProfileText {
 public:
  ProfileText() = default;
  explicit ProfileText(std::string_view text);

  // The value of the first such key in the first such section, blanks around
  // it removed; nullopt when there is none.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // The key names of every such section in file order, each name once (in
  // the spelling of its first line).
  std::vector<std::string> Keys(std::string_view section) const;

  // Replaces the first such key's value, else adds the key at the end of the
  // first such section, else adds the section at the end. Values are stored as
  // they stand, commas included. Returns false, changing nothing, for names or
  // values that could not be read back as written (see CanStore).
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every such key of every such section.
  void Remove(std::string_view section, std::string_view key);

  // Names must be non-empty and free of line breaks; a section name may not
  // hold ']', a key may not hold '=' nor start with '[' or ';'; a value may
  // not hold line breaks. Anything else would add or break lines of the file.
  static bool CanStore(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;

 private:
  struct Line {
    std::string raw;  // as read, without its '\n'
  };
  std::vector<Line> lines_;
  std::string newLineEnd_;  // "\r" when the text read used CR LF line ends
};

// The private-profile integer rule: blanks, an optional sign, then the
// leading decimal digits; no digits gives 0; out-of-range values saturate.
int ProfileInteger(std::string_view text);

}  // namespace lumi
