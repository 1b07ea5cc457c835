#pragma once
// The settings file: a plain INI file that users and scripts can read and
// edit. Every call reads the file afresh, so two objects on one path (the
// settings and the ReadySend list) always see each other's writes. A write
// goes to a temporary file beside it that is then renamed over the old one,
// so a crash leaves either the old file or the new one, never a mix.
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProfileText.h"

namespace lumi {

class ProfileFile {
 public:
  explicit ProfileFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // A missing, unreadable or malformed file (or a directory at the path)
  // reads as empty: every key gives its default.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  // The default when the key is missing or its value is empty.
  int GetInt(std::string_view section, std::string_view key, int def) const;

  // The key names of a section, in file order.
  std::vector<std::string> Keys(std::string_view section) const;

  // False when the file could not be written (or the name or value cannot be
  // stored, see ProfileText::CanStore); the old file then stays as it was.
  // A file that exists but cannot be read is never overwritten.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, int value);
  bool DeleteKey(std::string_view section, std::string_view key);

 private:
  enum class Load { Ok, Missing, Unreadable };
  Load Read(ProfileText& text) const;
  bool Replace(const std::string& contents);
  std::string path_;
};

}  // namespace lumi
