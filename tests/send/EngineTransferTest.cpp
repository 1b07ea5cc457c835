// Whole transfers against a scripted peer: the exact bytes of every packet.
#include "SendFixtures.h"

namespace lumi::test {
namespace {

using Kind = RecordingDisplay::Kind;

// The packets of one file at a piece room of `piece` bytes, each answered
// CONTINUE and the last OK.
void ExpectFile(ScriptedDevice& dev, const std::string& name, const Bytes& data, size_t piece) {
  dev.Exchange(FileHeaderPacket(name, uint32_t(data.size())), kContinue);
  size_t at = 0;
  do {
    const size_t n = std::min(piece, data.size() - at);
    const bool last = at + n == data.size();
    const Bytes chunk(data.begin() + at, data.begin() + at + n);
    dev.Exchange(Packet(last ? 0x82 : 0x02, BodyHeader(chunk, last)), last ? kOk : kContinue);
    at += n;
  } while (at < data.size());
}

TEST(EngineTransfer, EmptyFile) {
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(FileHeaderPacket("a.txt", 0), kContinue);
  rig.dev.Exchange(Hex("82 00 06 49 00 03"), kOk);

  // The end in its order: "Transfer complete." at 100 percent, the beep, the
  // link dropped, then the dialog closed.
  std::vector<std::string> end;
  rig.display.onCall = [&](const DisplayCall& call) {
    const std::string link = rig.dev.CountOf(IR_DISCONNECT) ? " after disconnect" : "";
    if (call.kind == Kind::SetProgressText && call.text == "Transfer complete.")
      end.push_back("complete" + link);
    if (call.kind == Kind::Beep)
      end.push_back("beep at " + std::to_string(rig.ui.m_sendPercent) + link);
    if (call.kind == Kind::DestroyProgress) end.push_back("close" + link);
  };

  rig.Queue(dir / "a.txt");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(end, (std::vector<std::string>{"complete", "beep at 100", "close after disconnect"}));

  EXPECT_EQ(rig.dev.Codes(),
            (std::vector<uint32_t>{IR_OPEN_CLIENT, IR_POLL, IR_CONNECT, IR_SEND, IR_POLL,
                                   IR_RECEIVE, IR_SEND, IR_POLL, IR_RECEIVE, IR_SEND, IR_POLL,
                                   IR_RECEIVE, IR_DISCONNECT}));
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rig.display.CallsOf(Kind::Beep).size(), 1u);
  const auto texts = rig.display.CallsOf(Kind::SetProgressText);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front().text, "Lumisend is searching for someone to send to...");
  EXPECT_EQ(texts[1].text, "a.txt");
  EXPECT_EQ(texts.back().text, "Transfer complete.");
  EXPECT_EQ(rig.display.CallsOf(Kind::DestroyProgress).size(), 1u);
  EXPECT_EQ(rig.queue.GetCount(), 0u);
}

TEST(EngineTransfer, ExactMultipleOfThePieceEndsWithAFullPiece) {
  TempDir dir;
  const Bytes data = Pattern(442 * 3);
  WriteFile(dir / "three.bin", data);
  EngineRig rig;
  rig.dev.SetLink(64, 115200);  // negotiates 64 x 7 = 448: pieces of 442 bytes
  rig.dev.Exchange(kConnectSlow, kConnectOk);
  ExpectFile(rig.dev, "three.bin", data, 442);

  rig.Queue(dir / "three.bin");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.dev.Sent().size(), 5u);  // CONNECT, header, three pieces
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
}

