#include "lxdrv/Room.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Paths.h"

namespace lxdrv {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero. A longer one is refused, as a shortened path
  // would name a different file.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool OwnSocket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

// "rx-<pid>-<serial>.sock" -> "dev-<pid>-<serial>.info"
std::string InfoName(const std::string& socketName) {
  // "rx-12-0.sock" loses its last 5 characters and first 3, leaving "12-0" and so "dev-12-0.info".
  // The min calls keep substr in range for short names.
  std::string core =
      socketName.substr(0, socketName.size() - std::min<size_t>(5, socketName.size()));
  return "dev-" + core.substr(std::min<size_t>(3, core.size())) + ".info";
}

// An info file: the length byte, then kDevInfoMax bytes.
constexpr size_t kInfoFileSize = 1 + kDevInfoMax;

}  // namespace

std::string ReceiverName(long pid, unsigned serial) {
  return "rx-" + std::to_string(pid) + "-" + std::to_string(serial) + ".sock";
}

bool Room::Prepare() const {
  if (dir_.empty() || dir_[0] != '/') return false;
  struct stat st;
  if (lstat(dir_.c_str(), &st) != 0) {
    if (errno != ENOENT || !lumi::paths::EnsureDir(dir_, 0700)) return false;
    // A directory just made goes through the same checks as one found.
    if (lstat(dir_.c_str(), &st) != 0) return false;
  }
  // Write permission for group or others refuses the room: 0755 passes, 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

int Room::Listen(const std::string& name) const {
  sockaddr_un addr;
  std::string path = PathOf(name);
  if (!FillAddress(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  // The room's own mode keeps others out until the socket's is narrowed; the
  // umask is not changed for this, as it is shared by every thread. The
  // backlog is deep, as TCP's is: peers that knock while the link is taken
  // are all turned away at the next look.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> Room::Receivers(const std::string& self) const {
  std::vector<std::string> out;
  DIR* d = opendir(dir_.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The least size, 8, is the prefix plus the suffix, so the two cannot overlap. Info files and
    // the link mark fail the prefix test.
    if (n.rfind("rx-", 0) != 0 || n.size() < 8 || n.substr(n.size() - 5) != ".sock") continue;
    if (n != self) out.push_back(n);
  }
  closedir(d);
  // readdir promises no order. This one is textual: "rx-10-0.sock" comes before "rx-9-0.sock".
  std::sort(out.begin(), out.end());
  return out;
}

int Room::Connect(const std::string& name) const {
  std::string path = PathOf(name);
  sockaddr_un addr;
  if (!OwnSocket(path) || !FillAddress(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // Saved first, as close may change errno.
  int err = errno;
  close(fd);
  // Other errors leave the files alone: a live listener with a full queue gives EAGAIN on Linux.
  if (err == ECONNREFUSED) {  // no one listens there any more
    unlink(path.c_str());
    Unpublish(name);
  }
  return -1;
}

// This only opens the file; the caller takes the lock. The file must stay in place, since locks on
// two different inodes would not exclude each other.
int Room::OpenMark() const {
  return open(PathOf("link.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool Room::Publish(const std::string& name, const DevInfo& info) const {
  // Written whole under a temporary name and then renamed, so that a reader
  // never meets half a file.
  const std::string path = PathOf(InfoName(name));
  const std::string temp = path + ".new";
  // A leftover temporary file would make O_EXCL fail.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  uint8_t bytes[kInfoFileSize] = {};
  bytes[0] = std::min<uint8_t>(info.len, kDevInfoMax);
  std::memcpy(bytes + 1, info.bytes, kDevInfoMax);
  bool ok = write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
  // close stands before ok so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

DevInfo Room::Published(const std::string& name) const {
  DevInfo info;
  // O_NONBLOCK keeps the open from waiting if the name belongs to a FIFO.
  int fd = open(PathOf(InfoName(name)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return info;
  struct stat st;
  // The extra byte exposes a file that is too long: the read then returns more than kInfoFileSize
  // and the info stays empty.
  uint8_t bytes[kInfoFileSize + 1];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      read(fd, bytes, sizeof bytes) == ssize_t(kInfoFileSize) && bytes[0] <= kDevInfoMax) {
    info.len = bytes[0];
    std::memcpy(info.bytes, bytes + 1, info.len);
  }
  close(fd);
  return info;
}

void Room::Unpublish(const std::string& name) const {
  unlink(PathOf(InfoName(name)).c_str());
}

}  // namespace lxdrv
