#include "receive/ReceiveDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "inbox/InboxFs.h"

namespace lumi {

namespace {

UniqueFd Dup(const UniqueFd& fd) {
  return UniqueFd(fd ? fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

}  // namespace

bool ReceiveDirectory::Open(const std::string& inboxDir, std::string* why) {
  Close();
  inbox_ = OpenTrustedDirectory(inboxDir, true, geteuid(), why);
  if (!inbox_) return false;
  current_ = Dup(inbox_);
  return static_cast<bool>(current_);
}

void ReceiveDirectory::Close() {
  current_.reset();
  inbox_.reset();
  levels_.clear();
}

UniqueFd ReceiveDirectory::Duplicate() const {
  return Dup(current_);
}

UniqueFd ReceiveDirectory::OpenAt(int dirFd, const char* name) {
  ++opens_;
  return UniqueFd(openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool ReceiveDirectory::Enter(const std::string& name) {
  if (!current_ || MakeSubdirectory(current_.get(), name) != 0) return false;
  UniqueFd next = OpenAt(current_.get(), name.c_str());
  struct stat st;
  // A level someone else can write could have its contents moved out from
  // under the connection; such a directory, made by hand, is not entered.
  if (!next || fstat(next.get(), &st) != 0 || !IsPrivateDirectory(st)) return false;
  levels_.push_back(Level{name, st.st_dev, st.st_ino});
  current_ = std::move(next);
  return true;
}

bool ReceiveDirectory::Leave() {
  if (levels_.empty()) return false;
  levels_.pop_back();
  if (levels_.empty()) {
    current_ = Dup(inbox_);
    return true;
  }
  // The parent entry leads back up unless the levels were moved meanwhile;
  // then the names are followed down from the inbox again.
  struct stat st;
  UniqueFd up = current_ ? OpenAt(current_.get(), "..") : UniqueFd();
  if (up && fstat(up.get(), &st) == 0 && st.st_dev == levels_.back().dev &&
      st.st_ino == levels_.back().ino) {
    current_ = std::move(up);
    return true;
  }
  Reopen();
  return true;
}

void ReceiveDirectory::ToInbox() {
  levels_.clear();
  current_ = Dup(inbox_);
}

bool ReceiveDirectory::Reopen() {
  current_ = Dup(inbox_);
  std::vector<Level> expected = levels_;
  levels_.clear();
  for (const Level& level : expected) {
    UniqueFd next = current_ ? OpenAt(current_.get(), level.name.c_str()) : UniqueFd();
    struct stat st;
    if (!next || fstat(next.get(), &st) != 0 || st.st_dev != level.dev || st.st_ino != level.ino) {
      // The level is gone: objects cannot be stored until the peer goes
      // back up to a level that is still there or to the root.
      current_.reset();
      levels_ = std::move(expected);
      return false;
    }
    levels_.push_back(level);
    current_ = std::move(next);
  }
  return true;
}

}  // namespace lumi
