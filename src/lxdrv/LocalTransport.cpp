// The local medium: programs on this machine that share a room directory are
// "in range" of each other. A receiving side is a socket in the room, its
// device info published beside it; a lock on the room's link mark lets one
// link at a time be up. As on an infrared link, a link comes up without the
// peer's program: the connecting side reads the peer's device info from the
// room and is up once connected, and gives its own in a hello that waits in
// the socket until the peer's next poll takes the link.
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lxdrv/Room.h"
#include "lxdrv/Transport.h"

namespace lxdrv {

namespace {

// The hello a connecting side sends before any packet: "LXH1", the length of
// its device info, 32 bytes of it.
constexpr uint8_t kHelloMagic[4] = {'L', 'X', 'H', '1'};
constexpr size_t kHelloSize = 4 + 1 + kDevInfoMax;

std::vector<uint8_t> Hello(const DevInfo& own) {
  std::vector<uint8_t> frame(kHelloSize, 0);
  std::memcpy(frame.data(), kHelloMagic, 4);
  frame[4] = std::min<uint8_t>(own.len, kDevInfoMax);
  std::memcpy(frame.data() + 5, own.bytes, kDevInfoMax);
  return frame;
}

// The receiving side's reader of a peer's hello (see ReadIntroduction).
int ReadHello(const uint8_t* h, size_t n, DevInfo& peer) {
  if (n < kHelloSize) return 0;
  if (std::memcmp(h, kHelloMagic, 4) != 0 || h[4] > kDevInfoMax) return -1;
  peer.len = h[4];
  std::memcpy(peer.bytes, h + 5, kDevInfoMax);
  std::memset(peer.bytes + peer.len, 0, kDevInfoMax - peer.len);
  return int(kHelloSize);
}

class LocalTransport final : public Transport {
 public:
  explicit LocalTransport(const TransportSetup& setup)
      : Transport(setup.settings), room_(setup.settings.room), serial_(setup.serial) {}
  ~LocalTransport() override {
    StopListening();
    CloseSending();
  }

