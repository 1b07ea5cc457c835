#pragma once
// The opened device: one receiving side and one sending side, each reached
// through the request block of its own engine. The side a block belongs to is
// written into the block's reserved field when that side is opened. The
// device keeps the block contract and the wake-up set; reaching peers is the
// business of its transports (Transport.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lxdrv/DriverSettings.h"
#include "lxdrv/Link.h"
#include "lxdrv/Transport.h"
#include "lxdrv/WakeUp.h"

namespace lxdrv {

// A transport as a device holds it, under the name the setting gives it.
struct NamedTransport {
  std::string name;
  std::unique_ptr<Transport> transport;
};

class Device {
 public:
  // With the transports the setting Transport names (none when one of them
  // is unknown, so that a typing error shows at once).
  explicit Device(DriverSettings settings);
  // With these transports, in this order (the driver's tests make their own).
  Device(DriverSettings settings, std::vector<NamedTransport> transports);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Ok() const { return wake_.Ok(); }
  // 1 when the request was carried out (its outcome in the block), else 0.
  int Request(uint32_t code, uint8_t* block, uint32_t size);
  // The wake-up descriptor, readable while the driver holds news or one of
  // its descriptors has some; up to date as of this call (see UpdateWake).
  int WakeFd();
  bool SendPending() const;
  // The peers the transports know now, as the module's interface lists them.
  std::string PeerList();
  // Why the last side that failed to open did: the transport's name and its
  // own account (an address, a path, a system error), or the setting that
  // made the device unusable; empty when no open failed.
  const std::string& Problem() const { return problem_; }
  // The module's query and trust calls (lxdrv_abi.h).
  std::string Query(const std::string& what) const;
  bool Trust(const std::string& what);

 private:
  // With the transports the setting names, made knowing this identity.
  Device(DriverSettings settings, std::shared_ptr<IdentitySource> identity);

  enum class Role { Receiving, Sending };
  enum class Phase {
    Closed,  // not opened, or closed
    Open,    // opened, with or without a link
    // The sending side without a link: no peer took the connection being
    // made. The next poll dials again, as a connect that found no peer is
    // tried once per step.
    Redial,
  };
  // What the engine has heard of the side's link. The receiving side's link
  // is news (INCOMING) once, when it is up; the sending side reports its link
  // as up at every poll, and a link up before any poll has reported it is
  // held for the wake-up descriptor.
  enum class News {
    None,  // no link, or one not up yet, or not reported yet (sending side)
    Due,   // receiving side: up and not reported yet
    Told,  // a poll has reported the link as up
  };
  // A transport's part in a side.
  enum class Member {
    Out,      // did not open: left out, or the side is closed
    In,       // opened
    Waiting,  // did not open, but waits for its service and serves the side once it appears
  };
  struct Side {
    explicit Side(Role r) : role(r) {}
    bool IsOpen() const { return phase != Phase::Closed; }
    Role role;
    Phase phase = Phase::Closed;
    std::unique_ptr<Link> link;
    size_t via = 0;  // the index of the transport that made the link
    News news = News::None;
    bool dataReported = false;    // the last poll reported data not received since
    std::vector<Member> members;  // one per transport
    // Receiving side: a peer that knocked while the link's own peer kept
    // below the floor, taken as the next link once that one has ended.
    std::unique_ptr<Link> next;
    size_t nextVia = 0;
  };
  class Block;

  uint32_t Open(Side& s);
  uint32_t Poll(Side& s, Block& b);
  uint32_t PollReceiving(Side& s, Block& b);
  uint32_t PollSending(Side& s, Block& b);
  uint32_t Connect(Side& s);
  uint32_t ConnectFrom(Side& s, size_t first);
  uint32_t Send(Side& s, Block& b);
  void Receive(Side& s, Block& b);
  void Disconnect(Side& s);
  void Close(Side& s);
  void Accept(Side& s);
  bool ReceivingTaken();
  // True when a peer knocked while the link's own peer keeps below the
  // floor: that one is then kept as the next link, and the link is to end.
  bool RefuseOthers(Side& s);
  bool Stalled(Link& l) const;
  long long MaxGapMs() const;
  void PutLinkInfo(const Side& s, Block& b) const;
  void DropLink(Side& s);
  void LinkEnded(Side& s);
  void UpdateWake();
  void ArmDeadline();
  void SignalHeld();
  void Forget(int fd);

  DriverSettings settings_;
  std::shared_ptr<IdentitySource> identity_;
  WakeUp wake_;
  bool held_ = false;  // news held, to be signalled at the next WakeFd
  long long nextListenerLook_ = 0;
  WakeSet want_;  // what the wake-up set should hold, rebuilt at every request
  std::vector<std::unique_ptr<Transport>> transports_;
  std::vector<std::string> names_;  // the transports' names, as listed
  std::vector<bool> told_;          // a transport left out was reported once
  std::string problem_;             // see Problem()
  Side receiving_{Role::Receiving};
  Side sending_{Role::Sending};
};

}  // namespace lxdrv
