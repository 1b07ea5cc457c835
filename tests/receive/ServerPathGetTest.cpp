// SETPATH below the inbox (in, back, past the root, reset, escapes) and GET
// of the index file.
#include "ServerFixture.h"

namespace lumi::test {
namespace {

// Drives a receiving engine with scripted SETPATH, PUT and GET requests and checks the answers
// against the files on disk, the message boxes and the engine's state. The SETPATH tests start on
// a connection made in SetUp; the GET tests connect themselves, so that each can choose the peer's
// maximum packet length. Requests within a test build on one another, because the current
// directory left by one SETPATH decides where the next SETPATH or PUT lands. That directory starts
// out as an empty string but is the inbox prefix after going in and back out, and a further step
// up is answered differently in the two cases.
class ServerPathTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Connect();
  }
  std::string InvalidPath(const std::string& name) const {
    return "Invalid directory path.\n" + name;
  }
};

TEST_F(ServerPathTest, InBackAndPastTheRoot) {
  Exchange(SetPathInto("dir"), kOk);
  EXPECT_TRUE(fs::is_directory(home.Inbox() / "dir"));
  EXPECT_EQ(server.CurDir(), Prefix() + "dir/");
  Exchange(SetPathInto("sub"), kOk);
  Exchange(Req(0x82, {NameH("deep.txt"), BodyH("deep", true)}), kOk);
  EXPECT_EQ(TempHome::Read(home.Inbox() / "dir" / "sub" / "deep.txt"), "deep");
  Exchange(kSetPathBack, kOk);
  Exchange(kSetPathBack, kOk);
  EXPECT_EQ(server.CurDir(), Prefix());  // the inbox named by itself
  Exchange(Req(0x82, {NameH("top.txt"), BodyH("top", true)}), kOk);
  EXPECT_EQ(TempHome::Read(home.Inbox() / "top.txt"), "top");
  // The session list holds one entry per stored object, in order of arrival: full path, two
  // commas, a zero byte. The zero is built with std::string(1, '\0') because a "\0" literal would
  // convert to an empty string.
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath), Prefix() + "dir/sub/deep.txt,," +
                                                               std::string(1, '\0') + Prefix() +
                                                               "top.txt,," + std::string(1, '\0'));
  // One more level up would leave the inbox.
  Exchange(kSetPathBack, kForbidden);
  EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{"Invalid directory path."});
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  // Exactly one disconnect follows the last receive, so the refused step up closes the link once.
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_RECEIVE), 1u);
  dev.ExpectScriptDone();
}

// No directory has been entered yet, so CurDir is empty and going back is answered with OK and
// changes nothing. After entering and leaving a directory CurDir is Prefix() instead, and the same
// request is Forbidden and ends the connection.
TEST_F(ServerPathTest, BackAtTheRootStaysThere) {
  Exchange(kSetPathBack, kOk);
  Exchange(kSetPathBack, kOk);
  EXPECT_EQ(server.CurDir(), "");
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
}

TEST_F(ServerPathTest, NoNameOrAnEmptyNameResetsToTheRoot) {
  const Bytes resets[] = {
      kSetPathRoot,
      Hex("85 00 08 02 00 01 00 03"),  // flags "do not create" and an empty Name
      Hex("85 00 08 00 00 42 00 03"),  // a header that is not a Name
  };
  // Each pass begins at the root because the previous reset took it there. From the second pass
  // on, a and a/b already exist, so entering an existing directory is covered too.
  for (const Bytes& reset : resets) {
    SCOPED_TRACE(HexDump(reset));
    Exchange(SetPathInto("a"), kOk);
    Exchange(SetPathInto("b", 0x02), kOk);  // "do not create" is ignored
    EXPECT_EQ(server.CurDir(), Prefix() + "a/b/");
    Exchange(reset, kOk);
    EXPECT_EQ(server.CurDir(), "");
  }
  EXPECT_TRUE(fs::is_directory(home.Inbox() / "a" / "b"));
  EXPECT_TRUE(display.BoxTexts().empty());
}

