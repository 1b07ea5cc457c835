// The sending engine in Single Response Mode: offered in every file's first
// packet, used only once the peer's CONTINUE confirms it; after that a file
// that fits in one packet goes whole in one final PUT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "SendFixtures.h"
#include "uicore/MessageTexts.h"

namespace lumi::test {
namespace {

constexpr size_t kPiece = 442;  // 64 x 7 = 448 bytes a packet, less two heads

// The body packets of data at kPiece bytes each.
std::vector<Bytes> BodyPackets(const Bytes& data) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    const bool last = at + n == data.size();
    out.push_back(Packet(last ? 0x82 : 0x02,
                         BodyHeader(Bytes(data.begin() + at, data.begin() + at + n), last)));
  }
  return out;
}

// A file in one final packet: the header packet's headers, then all of it
// as End-of-Body.
Bytes WholeFilePacket(const std::string& name, const Bytes& data) {
  return Packet(0x82, Cat({NameHeader(name), LengthHeader(uint32_t(data.size())),
                           TimeHeader(kFixtureTimeUtc), BodyHeader(data, true)}));
}

// Name "x.bin" 15 bytes, Length 5, Time 19, End-of-Body head 3, packet head
// 3: the largest file that fits whole in a 448-byte packet.
constexpr size_t kWholeMax = 448 - 3 - 15 - 5 - 19 - 3;

struct SrmRig : EngineRig {
  SrmRig() {
    dev.SetLink(64, 115200);
    dev.Exchange(kConnectSlow, kConnectOk);
  }
  // IR_RECEIVE requests made between the first and the last body packet.
  size_t ReceivesAmongBodies() const {
    const auto& r = dev.requests();
    size_t sends = 0, receives = 0;
    for (const RecordedRequest& q : r) {
      if (q.code == IR_SEND) ++sends;
      if (q.code == IR_RECEIVE && sends >= 3 && sends < dev.Sent().size()) ++receives;
    }
    return receives;
  }
};

TEST(SingleResponse, ConfirmedSendsTheBodyWithoutWaitingIgnoredStaysLockStep) {
  const Bytes data = Pattern(5 * kPiece + 17);
  const std::vector<Bytes> bodies = BodyPackets(data);
  struct Case {
    const char* what;
    Bytes answer;  // to the first packet
    size_t waits;  // receives between the body packets
  } cases[] = {
      {"confirmed", kSrmConfirmed, 0},
      {"ignored", kContinue, bodies.size() - 1},
      {"refused value", Hex("90 00 05 97 00"), bodies.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "a.bin", data);
    SrmRig rig;
    rig.dev.Exchange(FileHeaderPacket("a.bin", uint32_t(data.size())), c.answer);
    const bool srm = c.waits == 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
      const bool last = i + 1 == bodies.size();
      if (srm && !last) {
        rig.dev.ExpectSent(bodies[i]);
      } else {
        rig.dev.Exchange(bodies[i], last ? kOk : kContinue);
      }
    }
    rig.Queue(dir / "a.bin");
    rig.client.Start();
    // A lock-step engine always waits for its peer between packets.
    bool ready = false;
    for (int i = 0; i < 2000 && (!rig.client.IsIdle() || rig.client.m_startPending); ++i) {
      rig.client.Step();
      ready = ready || rig.client.SendReady();
    }
    EXPECT_EQ(ready, srm);
    ASSERT_TRUE(rig.client.IsIdle());
    rig.dev.ExpectScriptDone();
    EXPECT_EQ(rig.ReceivesAmongBodies(), c.waits);
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  }
}

