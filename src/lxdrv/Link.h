#pragma once
// One link to a peer over a connected stream socket: bytes both ways without
// ever blocking, and OBEX packet framing of what arrives. A transport whose
// peers introduce themselves before the first packet (the local medium's
// hello) gives the link the reader of that introduction.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lxdrv/abi/lxdrv_abi.h"

namespace lxdrv {

constexpr size_t kMaxPacket = LXDRV_PACKET_SIZE;
constexpr size_t kDevInfoMax = LXDRV_DEV_INFO_SIZE;

struct DevInfo {
  uint8_t len = 0;
  uint8_t bytes[kDevInfoMax] = {};
};

// The calls a link makes on its descriptor, each as the system call named,
// without waiting. A link over a socket makes them on the system; the
// driver's tests give links a stand-in that plays the peer, so that the
// device's rules run without sockets.
class LinkIo {
 public:
  virtual ~LinkIo() = default;
  // send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT)
  virtual ssize_t Send(int fd, const void* data, size_t n);
  // recvmsg(fd, msg, MSG_DONTWAIT)
  virtual ssize_t Receive(int fd, msghdr* msg);
  // poll on fd alone: > 0 when one of events came within ms.
  virtual int Wait(int fd, short events, int ms);
  // The socket's pending error (SO_ERROR): 0 when the connect went through.
  virtual int ConnectError(int fd);
  // The bytes the socket holds for reading (FIONREAD), or -1.
  virtual int Queued(int fd);
  // shutdown(fd, SHUT_RDWR): the peer sees the end at once.
  virtual void Shutdown(int fd);
  virtual void Close(int fd);

  static LinkIo& System();
};

// What a link reads before its first packet when the peer introduces itself:
// given the bytes that have come, the number it takes (0 while more are
// needed), or -1 when they cannot be an introduction; it sets the peer's
// device info.
using ReadIntroduction = std::function<int(const uint8_t* data, size_t n, DevInfo& peer)>;

class TlsContext;
class TlsStream;

class Link {
 public:
  // Hello: the peer's introduction has not come yet. Handshake: a sending
  // link setting up TLS, not up until the server has shown the key it was
  // asked for.
  enum class State { Connecting, Handshake, Hello, Up };

  // Takes the descriptor; state is Connecting or Up.
  Link(int fd, State state, LinkIo& io = LinkIo::System());
  // A link in Hello state, up once `hello` has read the peer's introduction.
  Link(int fd, ReadIntroduction hello, LinkIo& io = LinkIo::System());
  // A receiving link whose first byte tells a TLS client (a ClientHello,
  // 0x16) from plain OBEX; a TLS client is served with the context serveTls
  // gives (none: it is taken as plain OBEX). The link is up at once, as a
  // plain one is; it delivers nothing before the handshake is through.
  Link(int fd, std::function<std::shared_ptr<TlsContext>()> serveTls);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int fd() const { return fd_; }
  State state() const { return state_; }
  bool IsUp() const { return state_ == State::Up && !WritesEnded() && !Broken(); }
  // Not up yet, and not connecting either: waiting for a TLS handshake or a
  // hello.
  bool Opening() const { return state_ == State::Handshake || state_ == State::Hello; }

  // Sending side: TLS to the server of this fingerprint, once connected.
  void ConnectTls(std::shared_ptr<TlsContext> context, const std::string& pin);
  // The link's TLS, once both sides are authenticated; none for plain OBEX.
  const TlsStream* Tls() const { return tlsDone_ ? tls_.get() : nullptr; }
  // The TLS server was not the one pinned.
  bool Mismatch() const;
  // The stream must write before it can go on.
  bool WantsWrite() const;
  // Decrypted bytes the link has not taken, which no socket event announces.
  bool HoldsUnread() const;
  // The peer's address, as the program is told it.
  void SetAddress(std::string address) { address_ = std::move(address); }
  const std::string& Address() const { return address_; }

