#include "tools/remote/LumisendWatch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "control/WindowClient.h"

namespace lumi {

LumisendWatch::LumisendWatch(const WindowClient& client)
    : socketFd_(client.Fd()), pid_(client.PeerPid()) {
#ifdef SYS_pidfd_open
  if (pid_ > 0) pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
#endif
}

LumisendWatch::~LumisendWatch() {
  if (pidFd_ >= 0) close(pidFd_);
}

bool LumisendWatch::Ended() const {
  pollfd p[2] = {{socketFd_, POLLRDHUP, 0}, {pidFd_, POLLIN, 0}};
  if (poll(p, 2, 0) <= 0) return false;
  // Lumisend writes only answers, and every answer has been read: the
  // socket turns readable only when it ends. A closed descriptor (POLLNVAL)
  // counts as ended as well.
  return (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL | POLLIN)) != 0 ||
         (p[1].revents & POLLIN) != 0;
}

}  // namespace lumi
