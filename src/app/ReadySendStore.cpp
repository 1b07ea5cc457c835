/*
 * Passes reads, writes and removals of ready list entries straight to the ProfileFile, under one
 * fixed section. Keys takes another path: it loads the file's text and parses it line by line,
 * tracking whether the current line lies in that section. The ProfileFile is held by reference and
 * must outlive the store.
 */
#include "app/ReadySendStore.h"

#include <strings.h>

#include "platform/Files.h"

namespace lumi {

std::string ReadySendStore::Read(const std::string& key) {
  return profile_.GetString(kSection, key, "");
}

void ReadySendStore::Write(const std::string& key, const std::string& value) {
  profile_.WriteString(kSection, key, value);
}

void ReadySendStore::Remove(const std::string& key) {
  profile_.DeleteKey(kSection, key);
}

std::vector<std::string> ReadySendStore::Keys() {
  // The settings file offers no listing, so the section's key lines are read
  // here; only their names are used, and each is then removed through the
  // settings file itself.
  std::vector<std::string> keys;
  std::optional<std::string> text = files::ReadAll(profile_.Path());
  if (!text) return keys;
  bool inSection = false;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then lands past it and the
    // loop ends.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (line[first] == '[') {
      size_t close = line.find(']', first);
      std::string name =
          close == std::string::npos ? "" : line.substr(first + 1, close - first - 1);
      // A header without ']' gives an empty name, which does not match, so the lines under it are
      // skipped.
      inSection = strcasecmp(name.c_str(), kSection) == 0;
      continue;
    }
    if (!inSection || line[first] == ';') continue;
    size_t eq = line.find('=', first);
    if (eq == std::string::npos) continue;
    // From "  Name = x" this takes "Name ", which the loop below trims to "Name".
    std::string key = line.substr(first, eq - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

}  // namespace lumi