  uint32_t Listen() override {
    StopListening();
    if (!room_.Prepare()) return RoomUnusable();
    listenName_ = ReceiverName(long(getpid()), serial_);
    // Published before the socket appears, so that whoever finds the socket
    // finds the info too; without it a peer still connects, with no name.
    room_.Publish(listenName_, OwnInfo());
    listenFd_ = room_.Listen(listenName_);
    struct stat st;
    if (listenFd_ < 0 || stat(room_.PathOf(listenName_).c_str(), &st) != 0) {
      problem_ = "a socket in the room " + room_.Dir() + ": " + std::strerror(errno);
      StopListening();
      return LXDRV_ST_CANNOT_INIT;
    }
    listenIno_ = st.st_ino;
    // The socket file removed, renamed or replaced, or the room itself moved
    // or removed, wakes a program that sleeps with no link up, which would
    // otherwise notice only at its next poll. Only those two are watched, so
    // that peers coming and going in the room wake nobody.
    roomWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (roomWatch_ >= 0 &&
        (inotify_add_watch(roomWatch_, room_.PathOf(listenName_).c_str(),
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0 ||
         inotify_add_watch(roomWatch_, room_.Dir().c_str(), IN_DELETE_SELF | IN_MOVE_SELF) < 0)) {
      close(roomWatch_);
      roomWatch_ = -1;
    }
    return LXDRV_ST_OK;
  }

  void StopListening() override {
    CloseWatched(roomWatch_);
    if (listenFd_ >= 0) {
      CloseWatched(listenFd_);
      // Only our own socket file, and only while it is still the one we made.
      struct stat st;
      std::string path = room_.PathOf(listenName_);
      if (!listenName_.empty() && stat(path.c_str(), &st) == 0 && st.st_ino == listenIno_) {
        unlink(path.c_str());
        room_.Unpublish(listenName_);
      }
    } else if (!listenName_.empty()) {
      room_.Unpublish(listenName_);  // a socket that could not be made
    }
    listenName_.clear();
  }

  bool ListenerLost() const override {
    // The events only said "look": taken here, so that they wake no more.
    char events[4096];
    while (roomWatch_ >= 0 && read(roomWatch_, events, sizeof events) > 0) {
    }
    struct stat st;
    return listenFd_ < 0 || stat(room_.PathOf(listenName_).c_str(), &st) != 0 ||
           st.st_ino != listenIno_;
  }

  std::unique_ptr<Link> Accept() override {
    int fd = AcceptWaiting(listenFd_, nullptr);
    if (fd < 0) return nullptr;
    // The peer's hello came with its connect; ours is not needed, as the
    // peer read our device info from the room. Only a Lumisend says it, and
    // the link is up only once it has.
    auto link = std::make_unique<Link>(fd, ReadHello);
    link->MarkLumisendPeer();
    return link;
  }

  uint32_t OpenSending() override {
    CloseSending();
    if (!room_.Prepare()) return RoomUnusable();
    markFd_ = room_.OpenMark();
    if (markFd_ >= 0) return LXDRV_ST_OK;
    problem_ = "the link mark in the room " + room_.Dir() + ": " + std::strerror(errno);
    return LXDRV_ST_CANNOT_INIT;
  }

  void CloseSending() override {
    if (markFd_ >= 0) {
      close(markFd_);
      markFd_ = -1;
    }
    marked_ = false;
  }

  uint32_t Connect(std::unique_ptr<Link>& link) override {
    if (flock(markFd_, LOCK_EX | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? LXDRV_ST_MEDIUM_BUSY : LXDRV_ST_CANNOT_INIT;
    marked_ = true;
    for (const std::string& name : room_.Receivers(listenName_)) {
      if (!chosenPeer().empty() && NicknameOf(name) != chosenPeer()) continue;
      int fd = room_.Connect(name);
      if (fd < 0) continue;
      link = std::make_unique<Link>(fd, Link::State::Up);
      const std::vector<uint8_t> hello = Hello(OwnInfo());
      link->Send(hello.data(), hello.size());
      link->SetPeer(room_.Published(name));
      // A receiving side in the room is a Lumisend's: it reads our hello.
      link->MarkLumisendPeer();
      return LXDRV_ST_CONNECTING;
    }
    LinkEnded();
    return LXDRV_ST_NO_PEER;
  }

  void LinkEnded() override {
    if (marked_) flock(markFd_, LOCK_UN);
    marked_ = false;
  }

  void WakeFds(bool receivingIdle, WakeSet& want) const override {
    if (!receivingIdle) return;
    if (listenFd_ >= 0) want[listenFd_] = EPOLLIN;
    if (roomWatch_ >= 0) want[roomWatch_] = EPOLLIN;
  }

  std::string Problem() const override { return problem_; }

  void ListPeers(std::vector<PeerEntry>& out) override {
    for (const std::string& name : room_.Receivers(listenName_))
      out.push_back({NicknameOf(name), "local", name, "discovered"});
  }

 private:
  uint32_t RoomUnusable() {
    problem_ = "the room " + room_.Dir() +
               " is not an absolute path to a directory of this user that only this user can "
               "write";
    return LXDRV_ST_CANNOT_INIT;
  }

  // The nickname a receiving side published.
  std::string NicknameOf(const std::string& name) const {
    DevInfo info = room_.Published(name);
    const size_t at = lxdrv_dev_info_name_at(info.bytes, info.len);
    return at < info.len
               ? std::string(reinterpret_cast<const char*>(info.bytes) + at, info.len - at)
               : std::string();
  }

  Room room_;
  unsigned serial_;
  std::string problem_;  // why the last Listen or OpenSending failed
  // Receiving side: the socket and its file's name and inode in the room.
  int listenFd_ = -1;
  std::string listenName_;
  unsigned long listenIno_ = 0;
  int roomWatch_ = -1;  // inotify on the room while listening
  // Sending side: the link mark's file, and whether we hold its lock.
  int markFd_ = -1;
  bool marked_ = false;
};

std::unique_ptr<Transport> Make(const TransportSetup& setup) {
  return std::make_unique<LocalTransport>(setup);
}

const RegisterTransport kLocal("local", Make);

}  // namespace

}  // namespace lxdrv
