// The receiving engine in Single Response Mode: it confirms an offer in the
// CONTINUE to an object's first packet, then answers only the last packet or
// a failure.
#include <sys/stat.h>

#include "ServerFixture.h"

namespace lumi::test {
namespace {

const Bytes kSrmOn = Hex("97 01");
const Bytes kSrmConfirmed = Hex("90 00 05 97 01");
const Bytes kUnanswered = {};  // the empty send that answers nothing

class ServerSrmTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Connect();
  }
  Bytes Head(const Bytes& srm) const {
    return Req(0x02, {NameH("a.txt"), LengthH(11), TimeH("19980615T103000Z"), srm});
  }
};

TEST_F(ServerSrmTest, OfferedIsConfirmedAndOnlyTheLastPacketAnswered) {
  Exchange(Head(kSrmOn), kSrmConfirmed);
  Exchange(Req(0x02, {BodyH("hel")}), kUnanswered);
  Exchange(Req(0x02, {BodyH("lo ")}), kUnanswered);
  EXPECT_EQ(server.m_percent, 54);  // progress moves unanswered
  Exchange(Req(0x82, {BodyH("world", true)}), kOk);
  // The next object starts lock-step again until it offers the mode itself.
  Exchange(Req(0x02, {NameH("b.txt"), LengthH(1)}), kContinue);
  Exchange(Req(0x02, {BodyH("b")}), kContinue);
  Exchange(kEmptyEndOfBody, kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(TempHome::Read(home.Inbox() / "a.txt"), "hello world");
  EXPECT_EQ(TempHome::Read(home.Inbox() / "b.txt"), "b");
}

TEST_F(ServerSrmTest, WholePacketsHereAreTakenInOneStepAndAPartialOneEndsIt) {
  Exchange(Head(kSrmOn), kSrmConfirmed);
  dev.QueuePacket(Req(0x02, {BodyH("hel")}));
  dev.ExpectSent(kUnanswered);
  dev.QueuePacket(Req(0x02, {BodyH("lo ")}), {4});
  server.Step();
  // The first body is written; of the second only its first bytes are here.
  EXPECT_EQ(server.m_bytesReceived, 3);
  EXPECT_EQ(server.m_block.countBefore(), 4u);
  dev.ExpectSent(kUnanswered);
  dev.QueuePacket(Req(0x82, {BodyH("world", true)}));
  dev.ExpectSent(kOk);
  server.Step();
  dev.ExpectScriptDone();
  EXPECT_EQ(TempHome::Read(home.Inbox() / "a.txt"), "hello world");
}

// A sender that has seen the mode confirmed sends each small file whole in
// one final packet: it is stored, timed, recorded and asked about exactly
// as one sent in pieces.
TEST_F(ServerSrmTest, WholeObjectsAfterTheModeAreStoredAndAnsweredOnce) {
  const Bytes time = TimeH("19980615T103000Z");
  Exchange(Head(kSrmOn), kSrmConfirmed);
  Exchange(Req(0x82, {BodyH("hello world", true)}), kOk);
  Exchange(Req(0x82, {NameH("b.txt"), LengthH(3), time, BodyH("abc", true)}), kOk);
  EXPECT_EQ(server.m_phase, CObexServer::PHASE_NEXT_ITEM);
  EXPECT_EQ(ui.m_receivePercent, 100);
  Exchange(Req(0x82, {NameH("empty"), LengthH(0), time, BodyH("", true)}), kOk);
  TempHome::Write(home.Inbox() / "c.txt", "old");
  display.QueueReplaceAnswer(IDYES);
  Exchange(Req(0x82, {NameH("c.txt"), LengthH(3), time, BodyH("new", true)}), kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "empty"}));
  EXPECT_EQ(TempHome::Read(home.Inbox() / "b.txt"), "abc");
  EXPECT_EQ(TempHome::Read(home.Inbox() / "empty"), "");
  EXPECT_EQ(TempHome::Read(home.Inbox() / "c.txt"), "new");
  for (const char* name : {"b.txt", "empty", "c.txt"}) {
    struct stat st;
    ASSERT_EQ(stat((home.Inbox() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, 897906600) << name;
  }
  const std::string end(1, '\0');
  EXPECT_EQ(TempHome::Read(home.settings.SessionListPath),
            Prefix() + "a.txt,," + end + Prefix() + "b.txt,," + end + Prefix() + "empty,," + end +
                Prefix() + "c.txt,," + end);
  // A refused replacement is the packet's one answer and ends the connection.
  display.QueueReplaceAnswer(IDCANCEL);
  Exchange(Req(0x82, {NameH("c.txt"), LengthH(5), time, BodyH("newer", true)}), kForbidden);
  dev.ExpectScriptDone();
  EXPECT_EQ(TempHome::Read(home.Inbox() / "c.txt"), "new");
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "empty"}));
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
}

