#pragma once
// The sockets the Bluetooth daemon hands over, as the transport keeps track
// of them.
#include <sys/types.h>

#include <memory>

#include "lxdrv/Link.h"

namespace lxdrv {

// A socket as handed over, so that a later RequestDisconnection reaches it
// only if the descriptor still is that socket (its number may have been
// closed and given out again meanwhile).
struct Handed {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

Handed Remember(int fd);
bool StillSame(const Handed& h);
// Ends both directions of the socket if the descriptor still is it; the link
// over it then sees its peer gone.
void ShutIfSame(const Handed& h);

// A link whose peer is gone already: the engine hears link down through it at
// every poll until it disconnects.
std::unique_ptr<Link> DeadLink();

// Descriptors from the bus are blocking; the links expect them not to be.
void PrepareHanded(int fd);

}  // namespace lxdrv
