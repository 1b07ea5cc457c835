#pragma once
// A transport that plays its peers for the driver's device tests, without
// sockets: each peer is the far end of its link (a LinkIo of its own), and
// the script says how the transport opens, which peers a connect tries and
// how each answers, and who knocks on the receiving side.
//
//   TransportScript a{.listen = LXDRV_ST_PORT_IN_USE};      // left out
//   TransportScript b{.peers = {{"b1", PeerAnswer::Refuses}, {"b2"}}};
//
// Links are made the way the real transports make them: a connect gives a
// link in Connecting state that the peer's answer completes or fails at a
// later poll; a knocking peer is accepted as a link that is up at once.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lxdrv/Transport.h"

namespace lumi::test {

enum class PeerAnswer {
  Takes,    // the link being made comes up
  Refuses,  // the link being made fails
  Waits,    // the link being made stays in the making
};

struct ScriptedPeerSpec {
  std::string name;
  PeerAnswer answer = PeerAnswer::Takes;
};

struct TransportScript {
  uint32_t listen = LXDRV_ST_OK;       // what opening the receiving side answers
  uint32_t openSending = LXDRV_ST_OK;  // what opening the sending side answers
  // After a failed open: the transport waits for its service and serves the
  // side by itself; here as if the service were there at once.
  bool waits = false;
  std::string problem{};  // why an open failed, for standard error
  // The peers a connect tries, in order. None: a connect answers
  // connectStatus.
  std::vector<ScriptedPeerSpec> peers{};
  uint32_t connectStatus = LXDRV_ST_NO_PEER;
  // A link that failed in the making is replaced by one to the next peer (as
  // over TCP); false: the failed link stays (as over Bluetooth).
  bool tryNext = true;
  uint32_t linkSpeed = 9600;
};

// The far end of one link.
class ScriptedPeer : public lxdrv::LinkIo {
 public:
  ScriptedPeer(std::string name, PeerAnswer answer) : name_(std::move(name)), answer_(answer) {}
  const std::string& name() const { return name_; }
  void SetAnswer(PeerAnswer a) { answer_ = a; }
  // True once our end of the link was closed.
  bool Closed() const { return closed_; }
  const std::vector<uint8_t>& Received() const { return received_; }

  ssize_t Send(int fd, const void* data, size_t n) override;
  ssize_t Receive(int fd, msghdr* msg) override;
  int Wait(int fd, short events, int ms) override;
  int ConnectError(int fd) override;
  int Queued(int fd) override;
  void Shutdown(int) override { closed_ = true; }
  void Close(int fd) override;

 private:
  std::string name_;
  PeerAnswer answer_;
  bool closed_ = false;
  std::vector<uint8_t> received_;
};

class ScriptedTransport : public lxdrv::Transport {
 public:
  ScriptedTransport(const lxdrv::DriverSettings& settings, TransportScript script);

  // A peer that knocks on the receiving side, to be accepted at a poll.
  void Knock(const std::string& peer);
  // The peer of that name, once a link to it was made; nullptr before.
  ScriptedPeer* Peer(const std::string& name);
  // Changes how a peer of the script answers the links made from now on.
  void SetAnswer(const std::string& peer, PeerAnswer answer);
  bool Listening() const { return listening_; }

  uint32_t Listen() override;
  void StopListening() override { listening_ = false; }
  bool ListenerLost() const override { return false; }
  std::unique_ptr<lxdrv::Link> Accept() override;
  uint32_t OpenSending() override;
  void CloseSending() override { sending_ = false; }
  uint32_t Connect(std::unique_ptr<lxdrv::Link>& link) override;
  bool ConnectNext(std::unique_ptr<lxdrv::Link>& link) override;
  std::string Problem() const override { return script_.problem; }
  bool Waiting() const override { return waiting_; }
  uint32_t LinkSpeed() const override { return script_.linkSpeed; }
  void WakeFds(bool, lxdrv::WakeSet&) const override {}

 private:
  std::unique_ptr<lxdrv::Link> MakeLink(const std::string& peer, PeerAnswer answer,
                                        lxdrv::Link::State state);
  uint32_t DialFrom(size_t index, std::unique_ptr<lxdrv::Link>& link);

  TransportScript script_;
  bool listening_ = false;
  bool sending_ = false;
  bool waiting_ = false;
  std::deque<std::string> knocking_;
  size_t next_ = 0;  // the peer to dial after the current one
  // Every link's far end; kept for the device's life, as links refer to them.
  std::deque<std::unique_ptr<ScriptedPeer>> ends_;
};

}  // namespace lumi::test
