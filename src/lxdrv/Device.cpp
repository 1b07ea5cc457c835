#include "Device.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "IrRequestBlock.h"
#include "Net.h"

namespace lxdrv {

using lumi::IrRequestBlock;

namespace {

enum Status : uint32_t {
  ST_OK = 0,
  ST_CONNECTING = 2,
  ST_PORT_IN_USE = 11,
  ST_MEDIUM_BUSY = 23,
  ST_PEER_GONE = 32,
  ST_CANNOT_INIT = 42,
  ST_LISTEN_LOST = 45,
  ST_NO_PEER = 256,
  ST_BAD_HANDLE = 258,
  ST_SEND_FAILED = 259,
};

// What the driver writes into reserved to tell the two engines' blocks apart.
constexpr uint32_t kReceivingTag = 0x4C585201;  // "LXR" + 1
constexpr uint32_t kSendingTag = 0x4C585302;    // "LXS" + 2

constexpr int kDisconnectFlushMs = 300;
// A local peer that has not sent its hello by then is dropped, so that it
// cannot keep the receiving side's one link slot.
constexpr long long kHelloTimeoutMs = 3000;
constexpr uint32_t kSlowestTcpSpeed = 115200;

std::atomic<unsigned> g_serial{0};

}  // namespace

// The request block as raw bytes, read and written little-endian.
class Device::Block {
 public:
  explicit Block(uint8_t* p) : p_(p) {}
  uint32_t Get(size_t off) const {
    return uint32_t(p_[off]) | uint32_t(p_[off + 1]) << 8 | uint32_t(p_[off + 2]) << 16 |
           uint32_t(p_[off + 3]) << 24;
  }
  void Put(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p_[off + i] = uint8_t(v >> (8 * i));
  }
  uint8_t* At(size_t off) { return p_ + off; }

 private:
  uint8_t* p_;
};

Device::Device(DriverSettings settings)
    : settings_(std::move(settings)), room_(settings_.room), serial_(++g_serial) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ >= 0 && eventFd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = eventFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &ev);
  }
}

Device::~Device() {
  Close(sending_);
  Close(receiving_);
  if (eventFd_ >= 0) close(eventFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

int Device::Request(uint32_t code, uint8_t* raw, uint32_t size) {
  if (!raw || size < IrRequestBlock::kSize) return 0;
  Block b(raw);
  // Sends the socket could not take whole go out at whatever request comes next.
  for (Side* s : {&receiving_, &sending_}) {
    if (s->link && s->link->Pending()) s->link->Pump();
  }
  if (code == lumi::IR_OPEN_SERVER || code == lumi::IR_OPEN_CLIENT) {
    bool receiving = code == lumi::IR_OPEN_SERVER;
    Side& s = receiving ? receiving_ : sending_;
    b.Put(IrRequestBlock::kReserved, receiving ? kReceivingTag : kSendingTag);
    b.Put(IrRequestBlock::kStatus, receiving ? OpenReceiving(s) : OpenSending(s));
    UpdateWake();
    return 1;
  }
  if (code < lumi::IR_POLL || code > lumi::IR_CLOSE) return 0;

  uint32_t tag = b.Get(IrRequestBlock::kReserved);
  Side* side = tag == kReceivingTag ? &receiving_ : tag == kSendingTag ? &sending_ : nullptr;
  uint32_t status = ST_OK;
  if (!side) {
    status = ST_BAD_HANDLE;
  } else {
    switch (static_cast<lumi::IrCode>(code)) {
      case lumi::IR_POLL:
        status = Poll(*side, b);
        break;
      case lumi::IR_CONNECT:
        status = side->role == Role::Sending ? Connect(*side) : ST_BAD_HANDLE;
        break;
      case lumi::IR_SEND:
        status = Send(*side, b);
        break;
      case lumi::IR_RECEIVE:
        Receive(*side, b);
        break;
      case lumi::IR_DISCONNECT:
        Disconnect(*side);
        break;
      case lumi::IR_CLOSE:
        Close(*side);
        break;
      case lumi::IR_OPEN_SERVER:
      case lumi::IR_OPEN_CLIENT:
        break;
    }
  }
  b.Put(IrRequestBlock::kStatus, status);
  UpdateWake();
  return 1;
}

bool Device::SendPending() const {
  return (receiving_.link && receiving_.link->Pending()) ||
         (sending_.link && sending_.link->Pending());
}

// ---- Opening and closing ----

uint32_t Device::OpenReceiving(Side& s) {
  Close(s);
  if (!settings_.valid) return ST_CANNOT_INIT;
  if (settings_.transport == Transport::Local) {
    if (!room_.Prepare()) return ST_CANNOT_INIT;
    s.listenName = ReceiverName(long(getpid()), serial_);
    s.listenFd = room_.Listen(s.listenName);
    struct stat st;
    if (s.listenFd < 0 || stat(room_.PathOf(s.listenName).c_str(), &st) != 0) {
      Close(s);
      return ST_CANNOT_INIT;
    }
    s.listenIno = st.st_ino;
  } else {
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!ParseAddress(settings_.listen, DriverSettings::kDefaultPort, addr, len))
      return ST_CANNOT_INIT;
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ST_CANNOT_INIT;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      int err = errno;
      close(fd);
      return err == EADDRINUSE ? ST_PORT_IN_USE : ST_CANNOT_INIT;
    }
    if (listen(fd, 4) != 0) {
      close(fd);
      return ST_CANNOT_INIT;
    }
    s.listenFd = fd;
  }
  s.open = true;
  return ST_OK;
}

