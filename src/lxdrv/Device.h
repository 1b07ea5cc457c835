#pragma once
// The opened device: one receiving side and one sending side, each reached
// through the request block of its own engine. The side a block belongs to is
// written into the block's reserved field when that side is opened.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DriverSettings.h"
#include "Link.h"
#include "Room.h"

namespace lxdrv {

class Device {
 public:
  explicit Device(DriverSettings settings);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Ok() const { return epollFd_ >= 0 && eventFd_ >= 0; }
  // 1 when the request was carried out (its outcome in the block), else 0.
  int Request(uint32_t code, uint8_t* block, uint32_t size);
  int WakeFd() const { return epollFd_; }
  bool SendPending() const;

 private:
  enum class Role { Receiving, Sending };
  struct Side {
    explicit Side(Role r) : role(r) {}
    Role role;
    bool open = false;
    std::unique_ptr<Link> link;
    // Receiving side.
    int listenFd = -1;
    std::string listenName;  // local medium: the socket's name in the room
    unsigned long listenIno = 0;
    bool incoming = false;  // a new link not reported yet
    // Sending side.
    int markFd = -1;  // local medium: the link mark's file
    bool marked = false;
    size_t nextPeer = 0;  // TCP: the next entry of Peers to try
  };
  class Block;

  uint32_t OpenReceiving(Side& s);
  uint32_t OpenSending(Side& s);
  uint32_t Poll(Side& s, Block& b);
  uint32_t PollReceiving(Side& s, Block& b);
  uint32_t PollSending(Side& s, Block& b);
  uint32_t Connect(Side& s);
  uint32_t ConnectLocal(Side& s);
  uint32_t ConnectTcp(Side& s, size_t from);
  uint32_t Send(Side& s, Block& b);
  void Receive(Side& s, Block& b);
  void Disconnect(Side& s);
  void Close(Side& s);
  void Accept(Side& s);
  bool ListenerLost(const Side& s) const;
  void PutLinkInfo(const Side& s, Block& b) const;
  void DropLink(Side& s);
  void Unmark(Side& s);
  DevInfo OwnInfo() const;
  uint32_t LinkSpeed() const;
  void UpdateWake();
  void Forget(int fd);

  DriverSettings settings_;
  Room room_;
  unsigned serial_;
  Side receiving_{Role::Receiving};
  Side sending_{Role::Sending};
  int epollFd_ = -1;
  int eventFd_ = -1;
  bool eventSet_ = false;
  std::map<int, uint32_t> watched_;  // descriptor -> epoll events
};

}  // namespace lxdrv
