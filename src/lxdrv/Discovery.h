#pragma once
// DNS-SD over multicast DNS through the system's responder (the Avahi daemon):
// the TCP receiving side announces itself as an `_obex._tcp` service, the
// sending side browses for such services.
//
// The daemon is reached on a thread of this object's own. Its client library
// waits for the daemon in its set-up calls (for 25 s when the daemon is
// frozen), and a poll of the driver must never wait; so every library call
// runs on that thread, what it finds is kept under a lock, and a descriptor
// turns readable whenever that changed. Closing never waits for the thread
// either: it is told to end and finishes on its own, holding what it uses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lxdrv {

// A service found on the network, resolved to an IPv4 address.
struct FoundService {
  std::string name;              // the instance name, shown as the peer's nickname
  std::string address;           // "a.b.c.d:port"
  bool lumisend = false;         // its TXT record marks a Lumisend
  std::string fingerprint = {};  // the key its TXT record announces (lower case), if any
  bool local = false;            // announced by a program on this machine
};

struct DiscoveryOptions {
  // Announcing: the instance name wanted, the port, and the interface index
  // (0: all interfaces). No name: nothing is announced.
  std::string announceName;
  uint16_t port = 0;
  int interfaceIndex = 0;
  bool browse = false;
  std::string fingerprint;  // announced beside the version, when not empty
};

class Discovery {
 public:
  // Starts the thread; nullptr only when no thread can be had.
  static std::unique_ptr<Discovery> Start(const DiscoveryOptions& options);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Readable while news waits; Take() drains it.
  int Fd() const;
  void Take();
  // In the order found; never this object's own announcement.
  std::vector<FoundService> Services() const;
  // The name the service is announced under now (the wanted one, or the
  // daemon's alternative after a name conflict); empty while not announced.
  std::string AnnouncedName() const;

  struct Shared;

 private:
  explicit Discovery(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace lxdrv