uint32_t Device::OpenSending(Side& s) {
  Close(s);
  if (!settings_.valid) return ST_CANNOT_INIT;
  if (settings_.transport == Transport::Local) {
    if (!room_.Prepare()) return ST_CANNOT_INIT;
    s.markFd = room_.OpenMark();
    if (s.markFd < 0) return ST_CANNOT_INIT;
  } else {
    for (const std::string& p : settings_.peers) {
      sockaddr_storage addr;
      socklen_t len = 0;
      if (!ParseAddress(p, DriverSettings::kDefaultPort, addr, len)) return ST_CANNOT_INIT;
    }
  }
  s.open = true;
  return ST_OK;
}

void Device::Disconnect(Side& s) {
  if (s.link) s.link->FlushFor(kDisconnectFlushMs);
  DropLink(s);
}

void Device::Close(Side& s) {
  DropLink(s);
  if (s.listenFd >= 0) {
    Forget(s.listenFd);
    close(s.listenFd);
    s.listenFd = -1;
    // Only our own socket file, and only while it is still the one we made.
    struct stat st;
    std::string path = room_.PathOf(s.listenName);
    if (!s.listenName.empty() && stat(path.c_str(), &st) == 0 && st.st_ino == s.listenIno)
      unlink(path.c_str());
  }
  s.listenName.clear();
  if (s.markFd >= 0) {
    close(s.markFd);
    s.markFd = -1;
    s.marked = false;
  }
  s.open = false;
}

void Device::DropLink(Side& s) {
  if (s.link) {
    Forget(s.link->fd());
    s.link.reset();
  }
  s.incoming = false;
  Unmark(s);
}

void Device::Unmark(Side& s) {
  if (s.marked) flock(s.markFd, LOCK_UN);
  s.marked = false;
}

// ---- Polling ----

uint32_t Device::Poll(Side& s, Block& b) {
  b.Put(IrRequestBlock::kFlags, 0);
  if (!s.open) return s.role == Role::Receiving ? ST_LISTEN_LOST : ST_BAD_HANDLE;
  return s.role == Role::Receiving ? PollReceiving(s, b) : PollSending(s, b);
}

uint32_t Device::PollReceiving(Side& s, Block& b) {
  if (ListenerLost(s)) {
    Close(s);
    return ST_LISTEN_LOST;
  }
  if (!s.link) Accept(s);
  if (!s.link) return ST_OK;
  s.link->Pump();
  if (s.link->state() == Link::State::Hello && s.link->AgeMs() > kHelloTimeoutMs) {
    DropLink(s);
    return ST_OK;
  }
  if (s.link->TakeJustUp()) s.incoming = true;
  uint32_t flags = 0;
  if (s.incoming && s.link->state() == Link::State::Up) {
    flags |= lumi::IRF_INCOMING;
    s.incoming = false;
    PutLinkInfo(s, b);
  }
  if (s.link->HasData()) flags |= lumi::IRF_DATA;
  if (s.link->Down()) {
    // A peer that left before its hello was never reported, so its going is
    // not either.
    if (s.link->state() == Link::State::Up) flags |= lumi::IRF_LINK_DOWN;
    DropLink(s);
  }
  b.Put(IrRequestBlock::kFlags, flags);
  return ST_OK;
}

