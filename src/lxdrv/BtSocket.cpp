/*
 * Tells a handed-over socket by device and inode besides its descriptor number, and prepares
 * sockets for the links that run over them.
 */
#include "lxdrv/BtSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lxdrv {

Handed Remember(int fd) {
  Handed h;
  struct stat st {};
  // If fstat fails, fd stays -1 and StillSame answers false.
  if (fstat(fd, &st) == 0) {
    h.fd = fd;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
  }
  return h;
}

bool StillSame(const Handed& h) {
  struct stat st {};
  return h.fd >= 0 && fstat(h.fd, &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino;
}

void ShutIfSame(const Handed& h) {
  // Shutdown leaves the descriptor open; closing it remains its owner's task.
  if (StillSame(h)) shutdown(h.fd, SHUT_RDWR);
}

std::unique_ptr<Link> DeadLink() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  // With its other end closed, sv[0] reads as end of stream.
  close(sv[1]);
  return std::make_unique<Link>(sv[0], Link::State::Up);
}

void PrepareHanded(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace lxdrv
