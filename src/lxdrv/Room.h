#pragma once
// The local medium's room: a directory of the user's own, shared by the
// programs that are "in range" of each other. Each open receiving side is a
// socket in it, with its device info published beside it; a lock held on the
// file "link.lock" marks that a link is up.
#include <string>
#include <vector>

#include "lxdrv/Link.h"

namespace lxdrv {

class Room {
 public:
  explicit Room(std::string dir) : dir_(std::move(dir)) {}
  const std::string& Dir() const { return dir_; }

  // Creates a missing room with mode 0700; false when the room is not a
  // directory of this user that no one else can write.
  bool Prepare() const;
  // A listening socket at Dir()/name, or -1; the socket file is mode 0600.
  int Listen(const std::string& name) const;
  // The receiving sides' socket names, sorted, without the one named self.
  std::vector<std::string> Receivers(const std::string& self) const;
  // Connects without waiting: the socket, or -1. A socket left by a program
  // that died is removed.
  int Connect(const std::string& name) const;
  // Opens the link mark's file; -1 on failure.
  int OpenMark() const;

  // The device info of the receiving side whose socket is named name, kept
  // in a file of its own, so that a connecting side knows its peer without
  // waiting for that peer's program to answer. Published() is empty info
  // when there is none, or what is there is not a well-formed info file of
  // this user.
  bool Publish(const std::string& name, const DevInfo& info) const;
  DevInfo Published(const std::string& name) const;
  void Unpublish(const std::string& name) const;

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Names of receiving sides' sockets: "rx-<pid>-<serial>.sock"; their device
// info is in "dev-<pid>-<serial>.info". The name is a local peer's address in
// the peer list, as lxdrv_abi.h gives it.
std::string ReceiverName(long pid, unsigned serial);

}  // namespace lxdrv
