// A receiving Lumisend against TCP peers that break the pace of a
// conversation: one that asks and never reads, one that stalls, one that
// goes on after being refused, and ones that leave or stop sending right
// after their last packet. Each time the next peer must be served.
#include <atomic>
#include <thread>

#include "FaultKit.h"
#include "control/WindowMessages.h"

namespace lumi::faults {
namespace {

// What the receiver may grow by while the requests wait, measured from where
// it stood once connected (as the other bad-peer tests measure), so that the
// libraries it loads do not count.
constexpr long kRssGrowthLimitKb = 24 * 1024;
const std::string kGet("\x83\x00\x03", 3);

std::string Repeat(const std::string& piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

std::string WholeObject(const std::string& name, const std::string& bytes) {
  return ObexPacket(
      0x82, NameHeader(name) + LengthHeader(uint32_t(bytes.size())) + BodyHeader(0x49, bytes));
}

class PacedPeer : public ::testing::Test {
 protected:
  // idleSeconds: the driver's IdleTimeout; promptOnRcv: every connection is
  // asked about, and the harness's display refuses.
  void Start(const std::string& idleSeconds = "30", bool promptOnRcv = false) {
    o.listenPort = FreeLoopbackPort();
    o.env.push_back("LXDRV_IDLETIMEOUT=" + idleSeconds);
    if (promptOnRcv) {
      o.writeSettings = false;
      fs::create_directories(rx.SettingsFile().parent_path());
      WriteFile(rx.SettingsFile(),
                "[main]\nFirstTime=no\nTimerInterval=0\nPromptOnReplace=0\nPromptOnRcv=1\n");
    }
    fs::create_directories(rx.Inbox());
    ASSERT_TRUE(rx.Start(o)) << rx.Log();
  }
  void Connected(RawPeer& peer) {
    ASSERT_TRUE(peer.Connect(o.listenPort));
    ASSERT_TRUE(peer.Write(ConnectRequest(0xFFFF)));
    ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  }
  void TearDown() override {
    if (!rx.Running()) return;
    EXPECT_TRUE(rx.WaitIdle(60s));
    if (promptedAway) {
      // Served only after a prompt now: the refusal ends it at once.
      RawPeer late;
      ASSERT_TRUE(late.Connect(o.listenPort));
      ASSERT_TRUE(late.Write(ConnectRequest()));
      EXPECT_EQ(uint8_t(late.ReadPacket(5s)[0]), 0xC3);
    } else {
      EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "after"));
    }
    EXPECT_EQ(rx.Stop(), 0);
  }

  TempRoot tmp;
  Lumi rx{tmp.path, "rx"};
  Lumi::Options o;
  bool promptedAway = false;
};

TEST_F(PacedPeer, ThousandsOfGetsWhoseAnswersAreNeverReadKeepMemoryFlat) {
  Start();
  WriteFile(rx.Inbox() / "index.txt", RandomBytes(2 << 20, 3));
  RawPeer peer;
  Connected(peer);
  const long rssConnected = rx.RssKb();
  // 20,000 requests in one write; a Lumisend that stops reading them leaves
  // them in the socket buffers, which take them all.
  ASSERT_TRUE(peer.Write(Repeat(kGet, 20000)));
  long peak = 0;
  for (int i = 0; i < 30; ++i) {
    peak = std::max(peak, rx.RssKb());
    std::this_thread::sleep_for(100ms);
  }
  RecordProperty("PeakRssKb", std::to_string(peak));
  RecordProperty("ConnectedRssKb", std::to_string(rssConnected));
  EXPECT_LT(peak - rssConnected, kRssGrowthLimitKb);
  EXPECT_TRUE(rx.Send(WM_REMOTE_QUERY).has_value());
  // Once the peer reads, it is answered on.
  for (int i = 0; i < 50; ++i) {
    const std::string answer = peer.ReadPacket(5s);
    ASSERT_FALSE(answer.empty()) << i;
    EXPECT_TRUE(uint8_t(answer[0]) == 0x90 || uint8_t(answer[0]) == 0xA0) << i;
  }
  peer.Close();
  EXPECT_TRUE(rx.WaitIdle(20s));
  fs::remove(rx.Inbox() / "index.txt");
}

TEST_F(PacedPeer, AStalledPeerIsDroppedAndOneKnockingMeanwhileIsRefused) {
  Start("1");
  RawPeer stalled;
  Connected(stalled);
  // What the times were, for the record (the checks wait generously).
  const auto start = std::chrono::steady_clock::now();
  auto record = [&](const char* what) {
    RecordProperty(what, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
  };
  // A knocking peer hears at once, not after the stalled one is gone.
  RawPeer knocking;
  ASSERT_TRUE(knocking.Connect(o.listenPort));
  knocking.Write(ConnectRequest());
  EXPECT_TRUE(knocking.Closed(3s));
  record("RefusedAfterMs");
  // The stalled peer's packet stays unfinished.
  ASSERT_TRUE(stalled.Write(std::string("\x82\x01\x00", 3)));
  EXPECT_TRUE(stalled.Closed(10s));
  record("StalledDroppedAfterMs");
  EXPECT_TRUE(rx.WaitIdle(5s));
  RawPeer next;
  Connected(next);
  record("NextServedAfterMs");
  next.Write(ObexPacket(0x81, ""));
  EXPECT_EQ(uint8_t(next.ReadPacket(5s)[0]), 0xA0);
  EXPECT_EQ(InboxNames(rx), "");
}

TEST_F(PacedPeer, BytesAfterARefusedConnectDoNotKeepTheNextPeerOut) {
  Start("30", true);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    RawPeer refused;
    ASSERT_TRUE(refused.Connect(o.listenPort));
    ASSERT_TRUE(refused.Write(ConnectRequest()));
    ASSERT_EQ(uint8_t(refused.ReadPacket(5s)[0]), 0xC3);
    // It sends its object anyway, and leaves.
    refused.Write(WholeObject("pushed.txt", "never stored"));
    refused.Close();
  }
  EXPECT_EQ(InboxNames(rx), "");
  promptedAway = true;
}

TEST_F(PacedPeer, AnObjectIsKeptWhenThePeerLeavesRightAfterItsLastPacket) {
  Start();
  const std::string bytes = RandomBytes(30000, 4);
  struct Case {
    const char* what;
    bool halfClose;
  } const cases[] = {{"closes at once", false}, {"ends its sending, reads on", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string(c.halfClose ? "half" : "gone") + ".bin";
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(o.listenPort));
    ASSERT_TRUE(peer.Write(ConnectRequest() + WholeObject(name, bytes) + ObexPacket(0x81, "")));
    if (c.halfClose) {
      peer.EndSending();
      for (int i = 0; i < 3; ++i) EXPECT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0) << i;
      EXPECT_TRUE(peer.Closed(5s));
    } else {
      peer.Close();
    }
    ASSERT_TRUE(rx.WaitIdle(20s));
    EXPECT_TRUE(ReadFile(rx.Inbox() / name) == bytes) << InboxNames(rx);
    fs::remove(rx.Inbox() / name);
  }
}

