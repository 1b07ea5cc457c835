// PUT as peers send it: header packet, body packets and End-of-Body; whole
// objects in one packet; empty files; replacing; ABORT; malformed requests.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ServerFixture.h"

namespace lumi::test {
namespace {

using Kind = DisplayCall::Kind;

// Every test built on this fixture begins with an open engine, an empty inbox and an accepted
// CONNECT. A request that ends the connection leaves STATE_LISTENING, so a test that goes on after
// one has to call Connect() again.
class ServerPutTest : public ServerTest {
 protected:
  // The order matters: Connect() needs the server that the base SetUp has opened, and that SetUp
  // also clears the display, so box checks start from nothing.
  void SetUp() override {
    ServerTest::SetUp();
    Connect();
  }
  std::string In(const std::string& name) const { return TempHome::Read(home.Inbox() / name); }
};

// Follows one object from Name to final packet. The Name packet is answered while the inbox is
// still empty. The first body makes the file, and the 0x82 packet closes it, sets its time and
// adds it to the session list.
TEST_F(ServerPutTest, ThreePacketObjectIsStoredWithItsTime) {
  Exchange(Req(0x02, {NameH("notes.txt"), LengthH(11), TimeH("19980615T103000Z")}), kContinue);
  EXPECT_EQ(Inbox(), std::vector<std::string>{});  // created at the first body
  Exchange(Req(0x02, {BodyH("hello ")}), kContinue);
  // 6 of the 11 announced bytes are in: 600 / 11 is 54.5, cut down to 54.
  EXPECT_EQ(server.m_percent, 54);
  Exchange(Req(0x82, {BodyH("world", true)}), kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(In("notes.txt"), "hello world");
  struct stat st;
  ASSERT_EQ(stat((home.Inbox() / "notes.txt").c_str(), &st), 0);
  // 897906600 is 1998-06-15 10:30:00 UTC in Unix seconds: 10392 days of 86400 seconds plus 37800.
  // The Z in the header makes it UTC, so the value holds in any time zone of the machine.
  EXPECT_EQ(st.st_mtime, 897906600);
  // A session record is the full path, two commas and a NUL. The NUL is added as a one-character
  // string because a "\0" inside the literal would end it early.
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            Prefix() + "notes.txt,," + std::string(1, '\0'));
  // A finished object leaves the connection up. The engine has let go of the item and waits for
  // the next Name.
  EXPECT_EQ(server.m_phase, CObexServer::PHASE_NEXT_ITEM);
  EXPECT_FALSE(server.m_item);
  EXPECT_EQ(ui.m_receivePercent, 100);
}

// The final bit, 0x80 on top of the PUT opcode 0x02, is what completes an object; the kind of body
// header does not matter. Each final packet gets a single OK, even with Name, Length and two body
// pieces inside.
TEST_F(ServerPutTest, WholeObjectInOneFinalPacketGetsOneResponse) {
  Exchange(Req(0x82, {NameH("one.bin"), LengthH(3), BodyH("ab"), BodyH("c", true)}), kOk);
  // A sender that never sends End-of-Body puts its last piece in a Body of
  // the final packet.
  Exchange(Req(0x02, {NameH("two.bin"), LengthH(4)}), kContinue);
  Exchange(Req(0x02, {BodyH("12")}), kContinue);
  Exchange(Req(0x82, {BodyH("34")}), kOk);
  // A final packet with a Name and no body at all is an empty object.
  Exchange(Req(0x82, {NameH("three.bin"), LengthH(0)}), kOk);
  // Nothing open and no body: answered, nothing stored.
  Exchange(Req(0x82), kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(In("one.bin"), "abc");
  EXPECT_EQ(In("two.bin"), "1234");
  EXPECT_EQ(In("three.bin"), "");
  // The inbox listing is alphabetical, while the session list below keeps the order of arrival:
  // one, two, three. The bare final packet, sent with nothing open, adds to neither.
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"one.bin", "three.bin", "two.bin"}));
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            Prefix() + "one.bin,," + std::string(1, '\0') + Prefix() + "two.bin,," +
                std::string(1, '\0') + Prefix() + "three.bin,," + std::string(1, '\0'));
}