uint32_t Device::PollSending(Side& s, Block& b) {
  if (!s.link) return ST_OK;
  if (s.link->state() == Link::State::Connecting) {
    int r = s.link->PollConnect();
    if (r < 0 && settings_.transport == Transport::Tcp) {
      if (ConnectTcp(s, s.nextPeer) == ST_NO_PEER) {
        b.Put(IrRequestBlock::kFlags, lumi::IRF_LINK_DOWN);
      }
      return ST_OK;
    }
  }
  s.link->Pump();
  s.link->TakeJustUp();
  uint32_t flags = 0;
  if (s.link->IsUp()) {
    flags |= lumi::IRF_CONNECTED;
    PutLinkInfo(s, b);
  }
  if (s.link->HasData()) flags |= lumi::IRF_DATA;
  if (s.link->Down()) {
    flags = lumi::IRF_LINK_DOWN;
    // The room is free again at once; the link object stays until the
    // engine disconnects, so the flag holds at every poll till then.
    Unmark(s);
  }
  b.Put(IrRequestBlock::kFlags, flags);
  return ST_OK;
}

bool Device::ListenerLost(const Side& s) const {
  if (s.listenFd < 0) return true;
  if (settings_.transport == Transport::Local) {
    struct stat st;
    return stat(room_.PathOf(s.listenName).c_str(), &st) != 0 || st.st_ino != s.listenIno;
  }
  int err = 0;
  socklen_t len = sizeof err;
  int listening = 0;
  socklen_t llen = sizeof listening;
  return getsockopt(s.listenFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 ||
         getsockopt(s.listenFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &llen) != 0 || !listening;
}

void Device::Accept(Side& s) {
  // Every poll of an idle receiving side comes here: asking whether a peer
  // waits is far cheaper than a failing accept, which sets up a socket first.
  pollfd ready{s.listenFd, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int fd =
      accept4(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (settings_.transport == Transport::Local) {
    s.link = std::make_unique<Link>(fd, Link::State::Hello, true, OwnInfo());
    return;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  s.link = std::make_unique<Link>(fd, Link::State::Up, false, DevInfo{});
  DevInfo peer;
  std::string name = CutName(AddressText(reinterpret_cast<sockaddr*>(&addr)), kDevInfoMax - 2);
  peer.len = uint8_t(2 + name.size());
  std::memcpy(peer.bytes + 2, name.data(), name.size());
  s.link->SetPeer(peer);
  s.incoming = true;
}

void Device::PutLinkInfo(const Side& s, Block& b) const {
  const DevInfo& peer = s.link->Peer();
  b.Put(IrRequestBlock::kDataSize, settings_.dataSize);
  b.Put(IrRequestBlock::kLinkSpeed, LinkSpeed());
  *b.At(IrRequestBlock::kDevInfoLen) = peer.len;
  std::memcpy(b.At(IrRequestBlock::kDevInfo), peer.bytes, kDevInfoMax);
}

uint32_t Device::LinkSpeed() const {
  // A stream link is fast: the engines then use their largest packets.
  if (settings_.transport == Transport::Tcp && settings_.linkSpeed <= kSlowestTcpSpeed)
    return DriverSettings{}.linkSpeed;
  return settings_.linkSpeed;
}

DevInfo Device::OwnInfo() const {
  DevInfo d;
  d.bytes[0] = 0x04;  // one hint byte: a computer; no byte follows
  d.bytes[1] = 0x00;  // character set: ASCII
  std::string name = CutName(settings_.nickname, DriverSettings::kMaxNickname);
  std::memcpy(d.bytes + 2, name.data(), name.size());
  d.len = uint8_t(2 + name.size());
  return d;
}

// ---- Connecting ----

uint32_t Device::Connect(Side& s) {
  if (!s.open) return ST_BAD_HANDLE;
  DropLink(s);
  if (settings_.transport == Transport::Local) return ConnectLocal(s);
  return ConnectTcp(s, 0);
}

uint32_t Device::ConnectLocal(Side& s) {
  if (flock(s.markFd, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? ST_MEDIUM_BUSY : ST_CANNOT_INIT;
  s.marked = true;
  for (const std::string& name : room_.Receivers(receiving_.listenName)) {
    int fd = room_.Connect(name);
    if (fd < 0) continue;
    s.link = std::make_unique<Link>(fd, Link::State::Hello, true, OwnInfo());
    return ST_CONNECTING;
  }
  Unmark(s);
  return ST_NO_PEER;
}

uint32_t Device::ConnectTcp(Side& s, size_t from) {
  if (s.link) {
    Forget(s.link->fd());
    s.link.reset();
  }
  for (size_t i = from; i < settings_.peers.size(); ++i) {
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!ParseAddress(settings_.peers[i], DriverSettings::kDefaultPort, addr, len)) continue;
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    if (rc != 0 && errno != EINPROGRESS) {
      close(fd);
      continue;
    }
    s.link = std::make_unique<Link>(fd, rc == 0 ? Link::State::Up : Link::State::Connecting, false,
                                    DevInfo{});
    DevInfo peer;
    std::string name = CutName(AddressText(reinterpret_cast<sockaddr*>(&addr)), kDevInfoMax - 2);
    peer.len = uint8_t(2 + name.size());
    std::memcpy(peer.bytes + 2, name.data(), name.size());
    s.link->SetPeer(peer);
    s.nextPeer = i + 1;
    return ST_CONNECTING;
  }
  s.nextPeer = settings_.peers.size();
  return ST_NO_PEER;
}

// ---- Data ----

uint32_t Device::Send(Side& s, Block& b) {
  uint32_t count = b.Get(IrRequestBlock::kCount);
  if (count > kMaxPacket) return ST_SEND_FAILED;
  if (!s.link || !s.link->IsUp()) return ST_PEER_GONE;
  s.link->Send(b.At(IrRequestBlock::kPacket), count);
  if (!s.link->IsUp()) return ST_PEER_GONE;
  return s.link->Pending() ? ST_CONNECTING : ST_OK;
}

void Device::Receive(Side& s, Block& b) {
  uint32_t n = 0;
  if (s.link) {
    s.link->Pump();
    n = s.link->Receive(b.At(IrRequestBlock::kPacket), b.Get(IrRequestBlock::kCountBefore));
  }
  b.Put(IrRequestBlock::kCount, n);
}

// ---- Wake-up descriptor ----

// The epoll set watches every socket that can bring news; the eventfd in it
// stands for news the driver already holds (bytes read ahead, a new link not
// yet reported), which no socket would signal again.
void Device::UpdateWake() {
  if (!Ok()) return;
  std::map<int, uint32_t> want;
  bool held = false;
  for (Side* s : {&receiving_, &sending_}) {
    if (s->listenFd >= 0 && !s->link) want[s->listenFd] = EPOLLIN;
    if (!s->link) continue;
    Link& l = *s->link;
    uint32_t ev = 0;
    if (l.WantsRead() && l.state() != Link::State::Connecting) ev |= EPOLLIN;
    if (l.Pending() || l.state() == Link::State::Connecting) ev |= EPOLLOUT;
    if (ev) want[l.fd()] = ev;
    if (l.HasData() || s->incoming || (s->role == Role::Receiving && l.Down())) held = true;
  }
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!want.count(it->first)) {
      epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [fd, ev] : want) {
    auto it = watched_.find(fd);
    if (it != watched_.end() && it->second == ev) continue;
    epoll_event e{};
    e.events = ev;
    e.data.fd = fd;
    if (epoll_ctl(epollFd_, it == watched_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e) == 0)
      watched_[fd] = ev;
  }
  if (held != eventSet_) {
    uint64_t v = 1;
    if (held) {
      ssize_t w = write(eventFd_, &v, sizeof v);
      (void)w;
    } else {
      ssize_t r = read(eventFd_, &v, sizeof v);
      (void)r;
    }
    eventSet_ = held;
  }
}

void Device::Forget(int fd) {
  if (watched_.erase(fd)) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace lxdrv
