#pragma once
// The ReadySend list: the user's favourite items, kept in section "ReadyList"
// of the settings file as keys "0", "1", ... with the value "path" or
// "path,display name". Qt-free; the dialogs work on it and the application
// turns entries into transfer items when they are sent.
#include <string>
#include <vector>

namespace lumi {

struct ReadySendEntry {
  std::string path;
  std::string displayName;
  // What the list box shows: the name the user gave, else the path.
  const std::string& DisplayText() const { return displayName.empty() ? path : displayName; }
};

// The "ReadyList" section, as the list needs it. The application adapts the
// settings file to it; tests use a map.
class IReadyListStore {
 public:
  virtual ~IReadyListStore() = default;
  // The value of a key, or "" when the key is missing.
  virtual std::string Read(const std::string& key) = 0;
  virtual void Write(const std::string& key, const std::string& value) = 0;
  virtual void Remove(const std::string& key) = 0;
  // Every key of the section, in any order.
  virtual std::vector<std::string> Keys() = 0;
};

class CReadySendList {
 public:
  // Adding through the dialog stops here; a longer stored list still loads.
  static constexpr int kMaxEntries = 50;

  // Reads keys "0", "1", ... until the first missing or empty one.
  int Load(IReadyListStore& store);
  // Rewrites every entry and removes every other numbered key, also those
  // beyond a gap, which a longer list would otherwise bring back. Writes
  // nothing when the list was never loaded, so a start-up that ended early
  // leaves the stored list alone.
  int Save(IReadyListStore& store);

  struct AddResult {
    int added = 0;
    bool full = false;  // message 3046: the list reached its limit
  };
  // The Add button's rule for the files of one file-dialog run: a multiple
  // selection stops (and reports full) when the list reaches its limit; a
  // single selection is taken without that check.
  AddResult AddFiles(const std::vector<std::string>& paths);

  // Removes the entries whose flag is set and returns the index to select
  // afterwards: the entry that moved into the lowest deleted place, or the new
  // last one; -1 when nothing was deleted or nothing is left.
  int RemoveSelected(const std::vector<bool>& selected);

  // Splits a stored value at its first comma; the name ends at the next one.
  static ReadySendEntry ParseValue(const std::string& value);
  static std::string FormatValue(const ReadySendEntry& entry);

  std::vector<ReadySendEntry> entries;
  bool m_loaded = false;
};

}  // namespace lumi