// A peer that sends its last packet and goes at once: the answer cannot be
// delivered, and the object is complete all the same.
TEST(ServerLastPacketTest, AnObjectIsKeptWhenTheAnswerToItsLastPacketCannotGo) {
  struct Case {
    const char* what;
    Bytes last;
    bool overOld;
  } const cases[] = {
      {"End-of-Body", Req(0x82, {BodyH("abc"), BodyH("def", true)}), false},
      {"a Body in the final packet", Req(0x82, {BodyH("abcdef")}), false},
      {"replacing an old file", Req(0x82, {BodyH("abcdef", true)}), true},
  };
  // Each case builds its own ServerRig, since a case ends with its link gone and the session list
  // must hold just that case's record. Without the fixture, opening, inbox and CONNECT are done by
  // hand here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRig rig;
    // A structured binding goes by position, so this must name all nine members of ServerRig in
    // the order of their declaration. A member added or moved there has to be followed here.
    auto& [home, remote, display, ui, prefs, dev, sleeps, ctx, server] = rig;
    // With the question turned off, the case that replaces an old file needs no answer queued on
    // the display.
    prefs.promptOnReplace = 0;
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(EnsureInbox(home.settings), 0);
    if (c.overOld) TempHome::Write(home.Inbox() / "a.txt", "old");
    dev.QueuePoll(IRF_INCOMING);
    dev.QueuePacket(kConnect);
    dev.ExpectSent(kConnectOkFast);
    server.Step();
    dev.QueuePacket(Req(0x02, {NameH("a.txt"), LengthH(6)}));
    dev.ExpectSent(kContinue);
    server.Step();
    // Two answers have gone out by now, to the CONNECT and to the Name packet, so the answer to
    // the last packet is the one that fails.
    dev.FailSendsAfter(2, 32);  // the peer is gone
    dev.QueuePacket(c.last);
    server.Step();
    // The failed send ends the connection but must not be treated like an ABORT: all 6 announced
    // bytes came, so the file stays under its real name and is recorded.
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(TempHome::Tree(home.Inbox()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(TempHome::Read(home.Inbox() / "a.txt"), "abcdef");
    EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
              home.settings.InboxPrefix + "a.txt,," + std::string(1, '\0'));
  }
}

// The End-of-Body header has length 3, just its own bytes, so no data ever arrives. The file must
// be there all the same, with size 0.
TEST_F(ServerPutTest, EmptyFileEndsWithAnEmptyEndOfBody) {
  Exchange(Req(0x02, {NameH("empty"), LengthH(0), TimeH("19980615T103000")}), kContinue);
  Exchange(kEmptyEndOfBody, kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(Inbox(), std::vector<std::string>{"empty"});
  EXPECT_EQ(fs::file_size(home.Inbox() / "empty"), 0u);
}

// New data goes to a temporary file whose name has its last character turned into '@', so
// notes.txt becomes notes.tx@. It takes the real name at the final packet, and until then a broken
// transfer costs nothing of the old file. The question is asked once, not for each body.
TEST_F(ServerPutTest, ReplaceWithYesKeepsTheOldFileUntilTheEnd) {
  TempHome::Write(home.Inbox() / "notes.txt", "old");
  display.QueueReplaceAnswer(IDYES);
  Exchange(Req(0x02, {NameH("notes.txt"), LengthH(6)}), kContinue);
  Exchange(Req(0x02, {BodyH("new")}), kContinue);
  EXPECT_EQ(In("notes.txt"), "old");
  EXPECT_EQ(In("notes.tx@"), "new");
  Exchange(Req(0x82, {BodyH("new", true)}), kOk);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(In("notes.txt"), "newnew");
  EXPECT_EQ(display.CallsOf(Kind::ConfirmReplace).size(), 1u);
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            Prefix() + "notes.txt,," + std::string(1, '\0'));
}

