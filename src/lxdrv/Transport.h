#pragma once
// A transport is one way of reaching peers (the local medium between programs
// on this machine, OBEX over TCP, ...). The device (Device.cpp) keeps the
// request-block contract, the two sides and the wake-up set; everything that
// depends on the medium sits behind this interface, one transport per file,
// registered by name (RegisterTransport at the file's end). The setting
// `Transport` lists the ones a device uses.
//
// The device asks, and the transport answers without ever blocking:
//  - Receiving side: Listen() when the side opens, StopListening() when it
//    closes, ListenerLost() at every poll (true makes the engine open again),
//    and Accept() while the side has no link: a new link or nullptr. A link
//    from Accept() that is already Up has its peer's device info set; one in
//    Hello state reports itself up once the peer's hello came.
//  - Sending side: OpenSending()/CloseSending(), Connect() to start a link to
//    the first peer, ConnectNext() when that link failed before it was up (a
//    transport with further peers to try makes the next link; the default
//    leaves the failed link to be reported down like any other), and
//    LinkEnded() once the sending link is down or dropped (the medium is free
//    again; called more than once per link, so it must be idempotent).
//  - Both: OwnInfo() is the device info peers see, LinkSpeed() the speed the
//    engines are told with every link this transport made.
//  - Wake-up set: WakeFds() adds the transport's own descriptors (the listener
//    while the receiving side has no link, and anything else it waits on, such
//    as a bus connection or a helper thread's pipe); the device adds the links'
//    sockets itself. Process() runs at every request before the sides are
//    served, to read those descriptors; HasNews() is true while the transport
//    holds something no descriptor will signal again. A descriptor that was
//    in the wake-up set is closed with CloseWatched(), so that the set never
//    holds a stale number that the system hands out again.
//
// Links that arrive as ready descriptors from elsewhere (another process hands
// over a connected socket) fit the same contract: the transport takes them in
// Process(), keeps them for Accept(), reports HasNews() meanwhile, and makes
// each with ReadyLink().
//
// Statuses are the link statuses of lxdrv_abi.h. A device holds its transports
// in a list: the receiving side listens on all of them, the sending side tries
// them in order; one link per side at a time, whichever transport made it.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lxdrv/DriverSettings.h"
#include "lxdrv/Link.h"
#include "lxdrv/WakeUp.h"
#include "lxdrv/abi/lxdrv_abi.h"

namespace lxdrv {

// One peer as the program lists it.
struct PeerEntry {
  std::string name;       // what the setting Peer names it by
  std::string transport;  // "local", "tcp", "bluetooth"
  std::string address;
  std::string source;  // "discovered", "peers", "paired"
  // A network peer: the key it announces or is known by, and what the user
  // knows of it ("known", "new", or "changed": a known nickname with
  // another key), with the code of a first contact.
  std::string fingerprint = {};
  std::string trust = {};
  std::string code = {};
};

class IdentitySource;
class KnownPeers;

class Transport {
 public:
  explicit Transport(const DriverSettings& settings)
      : settings_(settings), chosen_(settings.peer) {}
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Receiving side.
  virtual uint32_t Listen() = 0;
  virtual void StopListening() = 0;
  virtual bool ListenerLost() const = 0;
  virtual std::unique_ptr<Link> Accept() = 0;

  // Sending side.
  virtual uint32_t OpenSending() = 0;
  virtual void CloseSending() {}
  // LXDRV_ST_CONNECTING with link set, or the status to report.
  virtual uint32_t Connect(std::unique_ptr<Link>& link) = 0;
  // true: link was replaced by one to the next peer, or reset when none is
  // left. false: the failed link stays.
  virtual bool ConnectNext(std::unique_ptr<Link>& /*link*/) { return false; }
  // A link in Connecting state: 1 once it is made (the transport may put
  // another link in its place), 0 while it goes on, -1 when it failed.
  virtual int PollConnect(std::unique_ptr<Link>& link) { return link->PollConnect(); }
  virtual void LinkEnded() {}

