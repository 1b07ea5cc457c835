/*
 * Drives one outgoing connection as a state machine in which fd_ holds at most one socket at a
 * time: first the L2CAP one for the search, then the RFCOMM one. The constructor starts the first
 * connect, and the owner calls Step until the state is Connected or Failed. Answers that come in
 * parts loop between Ask and TakeAnswer, gathering bytes in lists_ until the channel can be read.
 * Errors end in Fail, which closes the socket and keeps the reason; success ends with TakeSocket.
 */
#include "lxdrv/BtDial.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lxdrv/BtSdp.h"

namespace lxdrv {

namespace {

// A device that takes our search but never answers it is given up after
// this long; paging and connecting are bounded by the kernel itself.
constexpr long long kAnswerMs = 20000;
// Room for any SDP PDU a device may send in one L2CAP packet.
constexpr size_t kSdpMtu = 65535;

// Monotonic, so setting the system clock cannot move a deadline.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ToBdaddr(const std::string& text, uint8_t out[6]) {
  if (text.size() != 17) return false;
  for (int i = 0; i < 6; ++i) {
    int hi = Hex(text[size_t(i) * 3]), lo = Hex(text[size_t(i) * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && text[size_t(i) * 3 + 2] != ':')) return false;
    // Text order is reversed: in "AA:BB:CC:DD:EE:FF" the pair AA gives 10 * 16 + 10 = 170 in
    // out[5], and FF lands in out[0]. On a false return out may be partly written.
    out[5 - i] = uint8_t(hi * 16 + lo);
  }
  return true;
}

BtDial::BtDial(const std::string& local, const std::string& remote, const std::string& standinDir,
               Closer closer)
    : local_(local), remote_(remote), closer_(std::move(closer)) {
  uint8_t b[6];
  if (!ToBdaddr(remote, b)) {
    Fail("not a Bluetooth address");
    return;
  }
  if (standinDir.empty()) {
    StartSearch();
    return;
  }
  std::string name = remote;
  for (char& c : name)
    if (c == ':') c = '_';
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = standinDir + "/" + name;
  // An equal length is refused too, which leaves room for the terminating zero that a{} already
  // put there.
  if (path.size() >= sizeof a.sun_path) {
    Fail("stand-in path too long");
    return;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  state_ = State::Connecting;
  if (fd_ < 0 ||
      (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS))
    Fail(std::strerror(errno));
}

BtDial::~BtDial() {
  if (fd_ >= 0) closer_(fd_);
}

unsigned BtDial::Events() const {
  // The answer's deadline raises no event here; it is noticed only when Step is called, so the
  // owner must also call it while the descriptor is quiet.
  return state_ == State::Asking ? EPOLLIN : EPOLLOUT;
}

// The device's SDP server, on L2CAP from our adapter.
void BtDial::StartSearch() {
  sockaddr_l2 here{}, there{};
  here.l2_family = there.l2_family = AF_BLUETOOTH;
  // An empty local_ leaves the address all zero, which lets the kernel choose the adapter.
  if (!local_.empty() && !ToBdaddr(local_, here.l2_bdaddr.b)) {
    Fail("bad adapter address");
    return;
  }
  ToBdaddr(remote_, there.l2_bdaddr.b);
  there.l2_psm = htobs(kSdpPsm);
  fd_ = socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_L2CAP);
  if (fd_ < 0) {
    Fail(std::string("no Bluetooth sockets: ") + std::strerror(errno));
    return;
  }
  // Binding first ties the connection to the chosen adapter. EINPROGRESS is the normal result of a
  // non-blocking connect; Connected later learns how it ended.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
      (connect(fd_, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0 &&
       errno != EINPROGRESS)) {
    Fail(std::string("service search: ") + std::strerror(errno));
    return;
  }
  state_ = State::Searching;
}

void BtDial::Step() {
  switch (state_) {
    case State::Searching: {
      int done = Connected();
      if (done < 0) Fail(std::string("service search: ") + why_);
      if (done > 0) Ask();
      break;
    }
    case State::Asking:
      TakeAnswer();
      break;
    case State::Connecting: {
      int done = Connected();
      if (done < 0) Fail(std::string("connect: ") + why_);
      if (done > 0) state_ = State::Connected;
      break;
    }
    case State::Connected:
    case State::Failed:
      break;
  }
}

void BtDial::Ask() {
  // Each request takes a new transaction number, the first being 1, and SdpTakeResponse refuses an
  // answer carrying another. The deadline below starts afresh for each part.
  std::vector<uint8_t> pdu = SdpObjectPushRequest(++transaction_, continuation_);
  ssize_t n = send(fd_, pdu.data(), pdu.size(), MSG_NOSIGNAL);
  if (n != ssize_t(pdu.size())) {
    Fail(std::string("service search: ") + (n < 0 ? std::strerror(errno) : "short send"));
    return;
  }
  state_ = State::Asking;
  deadline_ = NowMs() + kAnswerMs;
}

void BtDial::TakeAnswer() {
  // A sequenced-packet socket drops whatever part of a packet the buffer cannot hold, so the
  // buffer takes the largest one.
  std::vector<uint8_t> pdu(kSdpMtu);
  ssize_t n = recv(fd_, pdu.data(), pdu.size(), MSG_DONTWAIT);
  // Nothing to read yet is no failure until the deadline has passed.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (TimedOut()) Fail("service search: no answer");
    return;
  }
  if (n <= 0) {
    Fail(std::string("service search: ") + (n < 0 ? std::strerror(errno) : "closed"));
    return;
  }
  pdu.resize(size_t(n));
  switch (SdpTakeResponse(pdu, transaction_, lists_, continuation_)) {
    case SdpAnswer::More:
      Ask();
      return;
    case SdpAnswer::Bad:
      Fail("service search: a malformed answer");
      return;
    case SdpAnswer::Done:
      break;
  }
  // The search socket is finished with. The closer sets fd_ to -1, so a Fail below does not close
  // it twice.
  closer_(fd_);
  int channel = SdpRfcommChannel(lists_);
  if (channel == 0) {
    Fail("no Object Push service on RFCOMM");
    return;
  }
  StartConnect(channel);
}

void BtDial::StartConnect(int channel) {
  sockaddr_rc here{}, there{};
  here.rc_family = there.rc_family = AF_BLUETOOTH;
  // The results go unchecked because both addresses were parsed successfully before the search
  // began.
  if (!local_.empty()) ToBdaddr(local_, here.rc_bdaddr.b);
  ToBdaddr(remote_, there.rc_bdaddr.b);
  there.rc_channel = uint8_t(channel);
  fd_ = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  state_ = State::Connecting;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
      (connect(fd_, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0 &&
       errno != EINPROGRESS))
    Fail(std::string("connect: ") + std::strerror(errno));
}

int BtDial::Connected() {
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1) return 0;
  int err = 0;
  socklen_t len = sizeof err;
  // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  // A peer that took the connection and closed it at once still took it:
  // the link then sees it gone.
  if (err == 0) return 1;
  why_ = std::strerror(err);
  return -1;
}

bool BtDial::TimedOut() {
  return NowMs() >= deadline_;
}

void BtDial::Fail(const std::string& why) {
  if (fd_ >= 0) closer_(fd_);
  why_ = why;
  state_ = State::Failed;
}

int BtDial::TakeSocket() {
  if (state_ != State::Connected) return -1;
  int fd = fd_;
  // The caller now owns the descriptor, and the destructor leaves it open. The state stays
  // Connected, so a second call returns -1.
  fd_ = -1;
  return fd;
}

}  // namespace lxdrv
