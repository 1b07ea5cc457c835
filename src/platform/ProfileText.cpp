/*
 * Holds INI text as a list of raw lines and parses them anew on every lookup or change. Find,
 * Keys, Set and Remove walk the lines in the same way: SectionOf spots a header and switches
 * inSection, and KeyOf splits the lines below it. Changes touch single lines of the list, and Text
 * joins the list again, so the rest of the file keeps its form.
 */
#include "platform/ProfileText.h"

#include <climits>
#include <cstdint>

namespace lumi {

namespace {

bool IsBlank(char c) {
  // The '\r' left at the end of a CR LF line counts as blank, so it never becomes part of a name
  // or value.
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "[name]" (blanks allowed around it and inside the brackets' ends).
std::optional<std::string_view> SectionOf(std::string_view raw) {
  std::string_view s = Trim(raw);
  if (s.size() < 2 || s.front() != '[') return std::nullopt;
  // Text after the first ']' is ignored, so "[Main] x" names Main. A line with '[' but no ']' is
  // no header and leaves the current section in force.
  size_t close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(s.substr(1, close - 1));
}

// Both views point into the line that was parsed, so they must be copied before that line changes
// or goes away.
struct KeyLine {
  std::string_view key, value;
};

std::optional<KeyLine> KeyOf(std::string_view raw) {
  std::string_view s = Trim(raw);
  if (s.empty() || s.front() == ';' || s.front() == '[') return std::nullopt;
  // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(s.substr(0, eq)), Trim(s.substr(eq + 1))};
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

ProfileText::ProfileText(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without '\n' is kept too, while a final '\n' adds no empty line after it.
    if (end == std::string_view::npos) end = text.size();
    lines_.push_back({std::string(text.substr(start, end - start))});
    start = end + 1;
  }
  // The first line alone decides the line end for added or replaced lines.
  if (!lines_.empty() && !lines_.front().raw.empty() && lines_.front().raw.back() == '\r')
    newLineEnd_.assign(1, '\r');
}

std::optional<std::string> ProfileText::Find(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (const Line& line : lines_) {
    if (auto name = SectionOf(line.raw)) {
      // Each header sets this afresh, so a later section of the same name is searched too when the
      // earlier one lacks the key.
      inSection = SameName(*name, section);
    } else if (inSection) {
      auto kv = KeyOf(line.raw);
      if (kv && SameName(kv->key, key)) return std::string(kv->value);
    }
  }
  return std::nullopt;
}

std::vector<std::string> ProfileText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  bool inSection = false;
  for (const Line& line : lines_) {
    if (auto name = SectionOf(line.raw)) {
      inSection = SameName(*name, section);
    } else if (inSection) {
      auto kv = KeyOf(line.raw);
      if (!kv || kv->key.empty()) continue;
      bool seen = false;
      // Compares without case, so "Name" and "name" are listed once.
      for (const std::string& k : keys) seen = seen || SameName(k, kv->key);
      if (!seen) keys.emplace_back(kv->key);
    }
  }
  return keys;
}

bool ProfileText::CanStore(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty()) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  // A key starting with '[' or ';' would be read back as a header or a comment.
  if (key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';')
    return false;
  return true;
}

bool ProfileText::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!CanStore(section, key, value)) return false;
  // The value goes in untrimmed, though Find later strips the blanks around it.
  std::string entry = std::string(Trim(key)) + "=" + std::string(value) + newLineEnd_;

  bool inSection = false;
  size_t insertAt = lines_.size();  // after the last non-blank line of the first match
  bool found = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = SectionOf(lines_[i].raw)) {
      // The next header ends the search, even if it repeats the same name.
      if (found) break;
      inSection = SameName(*name, section);
      if (inSection) {
        found = true;
        insertAt = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    auto kv = KeyOf(lines_[i].raw);
    if (kv && SameName(kv->key, key)) {
      lines_[i].raw = entry;
      return true;
    }
    // Blank lines do not move the insertion point. With "[A]", "x=1", "", "[B]", a new key goes in
    // at index 2, before the blank line that separates the sections.
    if (!Trim(lines_[i].raw).empty()) insertAt = i + 1;
  }
  if (found) {
    lines_.insert(lines_.begin() + long(insertAt), Line{entry});
    return true;
  }
  // Appended piece by piece: gcc 12 at -O3 reports a literal + string as a
  // possible overlap (a false -Wrestrict).
  std::string header(1, '[');
  header += Trim(section);
  header += ']';
  header += newLineEnd_;
  lines_.push_back({std::move(header)});
  lines_.push_back({entry});
  return true;
}

void ProfileText::Remove(std::string_view section, std::string_view key) {
  bool inSection = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    if (auto name = SectionOf(line.raw)) {
      inSection = SameName(*name, section);
    } else if (inSection) {
      auto kv = KeyOf(line.raw);
      // Dropping every duplicate matters: if one stayed, Find would return its value after the
      // deletion.
      if (kv && SameName(kv->key, key)) continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
}

std::string ProfileText::Text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.raw;
    // Each line gets a '\n', so a text read without a final one gains it here.
    out += '\n';
  }
  return out;
}

int ProfileInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // The cap is one above INT_MAX so that "-2147483648" keeps its exact value once negated; a
    // positive value at the cap is lowered to INT_MAX below.
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;  // saturate, no overflow
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return int(value);
}

}  // namespace lumi
