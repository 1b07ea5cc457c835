#include "send/SendDirectory.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumi {

int SendDirectory::At(const std::string& dir) {
  if (dir.empty()) return -1;
  if (dir == path_) return fd_;
  Close();
  path_ = dir;
  // O_PATH: only names are looked up in it, so it needs no read permission
  // beyond what walking the path by name would.
  fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_;
}

void SendDirectory::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

EntryPlace PlaceOf(SendDirectory* dirs, const std::string& dir, const std::string& name) {
  const int fd = dirs ? dirs->At(dir) : -1;
  if (fd >= 0) return {fd, name};
  return {AT_FDCWD, dir + name};
}

}  // namespace lumi
