/*
 * Turns numeric address text into socket addresses and back, and tells which network interface
 * holds such an address. ParseAddress splits off the port, then tries the host as IPv4 and after
 * that as IPv6; InterfaceFor builds on it and compares the result with the system's interface
 * list. No state is kept between calls.
 */
#include "lxdrv/Net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace lxdrv {

namespace {

// The digit check comes first because strtoul would also take leading spaces and a sign. Five
// digits at most keep the value small enough for the range test: "65535" passes, "65536" and "0"
// do not. The port is left as it was on failure.
bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

}  // namespace

// The result counts only when this returns true: out may already be cleared on failure, while len
// is set on success alone.
bool ParseAddress(const std::string& text, uint16_t defaultPort, sockaddr_storage& out,
                  socklen_t& len) {
  std::string host = text;
  uint16_t port = defaultPort;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:650" the bracket closes at 4, so the host is the 3 characters "::1" and the rest
    // ":650". An empty rest keeps the default port; anything else must be a colon and a valid
    // port.
    host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) return false;
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    // Without brackets the last colon starts the port, so an IPv6 address needs its brackets even
    // when no port is given.
    host = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), port)) return false;
  }
  // Clears the fields not set below as well, such as the IPv6 flow label and scope.
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::string AddressText(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    // Appended, not a literal + string: gcc 12 at -O3 warns about that one.
    std::string text(1, '[');
    text += buf;
    text += "]:";
    text += std::to_string(ntohs(a->sin6_port));
    return text;
  }
  return "?";
}

bool IsLoopback(const sockaddr* addr) {
  if (addr->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127;
  if (addr->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

int InterfaceFor(const std::string& address) {
  sockaddr_storage want{};
  socklen_t len = 0;
  // The port plays no part in the search; 1 only fills the default.
  if (!ParseAddress(address, 1, want, len)) return -1;
  if (want.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&want);
    if (a->sin_addr.s_addr == htonl(INADDR_ANY)) return 0;
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) return -1;
  } else if (want.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&want);
    if (IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr)) return 0;
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return -1;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int found = -1;
  for (ifaddrs* i = list; i && found < 0; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != want.ss_family) continue;
    bool same = false;
    if (want.ss_family == AF_INET)
      same = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
             reinterpret_cast<sockaddr_in*>(&want)->sin_addr.s_addr;
    else
      same = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                         &reinterpret_cast<sockaddr_in6*>(&want)->sin6_addr, 16) == 0;
    if (same && !(i->ifa_flags & IFF_LOOPBACK)) found = int(if_nametoindex(i->ifa_name));
  }
  freeifaddrs(list);
  return found;
}

}  // namespace lxdrv
