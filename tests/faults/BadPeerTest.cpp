// Peers that misbehave on the wire, played by hand over TCP: garbage, a
// length field larger than what follows, packets longer than any Lumisend
// takes, and silence. Lumisend must end the connection or wait (a waiting
// transfer ends with a cancel), never crash or buffer without bound, and then
// serve the next transfer.
#include <thread>

#include "FaultKit.h"
#include "control/WindowMessages.h"

namespace lumi::faults {
namespace {

constexpr long kRssGrowthLimitKb = 24 * 1024;

std::string Repeat(const std::string& piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// A packet of len bytes (len up to 0xFFFF) with the given code.
std::string LongPacket(uint8_t code, size_t len) {
  return ObexPacket(code, std::string(len - 3, 'z'));
}

class BadClient : public ::testing::Test {
 protected:
  void SetUp() override {
    o.listenPort = FreeLoopbackPort();
    fs::create_directories(rx.Inbox());
    ASSERT_TRUE(rx.Start(o)) << rx.Log();
    rssAtStart = rx.RssKb();
  }
  void TearDown() override {
    EXPECT_TRUE(rx.WaitIdle(20s));
    EXPECT_EQ(InboxNames(rx), "");
    EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "after"));
    EXPECT_LT(rx.RssKb() - rssAtStart, kRssGrowthLimitKb);
    EXPECT_EQ(rx.Stop(), 0);
  }
  // The window still answers while a connection is in any state.
  bool Responsive() { return rx.Send(WM_REMOTE_QUERY).has_value(); }

  TempRoot tmp;
  Lumi rx{tmp.path, "rx"};
  Lumi::Options o;
  long rssAtStart = 0;
};

TEST_F(BadClient, GarbageBeforeAndAfterConnect) {
  const std::string garbage[] = {RandomBytes(4096, 1), ConnectRequest() + RandomBytes(9000, 2),
                                 std::string("\x02\x00\x01", 3)};  // a head shorter than itself
  for (const std::string& g : garbage) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(o.listenPort));
    peer.Write(g);
    EXPECT_TRUE(Responsive());
    peer.Close();
    EXPECT_TRUE(rx.WaitIdle(20s));
  }
  EXPECT_TRUE(rx.Running());
}

TEST_F(BadClient, LengthLargerThanWhatFollowsWaitsThenEndsWithTheLink) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(o.listenPort));
  ASSERT_TRUE(peer.Write(ConnectRequest()));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  const std::string put = ObexPacket(0x02, NameHeader("cut.bin") + LengthHeader(100000) +
                                               BodyHeader(0x48, std::string(1000, 'x')));
  // The head announces 0x8000 bytes; a few hundred follow and then nothing.
  std::string lying = put.substr(0, 400);
  lying[1] = char(0x80);
  lying[2] = 0x00;
  ASSERT_TRUE(peer.Write(lying));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(Responsive());
  EXPECT_EQ(peer.ReadPacket(200ms), "");  // nothing is answered to half a packet
  peer.Close();
}

TEST_F(BadClient, OverlongPacketsAreDroppedWithoutGrowth) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(o.listenPort));
  ASSERT_TRUE(peer.Write(ConnectRequest()));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  // 32 MB of packets at the largest length a head can give, more than
  // Lumisend ever takes; it may end the connection at any point.
  const std::string flood = Repeat(LongPacket(0x02, 0xFFFF), 16);
  for (int i = 0; i < 32 && peer.Write(flood); ++i) {
  }
  EXPECT_TRUE(Responsive());
  EXPECT_LT(rx.RssKb() - rssAtStart, kRssGrowthLimitKb);
  peer.Close();
}

TEST_F(BadClient, SilentPeerInTheMiddleOfAnObjectIsCancelled) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(o.listenPort));
  ASSERT_TRUE(peer.Write(ConnectRequest()));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  ASSERT_TRUE(peer.Write(ObexPacket(0x02, NameHeader("half.bin") + LengthHeader(100000) +
                                              BodyHeader(0x48, std::string(1000, 'x')))));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0x90);
  std::this_thread::sleep_for(1s);  // silence: the receiving side has no time limit
  EXPECT_FALSE(rx.Idle());
  EXPECT_EQ(rx.Send(WM_CANCEL_RECEIVE), 0);
  EXPECT_TRUE(peer.Closed(10s));
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
}