// A push that is retried until one goes through (obexftp gives up at once
// when it is turned away): true once one did within the limit.
bool PushGetsThrough(Lumi& rx, int port, const fs::path& src, std::chrono::seconds limit) {
  return WaitUntil(
      [&] {
        if (!Obexftp(port, {"-p", "waiting.bin"}, src, 10s).Done("waiting.bin")) return false;
        return ReadFile(rx.Inbox() / "waiting.bin") == ReadFile(src / "waiting.bin");
      },
      limit);
}

// A crowd of silent connections, all at once: the first takes the one link,
// every other is turned away at once, and a peer that wants to push does not
// wait for the silent holder's time-out: the holder gives way to it.
TEST_F(PacedPeer, ACrowdOfSilentConnectionsDoesNotKeepAPeerOut) {
  Start();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "waiting.bin", RandomBytes(5000, 8));
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int i = 0; i < 200; ++i) {
    crowd.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(crowd.back()->Connect(o.listenPort)) << i;
  }
  EXPECT_TRUE(PushGetsThrough(rx, o.listenPort, src, 20s)) << rx.Log();
  int open = 0;
  for (auto& peer : crowd) open += !peer->Closed(5s);
  EXPECT_EQ(open, 0);
  fs::remove(rx.Inbox() / "waiting.bin");
}

// A peer that keeps the link from its time-out by sending ten bytes of an
// object now and then: while another peer wants to push, it is ended as
// stalled and its part removed, and the other one is served.
TEST_F(PacedPeer, ADripInsideAnObjectGivesWayToAPeerThatWaits) {
  Start();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "waiting.bin", RandomBytes(5000, 9));
  RawPeer drip;
  Connected(drip);
  ASSERT_TRUE(drip.Write(ObexPacket(0x02, NameHeader("drip.bin") + LengthHeader(1 << 20))));
  ASSERT_EQ(uint8_t(drip.ReadPacket(5s)[0]), 0x90);
  std::atomic<bool> stop{false};
  std::thread dripping([&] {
    while (!stop) {
      if (!drip.Write(ObexPacket(0x02, BodyHeader(0x48, "ten bytes!")))) return;
      if (drip.ReadPacket(5s).empty()) return;
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(PushGetsThrough(rx, o.listenPort, src, 20s)) << rx.Log();
  EXPECT_TRUE(drip.Closed(5s));
  stop = true;
  dripping.join();
  EXPECT_EQ(InboxNames(rx), "waiting.bin");
  fs::remove(rx.Inbox() / "waiting.bin");
}

}  // namespace
}  // namespace lumi::faults
