#pragma once
// TCP addresses as the settings give them: "a.b.c.d:port", "[v6]:port", or
// an address alone for the default port. Numbers only: resolving a host name
// could block.
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace lxdrv {

bool ParseAddress(const std::string& text, uint16_t defaultPort, sockaddr_storage& out,
                  socklen_t& len);
// "a.b.c.d:port" or "[v6]:port".
std::string AddressText(const sockaddr* addr);
// An address of this machine's loopback (127.0.0.0/8, ::1, or ::ffff:127.x).
bool IsLoopback(const sockaddr* addr);

}  // namespace lxdrv

namespace lxdrv {

// The index of the interface that holds a numeric address as the settings give
// it: 0 for a wildcard address (all interfaces), -1 for a loopback address or
// one no interface holds.
int InterfaceFor(const std::string& address);

}  // namespace lxdrv