  // Connecting: 1 when the connect completed, 0 while it goes on, -1 failed.
  int PollConnect();
  // Writes what is pending and reads what has arrived, as far as the socket
  // takes and gives without waiting.
  void Pump();
  // Writes what is pending, and reads only when the last read did not find
  // the socket drained: a read after a short one would only say "nothing
  // yet", and the wake-up set reports the socket once bytes come.
  void PumpKnown();
  // Tries for at most ms milliseconds to hand over what is still pending.
  void FlushFor(int ms);

  // Bytes of the current packet ready to be delivered. None while an answer
  // waits unsent: a peer that does not read gets no further requests read,
  // so what the link holds for it stays one answer, however much it sends.
  bool HasData() const { return Undelivered() && !Pending(); }
  // The peer closed, the socket failed or the peer broke the framing, and
  // nothing deliverable is left; a peer that only stopped sending (see
  // AnswerAfterPeerEnds) has had every answer handed over too.
  bool Down() const { return Broken() || (PeerGone() && !Undelivered() && !Pending()); }
  // The peer has stopped sending, or can no longer be reached.
  bool PeerGone() const { return readEof_ || writeFailed_ || Broken(); }
  bool WantsRead() const { return !readEof_ && !Broken() && Avail() < ReadLimit(); }
  // Bytes that can still go out: none once the socket failed, so that
  // neither the wake-up set nor the poll loop waits on a dead socket.
  bool Pending() const { return (outPos_ < out_.size() || TlsOutPending()) && !WritesEnded(); }
  // A peer that ends its sending direction still reads: its answers go out
  // and the link is down after the last one. Without this, the end of the
  // peer's bytes ends the link in both directions (a server that closes).
  void AnswerAfterPeerEnds() { answerAfterEnd_ = true; }
  // Milliseconds the peer has kept us waiting: since the link came up or our
  // last send, counting at most maxGapMs between two calls, so that time the
  // engine spent elsewhere (asking its user) never counts against the peer.
  // 0 while a complete request waits for the engine or for its answer.
  long long Waited(long long maxGapMs);
  // The last Waited counted its time for the peer (the peer owes us), and
  // when that call was (monotonic ms).
  bool CountsForPeer() const { return counting_; }
  long long LastLookMs() const { return lastLook_; }
  // How fast the peer's bytes come while it keeps us waiting (the time
  // Waited counts, since its last send too): the bytes that came over the
  // last kRateBucketMs or more of that time, and that time itself; 0 ms
  // until a whole bucket of it has gone by.
  long long RateWindowMs() const { return prevMs_ == 0 ? 0 : prevMs_ + bucketMs_; }
  uint64_t RateWindowBytes() const { return prevBytes_ + bucketBytes_; }
  static constexpr long long kRateBucketMs = 4000;
  // The link is ended from our side, as one whose peer went: it is down at
  // the next poll and stays so, and the peer sees its end at once (nobody
  // may disconnect a link that is down).
  void GiveUp();
  // True once, when the hello has just completed.
  bool TakeJustUp();
  // Milliseconds since the link was made, and when that was (monotonic ms).
  long long AgeMs() const;
  long long BornMs() const { return born_; }

  // Places at most the rest of the current packet at packet + countBefore,
  // never past kMaxPacket bytes; returns the number of bytes placed. In a
  // stream of large packets, what the buffer does not hold of the packet is
  // read from the socket straight into place.
  uint32_t Receive(uint8_t* packet, uint32_t countBefore);
  void Send(const uint8_t* data, size_t n);

  const DevInfo& Peer() const { return peer_; }
  void SetPeer(const DevInfo& peer) { peer_ = peer; }
  // The peer is known to be a Lumisend: the transport that made the link
  // learnt it from the link itself (the local medium's hello, a service
  // announced as one, a peer that proved who it is). The engines are told
  // with the link's polls (IRF_PEER_LUMISEND) and offer such a peer
  // what other OBEX software may not understand.
  void MarkLumisendPeer() { lumisendPeer_ = true; }
  bool LumisendPeer() const { return lumisendPeer_; }

