// Whom the sending engine offers Single Response Mode: only a peer the link
// says is a Lumisend. A peer that ends the connection right after an offer
// gets the file again on a new link, without it, and is offered nothing more.
#include <gtest/gtest.h>

#include <algorithm>

#include "SendFixtures.h"
#include "uicore/MessageTexts.h"

namespace lumi::test {
namespace {

Bytes HeaderWithoutOffer(const std::string& name, uint32_t size) {
  return Packet(0x02, Cat({NameHeader(name), LengthHeader(size), TimeHeader(kFixtureTimeUtc)}));
}

Bytes LastPacket(const Bytes& data) {
  return Packet(0x82, BodyHeader(data, true));
}

TEST(SrmOffer, OnlyToAPeerKnownToBeALumisend) {
  const Bytes data = Pattern(100);
  struct Case {
    const char* what;
    bool lumisend;
    bool linkUpLater;  // connect status 2, then a poll with IRF_CONNECTED
    bool offered;
  } cases[] = {
      {"a Lumisend, linked at once", true, false, true},
      {"a Lumisend, linked at a later poll", true, true, true},
      {"any other peer", false, false, false},
      {"any other peer, linked at a later poll", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "a.bin", data);
    EngineRig rig;
    rig.dev.SetPeerLumisend(c.lumisend);
    if (c.linkUpLater) {
      rig.dev.QueuePoll(0);  // the connect attempt's own poll
      rig.dev.QueueReply(IR_CONNECT, {.status = 2});
      rig.dev.QueuePoll(IRF_CONNECTED);
    }
    rig.dev.Exchange(kConnectFast, kConnectOk);
    rig.dev.Exchange(c.offered ? FileHeaderPacket("a.bin", 100) : HeaderWithoutOffer("a.bin", 100),
                     kContinue);
    rig.dev.Exchange(LastPacket(data), kOk);
    rig.Queue(dir / "a.bin");
    rig.client.Start();
    ASSERT_TRUE(rig.RunToIdle());
    rig.dev.ExpectScriptDone();
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  }
}

// d/sub/a.bin, where the peer refuses to enter sub and ends the link at the
// offer in a.bin's first packet: the new link enters d again (not sub), and
// a.bin goes from its start without the offer; the rest of the tree follows.
TEST(SrmOffer, APeerThatEndsTheLinkAtTheOfferGetsTheFileAgainWithout) {
  const Bytes data = Pattern(100);
  TempDir dir;
  MakeDir(dir / "d");
  MakeDir(dir / "d/sub");
  WriteFile(dir / "d/sub/a.bin", data);
  WriteFile(dir / "b.bin", data);
  EngineRig rig;
  rig.dev.SetLink(2048, 4000000, ScriptedDevice::DevInfoWithName("peer"));
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(SetPathIn("d"), kOk);
  rig.dev.Exchange(SetPathIn("sub"), Hex("C3 00 03"));
  rig.dev.ExpectSent(FileHeaderPacket("a.bin", 100));
  rig.dev.QueuePoll(IRF_LINK_DOWN);
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(SetPathIn("d"), kOk);
  rig.dev.Exchange(HeaderWithoutOffer("a.bin", 100), kContinue);
  rig.dev.Exchange(LastPacket(data), kOk);
  rig.dev.Exchange(SetPathOut(), kOk);
  rig.dev.Exchange(SetPathOut(), kOk);
  rig.Queue(dir / "d");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{MSG_LAST_ITEM_FAILED});  // sub's refusal only
  // The link that went down was released before the next connect.
  const std::vector<uint32_t> codes = rig.dev.Codes();
  const size_t connects = rig.dev.CountOf(IR_CONNECT);
  EXPECT_EQ(connects, 2u);
  const auto second = std::find(std::find(codes.begin(), codes.end(), uint32_t(IR_CONNECT)) + 1,
                                codes.end(), uint32_t(IR_CONNECT));
  EXPECT_NE(std::find(codes.begin(), second, uint32_t(IR_DISCONNECT)), second);

  // Remembered while the program runs: the same peer is offered nothing in
  // the next transfer, another one is.
  for (const char* name : {"peer", "other"}) {
    SCOPED_TRACE(name);
    const bool offered = std::string(name) == "other";
    rig.dev.SetLink(2048, 4000000, ScriptedDevice::DevInfoWithName(name));
    rig.dev.Exchange(kConnectFast, kConnectOk);
    rig.dev.Exchange(offered ? FileHeaderPacket("b.bin", 100) : HeaderWithoutOffer("b.bin", 100),
                     kContinue);
    rig.dev.Exchange(LastPacket(data), kOk);
    rig.Queue(dir / "b.bin");
    rig.client.Start();
    ASSERT_TRUE(rig.RunToIdle());
    rig.dev.ExpectScriptDone();
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{MSG_LAST_ITEM_FAILED});
  }
}

TEST(SrmOffer, TheFileGoesAgainOnlyOnce) {
  const Bytes data = Pattern(100);
  TempDir dir;
  WriteFile(dir / "a.bin", data);
  WriteFile(dir / "b.bin", data);
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.ExpectSent(FileHeaderPacket("a.bin", 100));
  rig.dev.QueuePoll(IRF_LINK_DOWN);
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.ExpectSent(HeaderWithoutOffer("a.bin", 100));
  rig.dev.QueuePoll(IRF_LINK_DOWN);
  rig.Queue(dir / "a.bin");
  rig.Queue(dir / "b.bin");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{MSG_TERMINATED_BY_PEER});
  EXPECT_EQ(rig.queue.GetCount(), 0u);
  EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 2u);
}

}  // namespace
}  // namespace lumi::test
