// The device's rules for several transports, against scripted transports and
// peers (no sockets): a transport that cannot open is left out, one that
// waits for its service is kept, the sending side dials the next peer and the
// next transport, and the receiving side takes the first peer of any and
// turns the rest away while its link is up.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "lxdrv/Device.h"
#include "lxdrv/abi/lxdrv_abi.h"

namespace lumi::test {
namespace {

enum class Do {
  OpenReceiving,
  OpenSending,
  Connect,
  PollReceiving,
  PollSending,
  Knock,       // a peer knocks on a transport's receiving side
  Answer,      // a peer of a transport answers the next links so
  TurnedAway,  // polls of the receiving side close on a knocking peer
  Kept,        // the link to a peer is still open
};

struct Step {
  Do what;
  uint32_t status = LXDRV_ST_OK;  // requests: the status expected
  uint32_t flags = 0;             // polls: the flags expected
  std::string peer{};             // polls with news: the peer linked; else the peer meant
  PeerAnswer answer = PeerAnswer::Takes;
};

Step OpenReceiving(uint32_t status = LXDRV_ST_OK) {
  return {Do::OpenReceiving, status};
}
Step OpenSending(uint32_t status = LXDRV_ST_OK) {
  return {Do::OpenSending, status};
}
Step Connect(uint32_t status) {
  return {Do::Connect, status};
}
Step PollReceiving(uint32_t flags, std::string peer = {}) {
  return {Do::PollReceiving, LXDRV_ST_OK, flags, std::move(peer)};
}
Step PollSending(uint32_t flags, std::string peer = {}) {
  return {Do::PollSending, LXDRV_ST_OK, flags, std::move(peer)};
}
// Peers are named by their transport's letter: "b2" is a peer of the second.
Step Knock(std::string peer) {
  return {Do::Knock, LXDRV_ST_OK, 0, std::move(peer)};
}
Step Answer(std::string peer, PeerAnswer answer) {
  return {Do::Answer, LXDRV_ST_OK, 0, std::move(peer), answer};
}
Step TurnedAway(std::string peer) {
  return {Do::TurnedAway, LXDRV_ST_OK, 0, std::move(peer)};
}
Step Kept(std::string peer) {
  return {Do::Kept, LXDRV_ST_OK, 0, std::move(peer)};
}

struct Case {
  const char* name;
  std::vector<TransportScript> transports;  // named "a", "b", "c" in this order
  std::vector<Step> steps;
  std::string said;  // what the device writes on standard error
};

constexpr uint32_t kRefused = LXDRV_ST_CANNOT_INIT;
ScriptedPeerSpec Refusing(const char* name) {
  return {name, PeerAnswer::Refuses};
}

const Case kCases[] = {
    // --- opening ---
    {"AloneItsFailureIsTheSides", {{.listen = kRefused}}, {OpenReceiving(kRefused)}, ""},
    {"OneThatCannotOpenIsLeftOutAndSaidOnce",
     {{.listen = LXDRV_ST_PORT_IN_USE, .problem = "port taken"}, {}},
     {OpenReceiving(), Knock("b1"), PollReceiving(IRF_INCOMING, "b1"), OpenReceiving()},
     "lxdrv: a: port taken, left out\n"},
    {"NoneOpensAndTheFirstStatusIsTheSides",
     {{.listen = kRefused}, {.listen = LXDRV_ST_PORT_IN_USE}},
     {OpenReceiving(kRefused)},
     "lxdrv: a: status 42, left out\nlxdrv: b: status 11, left out\n"},
    {"OneWaitingForItsServiceIsKeptAndServes",
     {{.listen = kRefused, .waits = true, .problem = "no daemon"}, {}},
     {OpenReceiving(), Knock("a1"), PollReceiving(IRF_INCOMING, "a1")},
     "lxdrv: a: no daemon, left out until it appears\n"},
    {"OneWaitingDoesNotCountAsOpen",
     {{.listen = kRefused, .waits = true}, {.listen = LXDRV_ST_PORT_IN_USE}},
     {OpenReceiving(kRefused)},
     "lxdrv: a: status 42, left out until it appears\nlxdrv: b: status 11, left out\n"},
    // --- dialling ---
    {"SendingTriesTheTransportsInTheListedOrder",
     {{.peers = {{"a1"}}}, {.peers = {{"b1"}}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(IRF_CONNECTED, "a1")},
     ""},
    {"NoPeerOnOneDialsTheNext",
     {{}, {.peers = {{"b1"}}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(IRF_CONNECTED, "b1")},
     ""},
    {"OneLeftOutIsNotDialled",
     {{.openSending = kRefused, .peers = {{"a1"}}}, {.peers = {{"b1"}}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(IRF_CONNECTED, "b1")},
     "lxdrv: a: status 42, left out\n"},
    {"ARefusedLinkDialsTheTransportsNextPeerThenTheNextTransport",
     {{.peers = {Refusing("a1"), Refusing("a2")}}, {.peers = {{"b1"}}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(0), PollSending(0),
      PollSending(IRF_CONNECTED, "b1")},
     ""},
    {"ATransportThatKeepsItsFailedLinkHasItReportedDown",
     {{.peers = {Refusing("a1")}, .tryNext = false}, {.peers = {{"b1"}}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(IRF_LINK_DOWN),
      PollSending(IRF_LINK_DOWN)},
     ""},
    {"NobodyTakingTheLinkIsNoPeerYetAndTheNextPollDialsAgain",
     {{.peers = {Refusing("a1")}}, {.peers = {Refusing("b1")}}},
     {OpenSending(), Connect(LXDRV_ST_CONNECTING), PollSending(0), PollSending(0),
      Answer("a1", PeerAnswer::Takes), PollSending(IRF_CONNECTED, "a1")},
     ""},
    {"TheFirstFailureOtherThanNoPeerIsTheEngines",
     {{}, {.connectStatus = LXDRV_ST_MEDIUM_BUSY}, {.connectStatus = kRefused}},
     {OpenSending(), Connect(LXDRV_ST_MEDIUM_BUSY)},
     ""},
    {"NoPeerOnAnyIsNoPeer", {{}, {}}, {OpenSending(), Connect(LXDRV_ST_NO_PEER)}, ""},
    {"BusyWithALinkToOurOwnReceivingSideIsNoPeerYet",
     {{.connectStatus = LXDRV_ST_MEDIUM_BUSY}},
     {OpenReceiving(), OpenSending(), Knock("a9"), Connect(LXDRV_ST_NO_PEER)},
     ""},
    // --- receiving ---
    {"ReceivingTakesTheFirstPeerOfAnyAndTurnsTheRestAway",
     {{}, {}},
     {OpenReceiving(), Knock("b1"), Knock("a1"), PollReceiving(IRF_INCOMING, "a1"), Knock("b2"),
      TurnedAway("b1"), TurnedAway("b2"), Kept("a1")},
     ""},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Runs one case: a device of the case's transports, each engine with a block
// of its own.
class Rig {
 public:
  explicit Rig(const Case& c) {
    lxdrv::DriverSettings settings;
    std::vector<lxdrv::NamedTransport> named;
    for (size_t i = 0; i < c.transports.size(); ++i) {
      TransportScript script = c.transports[i];
      script.linkSpeed = SpeedOf(i);
      auto t = std::make_unique<ScriptedTransport>(settings, std::move(script));
      transports_.push_back(t.get());
      named.push_back({std::string(1, char('a' + i)), std::move(t)});
    }
    device_ = std::make_unique<lxdrv::Device>(settings, std::move(named));
  }

  void Run(const Step& s) {
    switch (s.what) {
      case Do::OpenReceiving:
        EXPECT_EQ(Request(receiving_, IR_OPEN_SERVER), s.status);
        break;
      case Do::OpenSending:
        EXPECT_EQ(Request(sending_, IR_OPEN_CLIENT), s.status);
        break;
      case Do::Connect:
        EXPECT_EQ(Request(sending_, IR_CONNECT), s.status);
        break;
      case Do::PollReceiving:
        CheckPoll(receiving_, s);
        break;
      case Do::PollSending:
        CheckPoll(sending_, s);
        break;
      case Do::Knock:
        TransportOf(s.peer).Knock(s.peer);
        break;
      case Do::Answer:
        TransportOf(s.peer).SetAnswer(s.peer, s.answer);
        break;
      case Do::TurnedAway:
        PollUntilTurnedAway(s.peer);
        break;
      case Do::Kept: {
        ScriptedPeer* p = TransportOf(s.peer).Peer(s.peer);
        ASSERT_NE(p, nullptr) << s.peer << " was never linked";
        EXPECT_FALSE(p->Closed()) << s.peer;
        break;
      }
    }
  }

 private:
  using Block = std::vector<uint8_t>;
  static uint32_t SpeedOf(size_t transport) { return 1000 * uint32_t(transport + 1); }

  uint32_t Request(Block& b, uint32_t code) {
    EXPECT_EQ(device_->Request(code, b.data(), uint32_t(b.size())), 1);
    return lxdrv_get32(b.data() + LXDRV_OFF_STATUS);
  }

  ScriptedTransport& TransportOf(const std::string& peer) {
    return *transports_.at(size_t(peer.at(0) - 'a'));
  }

  // The flags, and with news of a link, the peer and the speed of the
  // transport that made it.
  void CheckPoll(Block& b, const Step& s) {
    ASSERT_EQ(Request(b, IR_POLL), LXDRV_ST_OK);
    EXPECT_EQ(lxdrv_get32(b.data() + LXDRV_OFF_FLAGS), s.flags);
    if (s.peer.empty()) return;
    const uint8_t len = b[LXDRV_OFF_DEV_INFO_LEN];
    ASSERT_GE(len, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[LXDRV_OFF_DEV_INFO + 2]), len - 2),
              s.peer);
    EXPECT_EQ(lxdrv_get32(b.data() + LXDRV_OFF_LINK_SPEED), SpeedOf(size_t(s.peer[0] - 'a')));
  }

  // The listener is looked at now and then while a link is up, not at every
  // poll: poll until the peer has been turned away, each poll without news.
  void PollUntilTurnedAway(const std::string& peer) {
    ScriptedTransport& t = TransportOf(peer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(t.Peer(peer) && t.Peer(peer)->Closed())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << peer << " was never turned away";
      ASSERT_EQ(Request(receiving_, IR_POLL), LXDRV_ST_OK);
      ASSERT_EQ(lxdrv_get32(receiving_.data() + LXDRV_OFF_FLAGS), 0u);
    }
  }

  std::vector<ScriptedTransport*> transports_;
  std::unique_ptr<lxdrv::Device> device_;
  Block receiving_ = Block(LXDRV_BLOCK_SIZE);
  Block sending_ = Block(LXDRV_BLOCK_SIZE);
};

class SeveralTransports : public ::testing::TestWithParam<Case> {};

TEST_P(SeveralTransports, FollowTheDevicesRules) {
  const Case& c = GetParam();
  ::testing::internal::CaptureStderr();
  {
    Rig rig(c);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      rig.Run(c.steps[i]);
      if (HasFatalFailure()) break;
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeveralTransports, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumi::test