// Flag 0x01 together with a Name goes up first and then enters: from a/ up to the inbox, then into
// b, which gives b/ and not a/b/.
TEST_F(ServerPathTest, BackUpThenEnterInOneRequest) {
  Exchange(SetPathInto("a"), kOk);
  Exchange(SetPathInto("b", 0x01), kOk);
  EXPECT_EQ(server.CurDir(), Prefix() + "b/");
}

TEST_F(ServerPathTest, BadNamesAreRefusedAndTheDirectoryStays) {
  fs::create_directory_symlink(home.Outside(), home.Inbox() / "link");
  TempHome::Write(home.Inbox() / "file", "");
  // Going in and out once makes CurDir the inbox prefix instead of an empty string, so a refused
  // name that reset the directory would show up in the loop below.
  Exchange(SetPathInto("in"), kOk);
  Exchange(kSetPathBack, kOk);
  // The expected text is the name as the box shows it, with leading slashes gone: "/etc/x" appears
  // as "etc/x" and is still refused for its inner slash. The last case is a 5-byte Name header
  // holding only a terminator; it is an error, while a 3-byte Name header with no content resets
  // to the root.
  struct Case {
    Bytes request;
    std::string shown;
  } cases[] = {
      {SetPathInto(".."), ".."},
      {SetPathInto("../x"), "../x"},
      {SetPathInto("a/b"), "a/b"},
      {SetPathInto("/etc/x"), "etc/x"},
      {SetPathInto("///"), ""},
      {SetPathInto("link"), "link"},
      {SetPathInto("file"), "file"},
      {Hex("85 00 0A 00 00 01 00 05 00 00"), ""},  // only the terminating zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexDump(c.request));
    display.Clear();
    Exchange(c.request, kFailure);
    EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{InvalidPath(c.shown)});
    EXPECT_EQ(server.CurDir(), Prefix());
  }
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  Exchange(Req(0x82, {NameH("f.txt"), BodyH("f", true)}), kOk);
  // No "a" is listed, so the refused "a/b" did not create its first part either.
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"f.txt", "file", "in", "link"}));
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
  dev.ExpectScriptDone();
}

TEST_F(ServerPathTest, ALeadingSlashIsDropped) {
  Exchange(SetPathInto("/top"), kOk);
  EXPECT_EQ(server.CurDir(), Prefix() + "top/");
}

// Entering a directory does not vouch for it later. Once a link has taken its place, a PUT is
// refused and ends the connection, and nothing appears at the link's target.
TEST_F(ServerPathTest, ALinkSwappedInAfterEnteringIsNotFollowed) {
  Exchange(SetPathInto("dir"), kOk);
  fs::remove(home.Inbox() / "dir");
  fs::create_directory_symlink(home.Outside(), home.Inbox() / "dir");
  Exchange(Req(0x82, {NameH("x.txt"), BodyH("x", true)}), kForbidden);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
}

TEST_F(ServerPathTest, EachRequestOpensAsManyDirectoriesAtAnyDepth) {
  // Entering, storing and leaving, measured in directories opened.
  auto cost = [&] {
    // The three requests end at the level they started from, so the measurement can be repeated.
    // Both calls create a new d and a new f, one at depth 1 and one at depth 301, so their counts
    // are comparable.
    const uint64_t before = server.m_dir.Opens();
    Exchange(SetPathInto("d"), kOk);
    Exchange(Req(0x82, {NameH("f"), BodyH("f", true)}), kOk);
    Exchange(kSetPathBack, kOk);
    return server.m_dir.Opens() - before;
  };
  Exchange(SetPathInto("d"), kOk);
  const uint64_t shallow = cost();
  for (int i = 0; i < 300; ++i) Exchange(SetPathInto("d"), kOk);
  EXPECT_EQ(cost(), shallow);
  EXPECT_LE(shallow, 2u);
  EXPECT_EQ(server.CurDir().size(), Prefix().size() + 301 * 2);
  dev.ExpectScriptDone();
}

