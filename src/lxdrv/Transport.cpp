#include "lxdrv/Transport.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace lxdrv {

namespace {

struct Entry {
  std::string name;
  TransportMaker make;
  PeerForm form;
};

// A function's static, so that registrations from other files' static
// objects find it made whatever order those run in.
std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

const Entry* Find(const std::string& name) {
  for (const Entry& e : Registry()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

RegisterTransport::RegisterTransport(const char* name, TransportMaker make, PeerForm form) {
  Registry().push_back({name, make, form});
}

bool OtherTransportsEntry(const std::string& entry, const std::string& self) {
  for (const Entry& e : Registry()) {
    if (e.name != self && e.form && e.form(entry)) return true;
  }
  return false;
}

std::unique_ptr<Transport> MakeTransport(const std::string& name, const TransportSetup& setup) {
  const Entry* e = Find(name);
  return e ? e->make(setup) : nullptr;
}

bool TransportKnown(const std::string& name) {
  return Find(name) != nullptr;
}

std::string TransportNames() {
  std::string out;
  for (const Entry& e : Registry()) out += (out.empty() ? "" : ", ") + e.name;
  return out;
}

DevInfo Transport::OwnInfo() const {
  DevInfo d;
  d.bytes[0] = LXDRV_HINT_COMPUTER;  // one hint byte: no other follows
  d.bytes[1] = 0x00;                 // character set: ASCII
  std::string name = CutName(settings_.nickname, DriverSettings::kMaxNickname);
  std::memcpy(d.bytes + 2, name.data(), name.size());
  d.len = uint8_t(2 + name.size());
  return d;
}

void Transport::CloseWatched(int& fd) {
  if (fd < 0) return;
  if (forget_) forget_(fd);
  close(fd);
  fd = -1;
}

int AcceptWaiting(int listenFd, sockaddr_storage* addr) {
  if (listenFd < 0) return -1;
  // Every poll of an idle receiving side comes here: asking whether a peer
  // waits is far cheaper than a failing accept, which sets up a socket first.
  pollfd ready{listenFd, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return -1;
  sockaddr_storage any{};
  sockaddr_storage* into = addr ? addr : &any;
  socklen_t len = sizeof *into;
  return accept4(listenFd, reinterpret_cast<sockaddr*>(into), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

std::unique_ptr<Link> ReadyLink(int fd, const DevInfo& peer) {
  auto link = std::make_unique<Link>(fd, Link::State::Up);
  link->SetPeer(peer);
  return link;
}

DevInfo NamedInfo(const std::string& name) {
  DevInfo info;
  std::string cut = CutName(name, kDevInfoMax - 2);
  info.len = uint8_t(2 + cut.size());
  std::memcpy(info.bytes + 2, cut.data(), cut.size());
  return info;
}

}  // namespace lxdrv