// Each request the receiving side will not serve is answered with a failure
// before the link ends, so the peer can report a refusal rather than a
// transport that broke under it.
TEST_F(BadClient, EveryRefusalIsAnsweredBeforeTheLinkEnds) {
  struct Refusal {
    const char* label;
    bool connectFirst;
    std::string request;
    uint8_t answer;
    int box;
  } cases[] = {
      {"name outside the inbox", true,
       ObexPacket(0x82, NameHeader("../escape.txt") + BodyHeader(0x49, "x")), 0xC3, 3057},
      {"body before any name", true, ObexPacket(0x82, BodyHeader(0x49, "x")), 0xC3, 3057},
      {"second name inside an object", true,
       ObexPacket(0x82, NameHeader("a.txt") + BodyHeader(0x48, "1") + NameHeader("b.txt") +
                            BodyHeader(0x49, "2")),
       0xC3, 3057},
      {"header running past the packet", true,
       std::string("\x02\x00\x08\x48\x00\x09"
                   "ab",
                   8),
       0xC0, 3058},
      {"packet above the limit", true, std::string("\x02\xFF\xFF", 3) + std::string(64, 'z'), 0xCD,
       3058},
      {"first request not CONNECT", false, ObexPacket(0x82, NameHeader("a.txt")), 0xC0, 3058},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t boxesBefore = rx.BoxIds().size();
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(o.listenPort));
    if (c.connectFirst) {
      ASSERT_TRUE(peer.Write(ConnectRequest()));
      ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
    }
    ASSERT_TRUE(peer.Write(c.request));
    const std::string answer = peer.ReadPacket(10s);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(uint8_t(answer[0]), c.answer);
    EXPECT_TRUE(peer.Closed(10s));
    EXPECT_TRUE(rx.WaitIdle(20s));
    EXPECT_TRUE(WaitUntil([&] { return rx.BoxIds().size() > boxesBefore; }, 10s));
    const std::vector<int> boxes = rx.BoxIds();
    EXPECT_EQ(std::vector<int>(boxes.begin() + long(boxesBefore), boxes.end()),
              std::vector<int>{c.box});
  }
}

// A replacement the user refuses (here the automatic answer refuses every
// question) is answered 0xC3 before the link ends, and the old file stays.
TEST(RefusedReplace, IsAnsweredBeforeTheLinkEnds) {
  TempRoot tmp;
  Lumi rx{tmp.path, "rx"};
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  o.promptOnReplace = 1;
  fs::create_directories(rx.Inbox());
  WriteFile(rx.Inbox() / "keep.txt", "old");
  ASSERT_TRUE(rx.Start(o)) << rx.Log();
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(o.listenPort));
  ASSERT_TRUE(peer.Write(ConnectRequest()));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0xA0);
  ASSERT_TRUE(peer.Write(ObexPacket(0x02, NameHeader("keep.txt") + LengthHeader(3))));
  ASSERT_EQ(uint8_t(peer.ReadPacket(5s)[0]), 0x90);
  ASSERT_TRUE(peer.Write(ObexPacket(0x82, BodyHeader(0x49, "new"))));
  const std::string answer = peer.ReadPacket(10s);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(uint8_t(answer[0]), 0xC3);
  EXPECT_TRUE(peer.Closed(10s));
  EXPECT_TRUE(rx.WaitIdle(20s));
  EXPECT_EQ(ReadFile(rx.Inbox() / "keep.txt"), "old");
  EXPECT_EQ(InboxNames(rx), "keep.txt");
  EXPECT_EQ(rx.Stop(), 0);
}

// ---- Lumisend sending to a peer that misbehaves ----