TEST(SingleResponse, SmallFilesGoWholeOnlyAfterThePeerConfirmed) {
  const Bytes first = Pattern(10), fits = Pattern(kWholeMax), over = Pattern(kWholeMax + 1);
  struct Case {
    const char* what;
    int setting;
    Bytes answer;  // to every header packet
    bool whole;
  } cases[] = {
      {"confirmed", 1, kSrmConfirmed, true},
      {"not confirmed", 1, kContinue, false},
      {"off here", 0, kSrmConfirmed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "a.bin", first);
    WriteFile(dir / "b.bin", fits);
    WriteFile(dir / "c.bin", over);
    SrmRig rig;
    rig.settings.SingleResponse = c.setting;
    auto lockStep = [&](const char* name, const Bytes& data) {
      Bytes head = FileHeaderPacket(name, uint32_t(data.size()));
      if (!c.setting) head = Packet(0x02, Bytes(head.begin() + 3, head.end() - kSrmOffer.size()));
      rig.dev.Exchange(head, c.answer);
      rig.dev.Exchange(Packet(0x82, BodyHeader(data, true)), kOk);
    };
    // The first file goes as always: only its answer tells what the peer is.
    lockStep("a.bin", first);
    if (c.whole) {
      rig.dev.Exchange(WholeFilePacket("b.bin", fits), kOk);
    } else {
      lockStep("b.bin", fits);
    }
    lockStep("c.bin", over);  // one byte more than a packet holds
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) rig.Queue(dir / name);
    rig.client.Start();
    ASSERT_TRUE(rig.RunToIdle());
    rig.dev.ExpectScriptDone();
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  }
}

// The next file is opened and read while the peer stores the one before;
// what is not a readable file is still met, and reported, in its turn.
TEST(SingleResponse, ItemsAfterAWholeFileKeepTheirOrderAndMessages) {
  TempDir dir;
  WriteFile(dir / "a.bin", Pattern(10));
  WriteFile(dir / "b.bin", Pattern(20));
  MakeDir(dir / "d");
  WriteFile(dir / "d/e.bin", Pattern(30));
  WriteFile(dir / "f.bin", Pattern(40));
  SrmRig rig;
  rig.dev.Exchange(FileHeaderPacket("a.bin", 10), kSrmConfirmed);
  rig.dev.Exchange(Packet(0x82, BodyHeader(Pattern(10), true)), kOk);
  rig.dev.Exchange(WholeFilePacket("b.bin", Pattern(20)), kOk);
  rig.dev.Exchange(SetPathIn("d"), kOk);
  rig.dev.Exchange(WholeFilePacket("e.bin", Pattern(30)), kOk);
  rig.dev.Exchange(SetPathOut(), kOk);
  rig.dev.Exchange(WholeFilePacket("f.bin", Pattern(40)), Hex("C3 00 03"));
  for (const char* name : {"a.bin", "b.bin", "missing.bin", "d", "f.bin"}) rig.Queue(dir / name);
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.display.BoxTexts(),
            (std::vector<std::string>{
                std::string(MessageText(MSG_CANNOT_OPEN_ITEM)) + "\n" + (dir / "missing.bin"),
                MessageText(MSG_LAST_ITEM_FAILED)}));
  EXPECT_EQ(rig.queue.GetCount(), 0u);
}

// The file after a whole one is opened and read while the peer stores that
// one: it goes as it was then, its Time included, whatever becomes of it
// before its turn; a cancel meanwhile leaves nothing open.
TEST(SingleResponse, APreparedFileGoesAsItWasWhenPrepared) {
  const Bytes first = Pattern(10), second = Pattern(20), third = Pattern(30);
  struct Case {
    const char* what;
    void (*change)(const std::string& path);  // null: the user cancels instead
  } cases[] = {
      {"truncated", [](const std::string& p) { EXPECT_EQ(::truncate(p.c_str(), 0), 0); }},
      {"grown", [](const std::string& p) { WriteFile(p, Pattern(300)); }},
      {"replaced",
       [](const std::string& p) {
         EXPECT_EQ(::unlink(p.c_str()), 0);
         MakeDir(p);
       }},
      {"cancelled", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "a.bin", first);
    WriteFile(dir / "b.bin", second);
    WriteFile(dir / "c.bin", third);
    SrmRig rig;
    rig.dev.Exchange(FileHeaderPacket("a.bin", 10), kSrmConfirmed);
    rig.dev.Exchange(Packet(0x82, BodyHeader(first, true)), kOk);
    if (c.change) {
      rig.dev.Exchange(WholeFilePacket("b.bin", second), kOk);
      rig.dev.Exchange(WholeFilePacket("c.bin", third), kOk);
    } else {
      rig.dev.ExpectSent(WholeFilePacket("b.bin", second));
    }
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) rig.Queue(dir / name);
    const size_t fds = OpenDescriptors();
    rig.client.Start();
    // CONNECT, a.bin's two packets, then b.bin whole: c.bin is prepared.
    for (int i = 0; i < 100 && rig.dev.Sent().size() < 4; ++i) rig.client.Step();
    ASSERT_EQ(rig.dev.Sent().size(), 4u);
    if (c.change) {
      c.change(dir / "c.bin");
    } else {
      rig.client.Cancel();
    }
    ASSERT_TRUE(rig.RunToIdle());
    rig.dev.ExpectScriptDone();
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
    EXPECT_EQ(rig.queue.GetCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), fds);
  }
}

