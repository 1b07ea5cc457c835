#pragma once
// The directory that received objects go to during one connection: the
// inbox, resolved once when the peer connects, and the levels the peer
// entered below it. The current level stays open, so entering, leaving and
// storing cost the same at any depth; a level is left through its parent
// entry, checked against the directory that was entered there.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inbox/UniqueFd.h"

namespace lumi {

class ReceiveDirectory {
 public:
  // Resolves and holds the inbox (making missing levels); false when it is
  // refused or cannot be reached.
  // why, when given, says what refused it.
  bool Open(const std::string& inboxDir, std::string* why = nullptr);
  void Close();
  bool IsOpen() const { return static_cast<bool>(inbox_); }

  // The current directory, or -1 (not open, or its level could not be
  // reached again).
  int Fd() const { return current_ ? current_.get() : -1; }
  // A descriptor of its own on the current directory, for a received item.
  UniqueFd Duplicate() const;
  size_t Depth() const { return levels_.size(); }

  // Makes (if needed) and enters `name` below the current directory; false
  // with nothing changed when that fails or when the directory there is one
  // that another user owns or can write.
  bool Enter(const std::string& name);
  // One level up; false at the inbox.
  bool Leave();
  // Back to the inbox.
  void ToInbox();

  // Directories opened since Open, for the tests that check the cost of a
  // request does not grow with its depth.
  uint64_t Opens() const { return opens_; }

 private:
  struct Level {
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  UniqueFd OpenAt(int dirFd, const char* name);
  bool Reopen();

  UniqueFd inbox_;
  UniqueFd current_;
  std::vector<Level> levels_;
  uint64_t opens_ = 0;
};

}  // namespace lumi