TEST_F(ServerPathTest, AMalformedSetPathHeaderEndsTheConnection) {
  // The header claims 9 bytes where only 3 are left in the packet. Unlike a bad name, which leaves
  // the connection up, this ends it.
  Exchange(Hex("85 00 08 00 00 01 00 09"), kBadRequest);
  EXPECT_EQ(display.BoxTexts(),
            std::vector<std::string>{"Received data is not in expected format.: (4)"});
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
}

class ServerGetTest : public ServerTest {
 protected:
  // A peer that announces a small maximum packet length.
  void ConnectWithMax(uint16_t peerMax) {
    dev.QueuePoll(IRF_INCOMING);
    // The last two bytes are the peer's maximum in big-endian order, so 255 goes out as 00 FF. The
    // engine's answer is the same for every value used here.
    dev.QueuePacket(Cat({Hex("80 00 07 10 00"), Bytes{uint8_t(peerMax >> 8), uint8_t(peerMax)}}));
    dev.ExpectSent(kConnectOkFast);
    server.Step();
  }
  // Asks until the final answer; returns every response.
  std::vector<Bytes> Fetch() {
    std::vector<Bytes> responses;
    for (int i = 0; i < 50; ++i) {
      dev.QueuePacket(Hex("83 00 03"));
      dev.ExpectAnySend();
      server.Step();
      responses.push_back(dev.Sent().back());
      // Only Continue keeps the loop going, so a refusal ends it as well as the final OK; the
      // limit of 50 stops an engine that does not finish.
      if (responses.back()[0] != 0x90) break;
    }
    return responses;
  }
};

TEST_F(ServerGetTest, IndexFileComesInSeveralResponsesNoneAboveThePeersMaximum) {
  std::string content;
  for (int i = 0; i < 600; ++i) content += char('a' + i % 26);
  TempHome::Write(home.Inbox() / "index.txt", content);
  for (uint16_t peerMax : {uint16_t(255), uint16_t(100)}) {  // 100 is raised to 255
    SCOPED_TRACE(peerMax);
    ConnectWithMax(peerMax);
    std::vector<Bytes> responses = Fetch();
    // A 255-byte response has room for 249 body bytes after two 3-byte headers, so 600 bytes take
    // 249 + 249 + 102, plus one response for the leading headers. At a true maximum of 100 only 94
    // would fit and the count would be 8.
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[0][0], 0x90);
    EXPECT_EQ(responses[0][3], 0x01);  // Name, Length and Time first
    std::string body;
    for (size_t i = 1; i < responses.size(); ++i) {
      const Bytes& r = responses[i];
      EXPECT_LE(r.size(), 255u);
      EXPECT_EQ(obex::GetBE16(&r[1]), r.size());
      EXPECT_EQ(r[0], i + 1 == responses.size() ? 0xA0 : 0x90);
      EXPECT_EQ(r[3], i + 1 == responses.size() ? 0x49 : 0x48);
      body.append(r.begin() + 6, r.end());
    }
    EXPECT_EQ(body, content);
    EXPECT_FALSE(server.m_getItem);
    EXPECT_EQ(server.m_phase, CObexServer::PHASE_ITEM);  // GET leaves the phase alone
    // Ends this connection so that the next pass can send a CONNECT of its own.
    Exchange(kDisconnect, kOk);
  }
  dev.ExpectScriptDone();
}

TEST_F(ServerGetTest, ALinkAtTheIndexFileIsNotFollowed) {
  TempHome::Write(home.Outside() / "secret", "secret");
  fs::create_symlink(home.Outside() / "secret", home.Inbox() / "index.txt");
  ConnectWithMax(0x2000);
  Exchange(Hex("83 00 03"), kFailure);
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  dev.ExpectScriptDone();
}

TEST_F(ServerGetTest, MissingIndexFileIsRefusedAndTheConnectionGoesOn) {
  ConnectWithMax(0x2000);
  Exchange(Hex("83 00 03"), kFailure);
  EXPECT_EQ(display.BoxTexts(),
            std::vector<std::string>{"Cannot open this item - it may be missing or in use by "
                                     "another application.\n" +
                                     IndexFilePath()});
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
}

}  // namespace
}  // namespace lumi::test