TEST_F(ServerPutTest, ReplaceCancelledEndsTheTransferAndLeavesTheOldFile) {
  TempHome::Write(home.Inbox() / "notes.txt", "old");
  display.QueueReplaceAnswer(IDCANCEL);
  Exchange(Req(0x02, {NameH("notes.txt")}), kContinue);
  // The packet that would create the file is answered only after the
  // question, so the refusal is its answer.
  Exchange(Req(0x02, {BodyH("new")}), kForbidden);
  EXPECT_EQ(display.BoxTexts(),
            std::vector<std::string>{"Could not create item, transfer terminated."});
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  // One disconnect after the last send shows the order: the refusal goes out first and the link is
  // dropped after it. The other way round, the peer would not learn why.
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_SEND), 1u);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(In("notes.txt"), "old");
}

// The display hands back a full path, inbox prefix included. From then on the chosen name counts
// everywhere: in the stored file, the progress text and the session record. The old file is not
// touched.
TEST_F(ServerPutTest, RenameStoresUnderTheChosenNameAndShowsIt) {
  TempHome::Write(home.Inbox() / "notes.txt", "old");
  display.QueueReplaceAnswer(IDC_RENAME);
  display.QueueNewName(Prefix() + "other.txt");
  Exchange(Req(0x82, {NameH("notes.txt"), BodyH("new", true)}), kOk);
  EXPECT_EQ(In("notes.txt"), "old");
  EXPECT_EQ(In("other.txt"), "new");
  bool shown = false;
  for (const auto& c : display.CallsOf(Kind::SetProgressText))
    shown |= c.text == Prefix() + "other.txt";
  EXPECT_TRUE(shown);
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            Prefix() + "other.txt,," + std::string(1, '\0'));
}

// Turning the question off changes only who decides. The old content still stays readable until
// the final packet, here an End-of-Body without data.
TEST_F(ServerPutTest, NoPromptReplacesWithoutAsking) {
  prefs.promptOnReplace = 0;
  TempHome::Write(home.Inbox() / "notes.txt", "old");
  Exchange(Req(0x02, {NameH("notes.txt")}), kContinue);
  Exchange(Req(0x02, {BodyH("new")}), kContinue);
  EXPECT_EQ(In("notes.txt"), "old");
  Exchange(kEmptyEndOfBody, kOk);
  EXPECT_EQ(In("notes.txt"), "new");
  EXPECT_TRUE(display.CallsOf(Kind::ConfirmReplace).empty());
}

// An ABORT in the middle of an object drops the temporary file, leaves the old one alone and gets
// an OK. With no object open it gets no answer at all, and the connection stays up in both cases.
TEST_F(ServerPutTest, AbortDeletesThePartialFileAndAnswersOnlyWithAnObject) {
  TempHome::Write(home.Inbox() / "keep.txt", "old");
  prefs.promptOnReplace = 0;
  Exchange(Req(0x02, {NameH("keep.txt")}), kContinue);
  Exchange(Req(0x02, {BodyH("partial")}), kContinue);
  Exchange(kAbort, kOk);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(In("keep.txt"), "old");
  EXPECT_EQ(server.m_phase, CObexServer::PHASE_NEXT_ITEM);
  // Deliver() sets no expected answer, so the number of sends is compared before and after.
  const size_t sent = dev.Sent().size();
  Deliver(kAbort);
  EXPECT_EQ(dev.Sent().size(), sent);
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  // The connection goes on.
  Exchange(Req(0x82, {NameH("after.txt"), BodyH("x", true)}), kOk);
  EXPECT_EQ(In("after.txt"), "x");
}

