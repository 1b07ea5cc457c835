#pragma once
// SendDirectory: the directory the sending engine is in, held open, so that
// each of its entries is reached by its name alone. In a tree hundreds of
// levels deep every file's whole path would otherwise be walked again for
// each look at it (sizing, the type check, the open).
#include <string>

namespace lumi {

class SendDirectory {
 public:
  SendDirectory() = default;
  ~SendDirectory() { Close(); }
  SendDirectory(const SendDirectory&) = delete;
  SendDirectory& operator=(const SendDirectory&) = delete;

  // A descriptor of dir ("" or ending in '/'), opened when dir is not the
  // one held; -1 for "" (names are whole paths then) and when dir cannot be
  // opened, in which case the caller walks dir + name as before. A failed
  // open is remembered for the same dir, which is walked by path meanwhile.
  int At(const std::string& dir);
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Where an entry of dir is looked up: a descriptor (AT_FDCWD when none) and
// the text relative to it.
struct EntryPlace {
  int at;
  std::string name;
};
// The place of name, an entry of dir; with dirs null, the whole path.
EntryPlace PlaceOf(SendDirectory* dirs, const std::string& dir, const std::string& name);

}  // namespace lumi