TEST(EngineTransfer, SeventyThousandBytesInSmallPiecesWithReadAhead) {
  TempDir dir;
  const Bytes data = Pattern(70000);
  WriteFile(dir / "big.bin", data);
  EngineRig rig;
  rig.remote.RemoteAttached = true;
  rig.dev.SetLink(64, 115200);
  rig.dev.Exchange(kConnectSlow, kConnectOk);
  ExpectFile(rig.dev, "big.bin", data, 442);

  rig.Queue(dir / "big.bin");
  rig.client.Start();
  // After every body packet but the last, the next piece already waits
  // (read ahead, or in the file buffer), and memory holds one piece and one
  // file buffer whatever the file's size.
  int readAhead = 0;
  for (int i = 0; i < 1000 && (!rig.client.IsIdle() || rig.client.m_startPending); ++i) {
    rig.client.Step();
    const CSquirtOb* item = rig.client.m_item;
    if (item && rig.client.m_state == CObexClient::STATE_WAITING && rig.client.m_bytesSent > 0) {
      EXPECT_TRUE(item->NextPieceWaits(rig.client.m_maxPacket - 3));
      EXPECT_LE(item->m_piece.capacity(), CSquirtOb::kPieceCapacity);
      EXPECT_LE(item->m_buf.capacity(), CSquirtOb::kFileBufferSize);
      EXPECT_EQ(rig.remote.ClientStatus.itemBytes(), uint32_t(rig.client.m_bytesSent));
      ++readAhead;
    }
  }
  ASSERT_TRUE(rig.client.IsIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.client.m_maxPacket, 0u + 448);  // kept after the transfer
  EXPECT_EQ(rig.dev.Sent().size(), 2u + 159);   // 158 full pieces and 164 bytes
  EXPECT_EQ(readAhead, 158);
  EXPECT_EQ(rig.remote.ClientStatus.state(), 0u);     // reset at the end
  EXPECT_EQ(rig.remote.ClientStatusPublished, true);  // RS_DONE was published
}

TEST(EngineTransfer, DirectoryWithAFileAndANestedEmptyDirectory) {
  TempDir dir;
  MakeDir(dir / "top");
  MakeDir(dir / "top/empty");
  WriteFile(dir / "top/file.txt", Ascii("hi"));
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(SetPathIn("top"), kOk);
  rig.dev.Exchange(SetPathIn("empty"), kOk);  // "[empty]" lists before "file.txt"
  rig.dev.Exchange(SetPathOut(), kOk);
  ExpectFile(rig.dev, "file.txt", Ascii("hi"), 57254);
  rig.dev.Exchange(SetPathOut(), kOk);

  rig.Queue(dir / "top");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rig.client.m_curDir, "");

  // The item line shows where the engine stands; leaving the top directory
  // empties it, and an empty text leaves the line as it was.
  std::vector<std::string> shown;
  for (const auto& c : rig.display.CallsOf(Kind::SetProgressText))
    if (c.fit) shown.push_back(c.text);
  const std::vector<std::string> expected = {dir / "top/", dir / "top/empty/", dir / "top/",
                                             dir / "top/file.txt", "Transfer complete."};
  EXPECT_EQ(shown, expected);
}

TEST(EngineTransfer, ExploreRequest) {
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(Hex("03 00 03"), Hex("90 00 08 48 00 05 3C 3F"));
  rig.dev.Exchange(Hex("03 00 03"), Hex("A0 00 06 49 00 03"));

  auto item = std::make_unique<CSquirtOb>("Exploring Remote Device", true);
  item->SetKind(KIND_EXPLORE);
  rig.queue.AddTail(std::move(item));
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  bool shown = false;
  for (const auto& c : rig.display.CallsOf(Kind::SetProgressText))
    shown |= c.text == "Exploring Remote Device";
  EXPECT_TRUE(shown);
}

TEST(EngineTransfer, PeerNameResponsesInPiecesAndItemsAddedMidway) {
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  WriteFile(dir / "b.txt", {});
  EngineRig rig;
  rig.remote.RemoteAttached = true;
  rig.dev.SetLink(2048, 4000000, ScriptedDevice::DevInfoWithName("Peer"));
  rig.dev.QueuePoll(0);  // the connect attempt's own poll
  rig.dev.QueueReply(IR_CONNECT, {.status = 2});
  rig.dev.QueuePoll(0);
  rig.dev.QueuePoll(IRF_CONNECTED);
  rig.dev.Exchange(kConnectFast, kConnectOk, {2, 1, 3});
  rig.dev.Exchange(FileHeaderPacket("a.txt", 0), kContinue, {1});
  rig.dev.Exchange(Hex("82 00 06 49 00 03"), kOk);
  rig.dev.Exchange(FileHeaderPacket("b.txt", 0), kContinue);
  rig.dev.Exchange(Hex("82 00 06 49 00 03"), kOk);

  rig.Queue(dir / "a.txt");
  rig.client.Start();
  for (int i = 0; i < 3; ++i) rig.client.Step();  // the link is up in the third
  EXPECT_EQ(rig.client.m_peerName, "Peer");
  EXPECT_EQ(rig.remote.ClientStatus.peerName(), "Peer");
  EXPECT_EQ(rig.remote.ClientStatus.state(), uint32_t(RS_CONNECTED));
  rig.Queue(dir / "b.txt");  // goes out in the same connection
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 1u);
}

}  // namespace
}  // namespace lumi::test