// Length and Time are held until the Name in the same packet opens the object, so their order
// makes no difference to the result. A Type header among them is passed over.
TEST_F(ServerPutTest, HeadersBeforeTheNameBelongToTheObjectItOpens) {
  const Bytes name = NameH("notes.txt"), length = LengthH(11), time = TimeH("19980615T103000Z");
  const Bytes type = Cat({Hex("42 00 0E"), Ascii("text/plain"), Hex("00")});
  struct Case {
    const char* what;
    Bytes first;
  } cases[] = {
      {"Name first", Req(0x02, {name, length, time})},
      {"Length and Time first", Req(0x02, {length, time, name})},
      {"Time, Name, Length", Req(0x02, {time, name, length})},
      {"Type before Name", Req(0x02, {type, length, time, name})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the case before has to go, or its name would bring up the replace question, for
    // which no answer is queued.
    fs::remove(home.Inbox() / "notes.txt");
    Exchange(c.first, kContinue);
    Exchange(Req(0x02, {BodyH("hello ")}), kContinue);
    EXPECT_EQ(server.m_percent, 54);  // counted against the Length
    Exchange(Req(0x82, {BodyH("world", true)}), kOk);
    EXPECT_EQ(In("notes.txt"), "hello world");
    struct stat st;
    ASSERT_EQ(stat((home.Inbox() / "notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 897906600);
  }
  // A whole object in one packet, a body piece before the Name included.
  fs::remove(home.Inbox() / "notes.txt");
  // The body piece ahead of the Name has to be held as well and written first, or the file would
  // lack "hello ".
  Exchange(Req(0x82, {time, BodyH("hello "), length, name, BodyH("world", true)}), kOk);
  EXPECT_EQ(In("notes.txt"), "hello world");
  struct stat st;
  ASSERT_EQ(stat((home.Inbox() / "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 897906600);
  EXPECT_TRUE(display.BoxTexts().empty());
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  dev.ExpectScriptDone();
}

// Held headers last no longer than their packet. The first packet has no Name, so its Time and its
// Length of 1000 are gone when x.txt opens in the second.
TEST_F(ServerPutTest, HeadersThatNoNameFollowsAreDropped) {
  Exchange(Req(0x02, {TimeH("19980615T103000Z"), LengthH(1000)}), kContinue);
  Exchange(Req(0x02, {NameH("x.txt")}), kContinue);
  Exchange(Req(0x82, {BodyH("abc", true)}), kOk);
  EXPECT_EQ(ui.m_receivePercent, 100);  // no size to count against
  EXPECT_EQ(In("x.txt"), "abc");
  struct stat st;
  ASSERT_EQ(stat((home.Inbox() / "x.txt").c_str(), &st), 0);
  // The dropped Time must not show up on the file.
  EXPECT_NE(st.st_mtime, 897906600);
  EXPECT_TRUE(display.BoxTexts().empty());
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
}

TEST_F(ServerPutTest, ABodyWithNoNameOrASecondNameIsRefused) {
  const Bytes cases[] = {
      Req(0x02, {BodyH("no name")}),
      Req(0x82, {BodyH("no name", true)}),
      Req(0x82, {NameH("a.txt"), BodyH("1"), NameH("b.txt"), BodyH("2", true)}),
  };
  for (const Bytes& request : cases) {
    SCOPED_TRACE(HexDump(request));
    // Each refusal ends the connection, so every case after the first has to connect again.
    if (server.m_state != CObexServer::STATE_CONNECTED) Connect();
    display.Clear();
    Exchange(request, kForbidden);
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Could not create item, transfer terminated."});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(Inbox(), std::vector<std::string>{});
  }
}

// Broken framing is answered with Bad Request, not with the Forbidden of a well-formed but refused
// object. In the second case the header claims 9 bytes where the packet has 5 left. In the third a
// valid Name comes first, and still nothing is created.
TEST_F(ServerPutTest, HeadersThatDoNotFitThePacketEndTheConnection) {
  const Bytes cases[] = {
      Hex("02 00 06 48 00 02"),                          // length field below 3
      Hex("02 00 08 48 00 09 61 62"),                    // runs past the packet
      Cat({Hex("02 00 0C"), NameH("x"), Hex("C3 00")}),  // Length header cut short
  };
  for (const Bytes& request : cases) {
    SCOPED_TRACE(HexDump(request));
    if (server.m_state != CObexServer::STATE_CONNECTED) Connect();
    display.Clear();
    Exchange(request, kBadRequest);
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Received data is not in expected format.: (4)"});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(Inbox(), std::vector<std::string>{});
  }
}

TEST_F(ServerPutTest, NamesThatCouldEscapeTheInboxCreateNothing) {
  // The link gives "link/x" a real way out: followed, it would put x into the outside directory,
  // which is checked to be empty at the end.
  fs::create_directory_symlink(home.Outside(), home.Inbox() / "link");
  for (const char* name : {"..", "../x", "a/b", "/etc/x", ".", "", "link/x"}) {
    SCOPED_TRACE(name);
    if (server.m_state != CObexServer::STATE_CONNECTED) Connect();
    display.Clear();
    Exchange(Req(0x82, {NameH(name), BodyH("evil", true)}), kForbidden);
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Could not create item, transfer terminated."});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  }
  EXPECT_EQ(Inbox(), std::vector<std::string>{"link"});
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
  EXPECT_TRUE(TempHome::Tree(home.Root() / "home").size() > 0);
  EXPECT_FALSE(fs::exists(home.Root() / "x"));
}

// The received file must take the place of the link itself. Opening the existing name for writing
// would follow the link and overwrite the victim outside the inbox.
TEST_F(ServerPutTest, APlantedLinkIsReplacedNotWrittenThrough) {
  prefs.promptOnReplace = 0;
  TempHome::Write(home.Outside() / "victim", "precious");
  fs::create_symlink(home.Outside() / "victim", home.Inbox() / "victim");
  Exchange(Req(0x82, {NameH("victim"), BodyH("received", true)}), kOk);
  EXPECT_FALSE(fs::is_symlink(home.Inbox() / "victim"));
  EXPECT_EQ(In("victim"), "received");
  EXPECT_EQ(TempHome::Read(home.Outside() / "victim"), "precious");
}

// Both requests are whole packets with a request the engine does not take here. Each costs a
// failure answer and a message box, but not the connection, unlike broken framing.
TEST_F(ServerPutTest, UnknownOpcodeIsRefusedAndTheConnectionGoesOn) {
  Exchange(Hex("84 00 03"), kFailure);
  Exchange(kConnect, kFailure);  // a CONNECT inside a connection
  EXPECT_EQ(display.BoxTexts(),
            (std::vector<std::string>{"Unrecognized operation.", "Unrecognized operation."}));
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  dev.ExpectScriptDone();
}

// 0x80000000 is 2^31, one more than a signed 32-bit number can hold. Such a Length is taken as
// unknown: the question says so, the percentage stays at 0 and the object is still stored whole.
TEST_F(ServerPutTest, LengthOf2To31OrMoreCountsAgainstNoSize) {
  TempHome::Write(home.Inbox() / "big", "old");
  display.QueueReplaceAnswer(IDYES);
  Exchange(Req(0x02, {NameH("big"), LengthH(0x80000000u)}), kContinue);
  Exchange(Req(0x02, {BodyH("12345")}), kContinue);
  EXPECT_EQ(server.m_percent, 0);
  EXPECT_EQ(display.CallsOf(Kind::ConfirmReplace).at(0).replace.newSize, "file size is unknown");
  Exchange(Req(0x82, {BodyH("6", true)}), kOk);
  EXPECT_EQ(In("big"), "123456");
}

// No room for the object: one announced larger than the room left is
// refused at its first packet, before anything is made; one that fills the
// room as it comes is answered when a write fails, also after that packet's
// CONTINUE or in Single Response Mode, where it had no answer of its own.
// Either way with Database Full, before the connection ends.
TEST_F(ServerPutTest, NoRoomIsAnsweredDatabaseFullBeforeTheLinkEnds) {
  const Bytes kDatabaseFull = Hex("E0 00 03");
  struct Case {
    const char* what;
    std::vector<std::pair<Bytes, std::vector<Bytes>>> exchanges;  // request, answers
  } cases[] = {
      {"announced larger than the room",
       {{Req(0x02, {NameH("full.bin"), LengthH(5)}), {kDatabaseFull}}}},
      {"no Length, a write that falls short",
       {{Req(0x02, {NameH("full.bin")}), {kContinue}},
        {Req(0x02, {BodyH("123")}), {kContinue}},
        {Req(0x02, {BodyH("4567")}), {kContinue, kDatabaseFull}}}},
      {"Single Response Mode",
       {{Req(0x02, {NameH("full.bin"), Hex("97 01")}), {Hex("90 00 05 97 01")}},
        {Req(0x02, {BodyH("123")}), {Bytes{}}},
        {Req(0x02, {BodyH("4567")}), {Bytes{}, kDatabaseFull}}}},
  };
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // A copy of the old limits with only the soft one lowered: the hard limit stays, so the old
  // value can be put back without privileges.
  struct rlimit small = old;
  small.rlim_cur = 4;
  // A write past the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets
  // the write fail with an error the engine can answer.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (server.m_state != CObexServer::STATE_CONNECTED) Connect();
    display.Clear();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const auto& [request, answers] : c.exchanges) {
      dev.QueuePacket(request);
      for (const Bytes& a : answers) dev.ExpectSent(a);
      server.Step();
    }
    // The limit holds for all files this process writes, so it is lifted before the checks and
    // before the next Connect().
    setrlimit(RLIMIT_FSIZE, &old);
    dev.ExpectScriptDone();
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{
                  "Lumisend is unable to write out data for this item.\nTransfer terminated."});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(Inbox(), std::vector<std::string>{});
  }
  signal(SIGXFSZ, oldHandler);
}

// Month 13 does not exist, so no time can be set. That is a matter for a message, not for the
// peer: the answer is still OK, and file and connection stay.
TEST_F(ServerPutTest, ATimeThatCannotBeSetIsShownAndTheFileKept) {
  Exchange(Req(0x82, {NameH("t.txt"), TimeH("19981315T103000"), BodyH("x", true)}), kOk);
  auto boxes = display.CallsOf(Kind::Box);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].box.text, "Could not set timestamp on file:  " + Prefix() + "t.txt");
  EXPECT_EQ(boxes[0].box.title, "Lumisend Message");
  EXPECT_EQ(boxes[0].box.icon, BoxIcon::Exclamation);
  EXPECT_EQ(In("t.txt"), "x");
  EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
}

TEST_F(ServerPutTest, RemoteStatusFollowsTheObject) {
  RecordingShared shared;
  remote.RemoteAttached = true;
  remote.shared = &shared;
  // Once told the object is done, a controller finds its session record.
  std::string listWhenDone;
  // The callback runs inside SetEvent, so it reads the session list exactly as a controller would
  // find it when told. The record must therefore be written before the event is set.
  shared.onEvent = [&] { listWhenDone = TempHome::Read(home.settings.SessionListPath); };
  // The Time is again one with month 13. With a controller attached, the message box it would
  // bring up otherwise must not appear.
  Exchange(Req(0x02, {NameH("r.txt"), LengthH(4), TimeH("19981315T103000")}), kContinue);
  EXPECT_EQ(remote.ServerStatus.state(), RS_ITEM);
  EXPECT_EQ(remote.ServerStatus.itemText(), Prefix() + "r.txt");
  EXPECT_EQ(remote.ServerStatus.itemSize(), 4u);
  Exchange(Req(0x02, {BodyH("ab")}), kContinue);
  EXPECT_EQ(remote.ServerStatus.itemBytes(), 2u);
  Exchange(Req(0x82, {BodyH("cd", true)}), kOk);
  EXPECT_EQ(shared.view.state(), RS_DONE);
  EXPECT_EQ(shared.view.itemText(), Prefix() + "r.txt");
  // One event for the whole object, counted for the server side alone; the earlier packets change
  // the status without adding to it.
  EXPECT_EQ(shared.events, 1);
  EXPECT_NE(listWhenDone.find(Prefix() + "r.txt"), std::string::npos);
  EXPECT_TRUE(display.CallsOf(Kind::Box).empty());  // not even the timestamp box
  // `shared` is a local and is gone before the fixture is torn down, so the engine must not be
  // left with a pointer to it.
  remote.shared = nullptr;
}

}  // namespace
}  // namespace lumi::test
