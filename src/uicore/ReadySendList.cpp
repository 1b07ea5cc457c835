/*
 * Keeps the favourites as a vector and converts it to and from numbered keys in a store. Load
 * fills the vector through ParseValue and marks the list as loaded, which Save requires before it
 * writes anything. An entry's position is its key, so after a removal Save rewrites the values and
 * then drops the numbers left over.
 */
#include "uicore/ReadySendList.h"

namespace lumi {

namespace {

// A decimal key at or past the entry count. Other keys are not ours to drop.
bool IsStaleKey(const std::string& key, size_t count) {
  if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return false;
  if (key.size() > 1 && key[0] == '0') return false;  // never a key we write
  // More than 18 digits without a leading zero exceeds any possible count, and stopping there
  // keeps stoull from throwing on overflow. With 3 entries, "3" and "12" are stale while "2"
  // stays.
  return key.size() > 18 || std::stoull(key) >= count;
}

}  // namespace

ReadySendEntry CReadySendList::ParseValue(const std::string& value) {
  ReadySendEntry e;
  size_t comma = value.find(',');
  if (comma == std::string::npos) {
    e.path = value;
    return e;
  }
  e.path = value.substr(0, comma);
  size_t next = value.find(',', comma + 1);
  e.displayName =
      value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  return e;
}

std::string CReadySendList::FormatValue(const ReadySendEntry& entry) {
  if (entry.displayName.empty()) return entry.path;
  return entry.path + "," + entry.displayName;
}

int CReadySendList::Load(IReadyListStore& store) {
  for (size_t i = 0;; ++i) {
    std::string value = store.Read(std::to_string(i));
    if (value.empty()) break;
    entries.push_back(ParseValue(value));
  }
  m_loaded = true;
  return 0;
}

int CReadySendList::Save(IReadyListStore& store) {
  if (!m_loaded) return 0;
  for (size_t i = 0; i < entries.size(); ++i)
    store.Write(std::to_string(i), FormatValue(entries[i]));
  for (const std::string& key : store.Keys()) {
    if (IsStaleKey(key, entries.size())) store.Remove(key);
  }
  return 0;
}

CReadySendList::AddResult CReadySendList::AddFiles(const std::vector<std::string>& paths) {
  AddResult r;
  if (paths.size() == 1) {
    entries.push_back({paths.front(), {}});
    r.added = 1;
    return r;
  }
  for (const std::string& p : paths) {
    entries.push_back({p, {}});
    ++r.added;
    // Checked after adding: with 48 entries and three files, two are added, full is set and the
    // third is left out.
    if (entries.size() >= static_cast<size_t>(kMaxEntries)) {
      r.full = true;
      break;
    }
  }
  return r;
}

int CReadySendList::RemoveSelected(const std::vector<bool>& selected) {
  int k = -1;
  // Walking backwards keeps the indexes still to be visited valid, and k ends as the lowest
  // deleted one.
  for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i) {
    if (static_cast<size_t>(i) < selected.size() && selected[i]) {
      entries.erase(entries.begin() + i);
      k = i;
    }
  }
  if (k < 0) return -1;
  // Deleting only the last of 5 entries gives k = 4 with 4 left, so 3 is returned; deleting all of
  // them gives 0 and then -1.
  if (static_cast<int>(entries.size()) <= k) k = k - 1;
  return k;
}

}  // namespace lumi
