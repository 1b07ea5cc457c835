#pragma once
// Whether the Lumisend a controller talks to is still there. A controller
// that waits for an event only that Lumisend sets would otherwise wait out
// its whole time-out after it ended: its window socket closes when the
// process ends, and the process itself can be watched too.
#include <sys/types.h>

namespace lumi {

class WindowClient;

class LumisendWatch {
 public:
  // Watches the process at the other end of the client's connection, which
  // must outlive the watch.
  explicit LumisendWatch(const WindowClient& client);
  ~LumisendWatch();
  LumisendWatch(const LumisendWatch&) = delete;
  LumisendWatch& operator=(const LumisendWatch&) = delete;

  // True once the connection was closed by the other side or the process
  // ended; looks without waiting.
  bool Ended() const;
  pid_t Pid() const { return pid_; }

 private:
  int socketFd_;
  pid_t pid_;
  int pidFd_ = -1;  // -1 where the system cannot watch a process
};

}  // namespace lumi