  // Why the last open failed, in a few words for standard error; empty when
  // the status says it all.
  virtual std::string Problem() const { return {}; }
  // After a failed open: the transport waits for its service and serves the
  // side by itself once that appears, so a device with others keeps it.
  virtual bool Waiting() const { return false; }
  // The peers this transport knows now (Peers entries, services found, ...),
  // for the program to list; appended to `out`.
  virtual void ListPeers(std::vector<PeerEntry>& /*out*/) {}
  // The peer the next connect is to reach (the setting Peer, as it is now).
  void ChoosePeer(const std::string& name) { chosen_ = name; }

  virtual DevInfo OwnInfo() const;
  virtual uint32_t LinkSpeed() const { return settings_.linkSpeed; }

  // What the program is told of a link this transport made, "key TAB value"
  // lines (see lxdrv_abi.h); none: a peer of this machine or one the user
  // paired, taken as such.
  virtual std::string LinkInfo(const Link& /*link*/, bool /*receiving*/) const { return {}; }
  // The sending link is up: a transport that pins its peers keeps what it
  // learned.
  virtual void LinkUp(const Link& /*link*/) {}
  // The user accepts the receiving link's peer from now on; false when this
  // transport has no way to know it again.
  virtual bool Trust(const Link& /*link*/) { return false; }
  // The user picked the listed peer of this name: known from now on, as it
  // is announced now; false when this transport lists none it can know.
  virtual bool TrustPeer(const std::string& /*name*/) { return false; }

  // receivingIdle: the receiving side is open and has no link.
  virtual void WakeFds(bool receivingIdle, WakeSet& want) const = 0;
  virtual void Process() {}
  virtual bool HasNews() const { return false; }

  // Set by the device: takes a descriptor out of the wake-up set.
  void SetForget(std::function<void(int)> forget) { forget_ = std::move(forget); }

 protected:
  const DriverSettings& settings() const { return settings_; }
  const std::string& chosenPeer() const { return chosen_; }
  // Takes fd out of the wake-up set, closes it and sets it to -1.
  void CloseWatched(int& fd);
  // Takes fd out of the wake-up set; closing it is left to its owner.
  void Unwatch(int fd) {
    if (forget_ && fd >= 0) forget_(fd);
  }

 private:
  DriverSettings settings_;
  std::function<void(int)> forget_;
  std::string chosen_;
};

// Accepts a peer that waits on the listening socket (non-blocking, close on
// exec), else -1. addr, when given, receives the peer's address.
int AcceptWaiting(int listenFd, sockaddr_storage* addr);

// A link over a descriptor that is connected already: up at once, no hello.
std::unique_ptr<Link> ReadyLink(int fd, const DevInfo& peer);
// Device info that carries only a name (a peer's address, say).
DevInfo NamedInfo(const std::string& name);

// What a transport gets when a device makes it: the settings, and a number
// that tells this process's devices apart.
struct TransportSetup {
  const DriverSettings& settings;
  unsigned serial;
  std::shared_ptr<IdentitySource> identity;  // this profile's, loaded when first needed
};
using TransportMaker = std::unique_ptr<Transport> (*)(const TransportSetup&);

// Whether a Peers entry has a transport's form (an address and port, a
// Bluetooth device address, ...). One Peers list serves every transport of a
// device: each takes the entries of its own form, and a transport that takes
// whatever is no other's form asks OtherTransportsEntry.
using PeerForm = bool (*)(const std::string& entry);

// One of these at namespace scope in a transport's file enters it under its
// name (lower case, as the setting gives it after folding), with the form of
// its Peers entries when it takes any.
struct RegisterTransport {
  RegisterTransport(const char* name, TransportMaker make, PeerForm form = nullptr);
};
// True when entry has the form of a registered transport other than `self`.
bool OtherTransportsEntry(const std::string& entry, const std::string& self);
// nullptr for a name nothing registered.
std::unique_ptr<Transport> MakeTransport(const std::string& name, const TransportSetup& setup);
bool TransportKnown(const std::string& name);
// The registered names, comma-separated, for messages.
std::string TransportNames();

}  // namespace lxdrv
