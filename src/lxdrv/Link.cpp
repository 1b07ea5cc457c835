#include "lxdrv/Link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lxdrv/TlsStream.h"

namespace lxdrv {

namespace {

// The first byte of a TLS record that carries a handshake (a ClientHello);
// an OBEX request starts with its opcode (CONNECT: 0x80).
constexpr uint8_t kTlsHandshakeRecord = 0x16;

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

ssize_t LinkIo::Send(int fd, const void* data, size_t n) {
  return send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t LinkIo::Receive(int fd, msghdr* msg) {
  return recvmsg(fd, msg, MSG_DONTWAIT);
}

int LinkIo::Wait(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms);
}

int LinkIo::ConnectError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ? errno : err;
}

int LinkIo::Queued(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

void LinkIo::Shutdown(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void LinkIo::Close(int fd) {
  if (fd >= 0) close(fd);
}

LinkIo& LinkIo::System() {
  static LinkIo system;
  return system;
}

Link::Link(int fd, State state, LinkIo& io)
    : fd_(fd), io_(io), born_(NowMs()), state_(state), lastLook_(born_) {
  if (state_ != State::Connecting) Pump();
}

Link::Link(int fd, ReadIntroduction hello, LinkIo& io)
    : fd_(fd),
      io_(io),
      hello_(std::move(hello)),
      born_(NowMs()),
      state_(State::Hello),
      lastLook_(born_) {
  Pump();
}

Link::Link(int fd, std::function<std::shared_ptr<TlsContext>()> serveTls)
    : fd_(fd),
      io_(LinkIo::System()),
      born_(NowMs()),
      state_(State::Up),
      lastLook_(born_),
      serveTls_(std::move(serveTls)),
      sniff_(serveTls_ != nullptr) {
  Pump();
}

Link::~Link() {
  tls_.reset();  // its farewell goes out before the socket closes
  io_.Close(fd_);
}

void Link::ConnectTls(std::shared_ptr<TlsContext> context, const std::string& pin) {
  tlsContext_ = std::move(context);
  pin_ = pin;
  tlsClient_ = true;
  if (state_ == State::Up) StartTls(true);
}

void Link::StartTls(bool client) {
  tls_ = std::make_unique<TlsStream>(
      tlsContext_, fd_, client ? TlsStream::Role::Client : TlsStream::Role::Server, pin_);
  if (client) state_ = State::Handshake;
}

bool Link::Mismatch() const {
  return tls_ && tls_->Mismatch();
}

bool Link::WantsWrite() const {
  return tls_ && tls_->WantsWrite();
}

bool Link::HoldsUnread() const {
  return tls_ && tls_->Buffered() > 0 && WantsRead();
}

bool Link::Open() {
  if (sniff_) {
    uint8_t first = 0;
    ssize_t n = recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    sniff_ = false;
    // Gone before its first byte: the reads that follow find out.
    if (n > 0 && first == kTlsHandshakeRecord) {
      tlsContext_ = serveTls_();
      if (tlsContext_) StartTls(false);
    }
  }
  if (tls_ && !tlsDone_) {
    const int r = tls_->Handshake();
    if (r < 0) framing_ = Framing::Broken;
    if (r <= 0) return false;
    tlsDone_ = true;
    // Only a Lumisend has a key and speaks TLS to another.
    lumisendPeer_ = true;
    if (state_ == State::Handshake) {
      state_ = State::Up;
      justUp_ = true;
    }
  }
  return true;
}

ssize_t Link::SendBytes(const uint8_t* data, size_t n) {
  return tls_ ? tls_->Write(data, n) : io_.Send(fd_, data, n);
}

int Link::PollConnect() {
  if (state_ != State::Connecting) return 1;
  if (io_.Wait(fd_, POLLOUT, 0) <= 0) return 0;
  if (io_.ConnectError(fd_) != 0) {
    readEof_ = writeFailed_ = true;
    return -1;
  }
  state_ = State::Up;
  if (tlsClient_) StartTls(true);
  Pump();
  return 1;
}

void Link::Pump() {
  if (state_ == State::Connecting || Broken() || !Open()) return;
  WriteSome();
  ReadSome();
  Frame();
}

void Link::PumpKnown() {
  if (state_ == State::Connecting || Broken() || !Open()) return;
  WriteSome();
  ReadKnown();
  Frame();
}

void Link::ReadKnown() {
  if (!drained_) ReadSome();
}

void Link::FlushFor(int ms) {
  long long end = NowMs() + ms;
  while (Pending() && state_ != State::Connecting) {
    WriteSome();
    long long left = end - NowMs();
    if (!Pending() || left <= 0) break;
    io_.Wait(fd_, POLLOUT, int(left));
  }
}

bool Link::TlsOutPending() const {
  return tls_ && tlsDone_ && tls_->OutPending();
}

void Link::WriteSome() {
  if (!Settled()) return;
  if (TlsOutPending()) {
    tls_->FlushOut();
    if (tls_->Failed()) writeFailed_ = true;  // the peer is gone
    if (TlsOutPending()) return;              // the socket is full
  }
  while (outPos_ < out_.size() && !WritesEnded()) {
    ssize_t n = SendBytes(out_.data() + outPos_, out_.size() - outPos_);
    if (n > 0) {
      const bool whole = size_t(n) == out_.size() - outPos_;
      outPos_ += size_t(n);
      // A socket that took less than offered is full: asking again at once
      // would only be refused.
      if (whole) continue;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    writeFailed_ = true;  // the peer is gone; what is pending cannot arrive
  }
  if (outPos_ >= out_.size() || WritesEnded()) {
    out_.clear();
    outPos_ = 0;
  }
}

// Reads straight into the buffer, up to kReadAhead undelivered bytes (fewer
// when reading in place, see ReadLimit): a whole packet takes one call rather
// than many small ones. Reading stops there; the socket buffer keeps the
// rest, so a peer cannot make the driver hold unbounded memory. The buffer is
// several read-aheads long, so that the undelivered bytes move to its front
// only when its end is near, not after every packet: each move copies them
// once more.
void Link::ReadSome() {
  if (!Settled()) return;
  TakeBuffer();
  // Also after a failed send: what a peer sent before it went is still
  // there to be read.
  while (!readEof_ && Avail() < ReadLimit()) {
    const size_t want = ReadLimit() - Avail();
    if (in_.size() - inEnd_ < want) {
      std::memmove(in_.data(), in_.data() + inPos_, Avail());
      inEnd_ -= inPos_;
      inPos_ = 0;
    }
    const size_t n = ReadInto(in_.data() + inEnd_, want);
    inEnd_ += n;
    if (n < want) break;
  }
}

// The number of undelivered bytes the buffer is filled up to: kReadAhead,
// or, reading in place, the next packet's head and nothing more, as Receive
// reads the body. A packet of which the buffer holds nothing, its body having
// come in part, goes on through the buffer, so that the engine is told.
size_t Link::ReadLimit() const {
  if (!inPlace_ || state_ != State::Up) return kReadAhead;
  if (!InPacket()) return 3;
  if (Avail() > 0) return Avail();
  // A packet's length field cannot name more than a read-ahead holds.
  static_assert(0xFFFF + 3 <= kReadAhead);
  return pktLen_ - pktDone_ + 3;
}

// One read of at most want bytes (want > 0) into to, and then of at most
// alsoWant into also, without waiting; the number of bytes read. Less than
// asked for: the socket held no more just now, and another read would only
// be refused, or the peer has ended.
size_t Link::ReadInto(uint8_t* to, size_t want, uint8_t* also, size_t alsoWant) {
  iovec parts[2] = {{to, want}, {also, alsoWant}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = alsoWant > 0 ? 2 : 1;
  for (;;) {
    ssize_t n = tls_ ? tls_->Read(to, want) : io_.Receive(fd_, &msg);
    if (tls_ && n == ssize_t(want) && alsoWant > 0) {
      // The stream fills one part and then the other; the second finding
      // nothing yet is a short read like any other.
      const ssize_t more = tls_->Read(also, alsoWant);
      if (more > 0) n += more;
    }
    drained_ = false;
    if (n > 0) {
      drained_ = size_t(n) < want + alsoWant;
      bucketBytes_ += uint64_t(n);
      return size_t(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      drained_ = true;
      return 0;
    }
    readEof_ = true;
    // A socket in error reaches nobody; a peer that only ended its sending
    // may still read (see WritesEnded).
    if (n < 0) writeFailed_ = true;
    return 0;
  }
}

void Link::TakeBuffer() {
  if (in_.size() < kInBuffer) in_.resize(kInBuffer);
}

void Link::Consume(size_t n) {
  inPos_ += n;
  if (inPos_ == inEnd_) inPos_ = inEnd_ = 0;
}

// Takes the peer's introduction, then keeps the reader at a packet it can
// deliver: a new packet's head is checked once all three of its bytes are
// there, and the part of an overlong packet beyond kMaxPacket is dropped
// unseen.
void Link::Frame() {
  if (state_ == State::Hello) {
    const int took = hello_ ? hello_(in_.data() + inPos_, Avail(), peer_) : -1;
    if (took < 0) {
      framing_ = Framing::Broken;
      return;
    }
    if (took == 0) return;
    Consume(size_t(took));
    state_ = State::Up;
    justUp_ = true;
  }
  if (state_ != State::Up) return;
  while (!Broken()) {
    if (!InPacket()) {
      if (Avail() < 3) return;
      const uint8_t* h = in_.data() + inPos_;
      size_t len = size_t(h[1]) << 8 | h[2];
      if (len < 3) {
        framing_ = Framing::Broken;  // a packet that cannot hold its own head
        return;
      }
      framing_ = Framing::Body;
      pktLen_ = len;
      pktDone_ = 0;
    }
    if (pktDone_ < kMaxPacket) return;
    size_t drop = std::min(Avail(), pktLen_ - pktDone_);
    Consume(drop);
    pktDone_ += drop;
    if (pktDone_ < pktLen_) return;
    framing_ = Framing::Head;
  }
}

bool Link::Undelivered() const {
  return state_ == State::Up && InPacket() && pktDone_ < kMaxPacket && Avail() > 0;
}

bool Link::WholePacketHeld() const {
  return state_ == State::Up && InPacket() && Avail() >= pktLen_ - pktDone_;
}

bool Link::WholePacketQueued() const {
  if (!inPlace_ || state_ != State::Up || !InPacket()) return false;
  const int queued = io_.Queued(fd_);
  // Through TLS the socket's count is of the records, a little more than
  // the bytes they carry.
  const size_t held = size_t(std::max(queued, 0)) + (tls_ ? tls_->Buffered() : 0);
  return held > 0 && Avail() + held >= pktLen_ - pktDone_;
}

long long Link::Waited(long long maxGapMs) {
  const long long now = NowMs();
  const long long gap = std::min(now - lastLook_, maxGapMs);
  lastLook_ = now;
  // The engine owes the answer (it may be asking its user), or a whole
  // request waits only for the engine to take it: the peer keeps nobody
  // waiting. Unless the peer has gone: bytes nobody takes do not keep its
  // link.
  const bool requestMayWait = !Pending() && !PeerGone();
  const bool wasCounting = counting_;
  counting_ = false;
  if (state_ != State::Up || answerOwed_ || (requestMayWait && WholePacketHeld())) {
    // The request came since the last look: the peer owed it until then,
    // which the floor counts as the peer's time (the time-out need not).
    if (wasCounting && !answerOwed_ && state_ == State::Up) CountForFloor(gap);
    waited_ = 0;
    return 0;
  }
  counting_ = true;
  waited_ += gap;
  CountForFloor(gap);
  // Reading in place, a whole request may wait in the socket rather than in
  // the buffer. The socket is asked only once the wait has grown, not at
  // every poll of a stream whose packets the engine takes at once.
  if (waited_ >= maxGapMs && requestMayWait && WholePacketQueued()) {
    waited_ = 0;
    counting_ = false;
    return 0;
  }
  return waited_;
}

void Link::CountForFloor(long long ms) {
  bucketMs_ += ms;
  if (bucketMs_ < kRateBucketMs) return;
  prevMs_ = bucketMs_;
  prevBytes_ = bucketBytes_;
  bucketMs_ = 0;
  bucketBytes_ = 0;
}

void Link::GiveUp() {
  if (gaveUp_) return;
  gaveUp_ = true;
  io_.Shutdown(fd_);
}

long long Link::AgeMs() const {
  return NowMs() - born_;
}

bool Link::TakeJustUp() {
  bool v = justUp_;
  justUp_ = false;
  return v;
}

uint32_t Link::Receive(uint8_t* packet, uint32_t countBefore) {
  if (!HasData() || countBefore >= kMaxPacket) return 0;
  size_t n = std::min(
      {Avail(), pktLen_ - pktDone_, kMaxPacket - pktDone_, kMaxPacket - size_t(countBefore)});
  std::memcpy(packet + countBefore, in_.data() + inPos_, n);
  Consume(n);
  pktDone_ += n;
  if (inPlace_ && Avail() == 0 && pktDone_ < pktLen_ && !readEof_) {
    const size_t room = kMaxPacket - std::max(pktDone_, size_t(countBefore) + n);
    const size_t want = std::min(pktLen_ - pktDone_, room);
    // The same read takes the head of the next packet, which is read in
    // place too, into the empty buffer: one call a packet rather than two.
    const bool head = want == pktLen_ - pktDone_ && NextInPlace();
    if (head) TakeBuffer();
    const size_t got = want > 0 ? ReadInto(packet + countBefore + n, want,
                                           head ? in_.data() + inEnd_ : nullptr, head ? 3 : 0)
                                : 0;
    const size_t body = std::min(got, want);
    inEnd_ += got - body;
    n += body;
    pktDone_ += body;
  }
  if (pktDone_ == pktLen_) {
    framing_ = Framing::Head;
    answerOwed_ = true;
    inPlace_ = NextInPlace();
  }
  ReadKnown();
  Frame();
  return uint32_t(n);
}

void Link::Send(const uint8_t* data, size_t n) {
  answerOwed_ = false;
  // A peer that waits for every answer has nothing queued behind its packet:
  // reading in place would only add a read per packet.
  if (n > 0) inPlace_ = false;
  waited_ = 0;
  lastLook_ = NowMs();
  // From now on the peer owes us: the next request, or the answer.
  counting_ = true;
  // Nothing queued before: the bytes go to the socket from the caller's
  // packet, and only what it does not take is kept.
  if (out_.empty() && state_ != State::Connecting && Settled() && !WritesEnded()) {
    while (n > 0) {
      ssize_t w = SendBytes(data, n);
      if (w > 0) {
        data += w;
        n -= size_t(w);
        // Taken in part: the socket is full.
        if (n > 0) break;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      writeFailed_ = true;  // the peer is gone; what is pending cannot arrive
      return;
    }
    if (n == 0) return;
    out_.assign(data, data + n);
    outPos_ = 0;
    return;
  }
  out_.insert(out_.end(), data, data + n);
  if (state_ != State::Connecting) WriteSome();
}

}  // namespace lxdrv