TEST(SingleResponse, OffAndDirectoriesOfferNothing) {
  TempDir dir;
  MakeDir(dir / "d");
  WriteFile(dir / "d/a.txt", {});
  EngineRig rig;
  rig.settings.SingleResponse = 0;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(SetPathIn("d"), kOk);
  rig.dev.Exchange(
      Packet(0x02, Cat({NameHeader("a.txt"), LengthHeader(0), TimeHeader(kFixtureTimeUtc)})),
      kSrmConfirmed);  // a confirmation nobody asked for changes nothing
  rig.dev.Exchange(Hex("82 00 06 49 00 03"), kOk);
  rig.dev.Exchange(SetPathOut(), kOk);
  rig.Queue(dir / "d");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
}

// The link is looked at every kSrmLookEvery packets, not before each: a
// failure that arrives meanwhile is seen at the next look, and nothing is
// sent after it.
TEST(SingleResponse, FailureMidObjectIsReadAtTheNextLookAtTheLink) {
  constexpr int kEvery = CObexClient::kSrmLookEvery;
  const Bytes data = Pattern(3 * kEvery * kPiece);
  const std::vector<Bytes> bodies = BodyPackets(data);
  TempDir dir;
  WriteFile(dir / "a.bin", data);
  SrmRig rig;
  rig.dev.Exchange(FileHeaderPacket("a.bin", uint32_t(data.size())), kSrmConfirmed);
  // The step that takes the confirmation sends the first body and ends; the
  // next one looks at the link, then sends a look's worth.
  rig.dev.ExpectSent(bodies[0]);
  rig.dev.ExpectSent(bodies[1]);
  // The peer could not write: its answer comes while packets still flow.
  rig.dev.QueuePacket(Hex("D0 00 03"));
  for (int i = 2; i <= kEvery; ++i) rig.dev.ExpectSent(bodies[i]);
  rig.Queue(dir / "a.bin");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();  // nothing sent after the answer was seen
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{MSG_LAST_ITEM_FAILED});
  EXPECT_EQ(rig.queue.GetCount(), 0u);
}

TEST(SingleResponse, HeldBytesStopTheFlowAndCancelStillEnds) {
  const Bytes data = Pattern(6 * kPiece);
  const std::vector<Bytes> bodies = BodyPackets(data);
  TempDir dir;
  WriteFile(dir / "a.bin", data);
  SrmRig rig;
  rig.dev.Exchange(FileHeaderPacket("a.bin", uint32_t(data.size())), kSrmConfirmed);
  rig.dev.ExpectSent(bodies[0]);
  rig.remote.RemoteAttached = true;
  rig.Queue(dir / "a.bin");
  rig.client.Start();
  for (int i = 0; i < 100 && !rig.client.m_srm; ++i) rig.client.Step();
  ASSERT_TRUE(rig.client.m_srm);
  ASSERT_EQ(rig.dev.Sent().size(), 3u);  // the step that took the confirmation sent one body
  // Further bodies need no answer first: the poll loop may step again at once.
  EXPECT_TRUE(rig.client.SendReady());
  // Nothing is read ahead: the next body is read straight into its packet.
  EXPECT_EQ(rig.client.m_item->m_pieceReady, 0);
  // The body went out unanswered and counts as sent.
  EXPECT_EQ(rig.remote.ClientStatus.itemBytes(), kPiece);
  // While the driver holds unsent bytes, no step gives it more.
  rig.dev.SetSendPending(true);
  for (int i = 0; i < 5; ++i) rig.client.Step();
  EXPECT_EQ(rig.dev.Sent().size(), 3u);
  // A cancel meanwhile ends the object and the connection.
  rig.client.Cancel();
  EXPECT_TRUE(rig.client.IsIdle());
  EXPECT_FALSE(rig.client.SendReady());
  EXPECT_EQ(rig.dev.CountOf(IR_DISCONNECT), 1u);
  EXPECT_EQ(rig.queue.GetCount(), 0u);
}

}  // namespace
}  // namespace lumi::test
