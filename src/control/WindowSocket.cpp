/*
 * Names the main window's socket, prepares the directory it lives in, and supplies the checks and
 * writes used on a connection. A socket path is split by SocketDirOf for PrepareSocketDir to
 * check, and turned into an address by FillSocketAddress. Nothing is kept between calls, and
 * descriptors stay the caller's to close.
 */
#include "control/WindowSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"

namespace lumi {

namespace {

// Waits until fd is ready for the events, at most timeoutMs.
bool WaitFd(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, timeoutMs);
    // Also reached on an error or hang-up, which poll reports unasked; the caller's next send then
    // returns the actual error.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string WindowSocketDir() {
  return paths::AppRuntimeDir();
}

std::string WindowSocketPath() {
  return WindowSocketDir() + "/" + kWindowSocketName;
}

bool PrepareSocketDir(const std::string& dir, std::string* why) {
  // Missing levels above it are made private too; the checks below apply to
  // the directory itself, whoever made it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST && !paths::EnsureDir(dir, 0700)) {
    if (why) *why = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat looks at the name itself, so a link to a directory fails S_ISDIR below, where stat would
  // have followed it.
  if (lstat(dir.c_str(), &st) != 0) {
    if (why) *why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (why) *why = dir + " belongs to another user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = dir + " can be written by other users";
    return false;
  }
  return true;
}

std::string SocketDirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/name" the part before the slash is empty, so the root is returned by hand; "/a/b" gives
  // "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FillSocketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte stays free for the zero left by memset: with Linux's 108-byte sun_path, 107 bytes is
  // the longest path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies the user id, not the peer. If it cannot be read in full, the peer counts
  // as another user.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

bool WriteFully(int fd, const uint8_t* data, size_t size, int timeoutMs) {
  while (size > 0) {
    // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(fd, POLLOUT, timeoutMs))
      continue;
    // Part of the data may already be out, so a frame sent after this would be read as the rest of
    // the broken one.
    return false;
  }
  return true;
}

}  // namespace lumi