// Plays a well-behaved server for one connection: answers CONNECT and PUTs
// and returns the body bytes received.
std::string ServeOneObject(RawPeer& peer) {
  std::string body;
  for (;;) {
    const std::string p = peer.ReadPacket(10s);
    if (p.empty()) return body;
    const uint8_t op = uint8_t(p[0]);
    if (op == 0x80) {
      peer.Write(ObexPacket(0xA0, std::string{0x10, 0x00, 0x20, 0x00}));
      continue;
    }
    for (size_t at = 3; at + 3 <= p.size();) {
      const uint8_t id = uint8_t(p[at]);
      size_t len = 0;
      if ((id & 0xC0) == 0x00 || (id & 0xC0) == 0x40)
        len = (uint8_t(p[at + 1]) << 8) | uint8_t(p[at + 2]);
      else
        len = (id & 0xC0) == 0x80 ? 2 : 5;
      if (len == 0 || at + len > p.size()) break;
      if (id == 0x48 || id == 0x49) body += p.substr(at + 3, len - 3);
      at += len;
    }
    peer.Write(ObexPacket((op & 0x80) ? 0xA0 : 0x90, ""));
    if (op == 0x82) return body;
  }
}

struct ServerMisdeed {
  const char* label;
  std::string answer;      // written after the CONNECT request arrives
  bool needsCancel;        // the transfer waits until cancelled
  std::vector<int> boxes;  // shown by the sender
};

TEST(BadServer, LumisendSendsOnAfterEachMisdeed) {
  TempRoot tmp;
  RawPeer server;
  const int port = server.Listen();
  ASSERT_GT(port, 0);
  Lumi tx(tmp.path, "tx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  o.peerPort = port;
  ASSERT_TRUE(tx.Start(o)) << tx.Log();
  const long rssAtStart = tx.RssKb();
  const fs::path file = tmp.path / "payload.bin";
  const std::string bytes = RandomBytes(20000, 5);
  WriteFile(file, bytes);

  const ServerMisdeed misdeeds[] = {
      {"CONNECT answered by an unknown code", ObexPacket(0x12, RandomBytes(100, 6)), false, {3041}},
      {"random bytes", RandomBytes(3000, 7), false, {}},  // may wait for the rest of a "packet"
      {"length larger than what follows", std::string("\xA0\x40\x00\x10\x00\x20\x00", 7), true, {}},
      {"silence", "", true, {}},
      {"overlong answers", Repeat(LongPacket(0xA0, 0xFFFF), 64), false, {}},
  };
  for (const ServerMisdeed& m : misdeeds) {
    SCOPED_TRACE(m.label);
    const size_t boxesBefore = tx.BoxIds().size();
    ASSERT_TRUE(tx.Queue(file.string()));
    RawPeer link;
    ASSERT_TRUE(link.AcceptFrom(server, 10s));
    ASSERT_FALSE(link.ReadPacket(5s).empty());  // CONNECT
    if (!m.answer.empty()) link.Write(m.answer);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(tx.Send(WM_REMOTE_QUERY).has_value());
    if (m.needsCancel) {
      EXPECT_FALSE(tx.Idle());
      tx.Send(WM_CANCEL_SEND);
    }
    link.Close();
    ASSERT_TRUE(tx.WaitIdle(20s)) << tx.Log();
    std::vector<int> shown = tx.BoxIds();
    shown.erase(shown.begin(), shown.begin() + long(boxesBefore));
    if (!m.boxes.empty()) {
      EXPECT_EQ(shown, m.boxes);
    }
    EXPECT_LT(tx.RssKb() - rssAtStart, kRssGrowthLimitKb);

    // The next transfer reaches a peer that behaves.
    ASSERT_TRUE(tx.Queue(file.string()));
    RawPeer good;
    ASSERT_TRUE(good.AcceptFrom(server, 10s));
    EXPECT_EQ(ServeOneObject(good), bytes);
    good.Close();
    ASSERT_TRUE(tx.WaitIdle(20s));
  }
  EXPECT_EQ(tx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::faults