 private:
  static constexpr size_t kReadAhead = 2 * kMaxPacket + 4096;
  static constexpr size_t kInBuffer = 4 * kReadAhead;
  // After a packet of at least this size that is not answered (a stream of
  // packets that wait for no answer each), the next packet's body is left in
  // the socket until Receive reads it into the engine's packet: that saves
  // copying it through the buffer, at the price of a second read per packet
  // (its head, then its body), which only large packets are worth.
  static constexpr size_t kInPlaceMin = 16384;
  size_t ReadLimit() const;
  // The peer's bytes broke the framing, or we gave up on the peer.
  bool Broken() const { return framing_ == Framing::Broken || gaveUp_; }
  bool InPacket() const { return framing_ == Framing::Body; }
  bool Undelivered() const;
  bool WritesEnded() const { return writeFailed_ || (readEof_ && !answerAfterEnd_); }
  bool WholePacketHeld() const;
  // Reading in place: the socket holds the rest of the current packet.
  bool WholePacketQueued() const;
  size_t Avail() const { return inEnd_ - inPos_; }
  // The current packet is large enough that, unless an answer goes out
  // first, the next one is read in place.
  bool NextInPlace() const { return pktLen_ >= kInPlaceMin; }
  bool Open();  // moves the first byte's look and TLS on; true once they are past
  bool Settled() const { return !sniff_ && (!tls_ || tlsDone_); }
  // Records of an earlier write that the socket has not taken yet.
  bool TlsOutPending() const;
  void StartTls(bool client);
  ssize_t SendBytes(const uint8_t* data, size_t n);
  void TakeBuffer();  // the read-ahead buffer is taken at the first read
  void Consume(size_t n);
  void WriteSome();
  void ReadSome();
  void ReadKnown();
  size_t ReadInto(uint8_t* to, size_t want, uint8_t* also = nullptr, size_t alsoWant = 0);
  void Frame();
  void CountForFloor(long long ms);

  int fd_;
  LinkIo& io_;
  ReadIntroduction hello_;
  long long born_;
  State state_;
  bool justUp_ = false;
  bool readEof_ = false;      // the peer sends no more
  bool writeFailed_ = false;  // the socket failed: nothing more reaches the peer
  bool answerAfterEnd_ = false;
  bool answerOwed_ = false;  // a whole request went to the engine, not answered yet
  long long waited_ = 0;
  long long lastLook_ = 0;
  // The peer's time (as Waited counts it) and the bytes that came in it, in
  // buckets of kRateBucketMs: the current one and the one before.
  long long bucketMs_ = 0, prevMs_ = 0;
  uint64_t bucketBytes_ = 0, prevBytes_ = 0;
  bool gaveUp_ = false;
  bool counting_ = false;
  bool drained_ = false;  // the last read took less than it had room for
  bool inPlace_ = false;  // the last packet was large and unanswered: read in place
  // Read-ahead buffer of kInBuffer bytes, taken at the first read, holding
  // at most kReadAhead undelivered bytes (room for a whole packet and the
  // head of the next, so a complete request is always seen as complete);
  // the undelivered bytes are [inPos_, inEnd_). Reading in place, it holds
  // no more than the next packet's head, and the socket the rest.
  std::vector<uint8_t> in_;
  size_t inPos_ = 0;
  size_t inEnd_ = 0;
  std::vector<uint8_t> out_;
  size_t outPos_ = 0;
  // Where the reader of the peer's bytes is.
  enum class Framing {
    Head,    // at the head of the next packet
    Body,    // in the packet of length pktLen_
    Broken,  // the peer's bytes break the framing: the link is gone
  };
  Framing framing_ = Framing::Head;
  size_t pktLen_ = 0;   // announced length of the current packet
  size_t pktDone_ = 0;  // its bytes delivered or dropped so far
  DevInfo peer_;
  bool lumisendPeer_ = false;
  std::string address_;
  std::function<std::shared_ptr<TlsContext>()> serveTls_;
  std::shared_ptr<TlsContext> tlsContext_;
  std::string pin_;
  bool tlsClient_ = false;
  bool sniff_ = false;  // the first byte is still to be looked at
  bool tlsDone_ = false;
  std::unique_ptr<TlsStream> tls_;
};

}  // namespace lxdrv