TEST_F(ServerSrmTest, NotConfirmedWhenOffOrNotAnOffer) {
  struct Case {
    const char* what;
    int setting;
    Bytes srm;
  } cases[] = {
      {"setting off", 0, kSrmOn},
      {"value other than enable", 1, Hex("97 02")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home.settings.SingleResponse = c.setting;
    Exchange(Head(c.srm), kContinue);
    Exchange(Req(0x02, {BodyH("hello ")}), kContinue);
    Exchange(Req(0x82, {BodyH("world", true)}), kOk);
    dev.ExpectScriptDone();
    EXPECT_EQ(TempHome::Read(home.Inbox() / "a.txt"), "hello world");
    std::filesystem::remove(home.Inbox() / "a.txt");
  }
}

// Only the packet an object begins with can take the mode up: an offer in
// a later packet gets the answer that packet has anyway, no confirmation.
TEST_F(ServerSrmTest, ConfirmedOnlyInTheObjectsFirstPacket) {
  struct Case {
    const char* what;
    Bytes first;  // the srm header of the first packet, or none
    Bytes firstAnswer;
    Bytes laterAnswer;  // to each later non-final packet
  } cases[] = {
      {"offered again before any body", kSrmOn, kSrmConfirmed, kUnanswered},
      {"offered first in the second packet", {}, kContinue, kContinue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange(Head(c.first), c.firstAnswer);
    Exchange(Req(0x02, {kSrmOn}), c.laterAnswer);
    Exchange(Req(0x02, {BodyH("hello "), kSrmOn}), c.laterAnswer);
    Exchange(Req(0x82, {BodyH("world", true)}), kOk);
    dev.ExpectScriptDone();
    EXPECT_EQ(TempHome::Read(home.Inbox() / "a.txt"), "hello world");
    std::filesystem::remove(home.Inbox() / "a.txt");
  }
}

TEST_F(ServerSrmTest, AWriteFailureMidObjectIsAnsweredAndAbortStillAnswered) {
  Exchange(Head(kSrmOn), kSrmConfirmed);
  Exchange(Req(0x02, {BodyH("hel")}), kUnanswered);
  Exchange(kAbort, kOk);
  dev.ExpectScriptDone();
  EXPECT_EQ(Inbox(), std::vector<std::string>{});
  // A refused request mid-object still gets its failure: a second Name.
  Exchange(Head(kSrmOn), kSrmConfirmed);
  Exchange(Req(0x02, {NameH("c.txt")}), kForbidden);
  dev.ExpectScriptDone();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
}

// However the link of an object in progress ended, the object goes with it
// and a new link starts from nothing: its first request must be a CONNECT,
// so a stranger's final packet completes nobody's file.
TEST_F(ServerSrmTest, NothingOfAConnectionOutlivesItsLink) {
  struct Case {
    const char* how;
    std::vector<uint32_t> polls;  // after a packet that is taken unanswered
  } cases[] = {
      {"down among the packets of a burst", {IRF_LINK_DOWN}},
      {"a new link with no word of the old one's end", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Exchange(Head(kSrmOn), kSrmConfirmed);
    dev.QueuePacket(Req(0x02, {BodyH("hel")}));
    dev.ExpectSent(kUnanswered);
    for (uint32_t flags : c.polls) dev.QueuePoll(flags);
    server.Step();
    display.Clear();
    dev.QueuePoll(IRF_INCOMING);
    dev.QueuePacket(Req(0x82, {BodyH("lo world", true)}));
    dev.ExpectSent(kBadRequest);
    server.Step();
    dev.ExpectScriptDone();
    EXPECT_EQ(Inbox(), std::vector<std::string>{});
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Received data is not in expected format.: (2)"});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    Connect();
  }
}

}  // namespace
}  // namespace lumi::test
