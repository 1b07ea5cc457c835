// The receiving engine's state table: opening, the connect indication, the
// CONNECT answers, packet assembly, the end of a connection, cancel and the
// failures of the engine itself.
#include <functional>
#include <new>
#include <stdexcept>

#include "ServerFixture.h"
#include "uicore/MessageTexts.h"

namespace lumi::test {
namespace {

using Kind = DisplayCall::Kind;

// Each failed attempt costs one sleep of 1000, the fifth included. Two failures leave two entries
// and the third attempt succeeds, while five failures leave five entries, a result of -1 and a
// single message box.
TEST(ServerOpenTest, TriesFiveTimesWithASecondBetweenAndReportsTheLastStatus) {
  struct Case {
    int failures;
    int result;
    std::vector<int> sleeps;
  } cases[] = {{0, 0, {}}, {2, 0, {1000, 1000}}, {5, -1, {1000, 1000, 1000, 1000, 1000}}};
  for (const Case& c : cases) {
    ServerRig rig;
    // The names bind by position to the members of ServerRig, and their number has to match, so a
    // member added or moved there must be followed here and in the next test. As references they
    // reach the very objects the engine uses.
    auto& [home, remote, display, ui, prefs, dev, sleeps, ctx, server] = rig;
    // Only the failures are scripted. Once the queued replies are used up the device answers with
    // its default, which opens: with two queued, the third request succeeds.
    for (int i = 0; i < c.failures; ++i) dev.QueueReply(IR_OPEN_SERVER, {.status = 42});
    EXPECT_EQ(server.Open(), c.result) << c.failures;
    EXPECT_EQ(sleeps, c.sleeps) << c.failures;
    EXPECT_EQ(server.m_linkOpen, c.result == 0 ? 1 : 0);
    if (c.result != 0) {
      EXPECT_EQ(display.BoxTexts(),
                std::vector<std::string>{"Cannot initialize infrared adapter."});
      server.Step();  // a closed side never steps
      EXPECT_EQ(dev.CountOf(IR_POLL), 0u);
    }
  }
}

TEST(ServerOpenTest, AnUndeliveredRequestCountsAsFailure) {
  ServerRig rig;
  auto& [home, remote, display, ui, prefs, dev, sleeps, ctx, server] = rig;
  // The setting holds until it is taken back, unlike a queued reply that serves one request, so
  // all five attempts fail. The user still sees one box, not one for each attempt.
  dev.SetUndelivered(IR_OPEN_SERVER);
  EXPECT_EQ(server.Open(), -1);
  EXPECT_EQ(dev.CountOf(IR_OPEN_SERVER), 5u);
  EXPECT_EQ(display.CallsOf(Kind::Box).size(), 1u);
}

TEST_F(ServerTest, PollStatus45OpensAgainOrClosesForGood) {
  Connect();
  dev.QueueReply(IR_POLL, {.status = 45});
  server.Step();
  // The side was already opened once before this body ran, so a count of two means exactly one
  // reopening.
  EXPECT_EQ(dev.CountOf(IR_OPEN_SERVER), 2u);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(server.m_linkOpen, 1);

  dev.QueueReply(IR_POLL, {.status = 45});
  // Five refusals use up every attempt Open makes. With only four queued, the fifth attempt would
  // get the default reply and the side would stay open.
  for (int i = 0; i < 5; ++i) dev.QueueReply(IR_OPEN_SERVER, {.status = 11});
  server.Step();
  EXPECT_EQ(server.m_linkOpen, 0);
  // The count is taken after the failed reopening, so the next Step has to leave it unchanged: a
  // side that is closed for good no longer polls.
  const size_t polls = dev.CountOf(IR_POLL);
  server.Step();
  EXPECT_EQ(dev.CountOf(IR_POLL), polls);
}

TEST_F(ServerTest, ConnectIndicationWithTheConnectInTheSameStep) {
  Connect();
  EXPECT_EQ(server.m_phase, CObexServer::PHASE_NEXT_ITEM);
  EXPECT_EQ(server.m_peerName, "Peer");
  EXPECT_EQ(server.m_peerMaxPacket, 0x2000u);
  EXPECT_EQ(ui.m_receiveOpen, 1);
  // One read together with the finished connect phase shows that the step that saw the indication
  // also read and answered the CONNECT.
  EXPECT_EQ(dev.CountOf(IR_RECEIVE), 1u);
  dev.ExpectScriptDone();
}

TEST_F(ServerTest, ConnectIndicationAloneWaitsForTheConnect) {
  // What the indication tells of the peer (a Lumisend) is no other event.
  for (uint32_t flags : {IRF_INCOMING | IRF_CLEARED_AFTER_POLL,
                         IRF_INCOMING | IRF_PEER_LUMISEND | IRF_CLEARED_AFTER_POLL}) {
    SCOPED_TRACE(flags);
    // The same device serves both rounds, so its counts keep growing. The check is made against
    // this starting value and not against a fixed number.
    const size_t reads = dev.CountOf(IR_RECEIVE);
    dev.QueueReply(IR_POLL, {.flags = flags, .exactFlags = true});
    server.Step();
    // The indication alone moves the state to connected, but the phase stays at PHASE_CONNECT
    // until a packet comes. No data is waiting, so no read may be tried either.
    EXPECT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
    EXPECT_EQ(server.m_phase, CObexServer::PHASE_CONNECT);
    EXPECT_EQ(dev.CountOf(IR_RECEIVE), reads);
    Exchange(kConnect, kConnectOkFast);
    EXPECT_EQ(server.m_phase, CObexServer::PHASE_NEXT_ITEM);
    EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{});
    dev.ExpectScriptDone();
    // Brings the engine back to listening, without which the second round's indication would
    // arrive on a connection that is still up.
    server.Cancel();
  }
}

TEST_F(ServerTest, ConnectIndicationWithOtherFlagsEndsAtOnce) {
  // The two flags come in one poll, so the link is lost before any CONNECT can be read. The user
  // is told, but no receive window may be left open.
  dev.QueuePoll(IRF_INCOMING | IRF_LINK_DOWN);
  server.Step();
  EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{"Transfer terminated."});
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 0u);  // the link is down already
  EXPECT_EQ(ui.m_receiveOpen, 0);
}

TEST_F(ServerTest, UnusableInboxDropsTheLink) {
  // The directory has to go first, because the file takes over its path. A directory that is
  // merely missing would not do for this test, as EnsureInbox makes one.
  fs::remove(home.Inbox());
  TempHome::Write(home.Inbox(), "a file where the inbox should be");
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(kConnect);
  server.Step();
  EXPECT_EQ(display.BoxTexts(),
            std::vector<std::string>{"Unable to create or access Ir_Inbox directory."});
  // The detail names the folder and why.
  ASSERT_FALSE(display.calls().empty());
  // The assertion above is needed since back() on an empty list is undefined. The detail is read
  // from the last display call, the box itself.
  EXPECT_EQ(display.calls().back().box.detail, home.Inbox().string() + " is not a directory");
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
  // A CONNECT was waiting, yet nothing was sent: the inbox is checked before any answer, and the
  // link is dropped in place of a refusal.
  EXPECT_TRUE(dev.Sent().empty());
}

// Cases are filled in by position, so the order of the members matters. Those at the end have
// defaults and can be left out, as the plain cases do. An empty dialog means that no question may
// be asked, which differs from a question answered with IDCANCEL.
struct ConnectCase {
  const char* what;
  uint32_t linkSpeed;
  int promptOnRcv;
  bool remote;
  std::optional<int> dialog;  // the user's answer, when asked
  Bytes response;
  bool accepted;
  std::string linkInfo = "";  // what the driver tells of the link
  std::string asked = "Receiving from: Peer";
  size_t trusted = 0;  // the peer made known
};

// A peer on the network the user has not chosen: asked about whatever
// PromptOnRcv says, with its address and code.
const std::string kStranger = "address\t192.0.2.9:40000\nsecure\t1\nname\tmallory\nfingerprint\t" +
                              std::string(64, 'a') + "\ncode\t123456\ntrust\tunknown\n";
// The name from the link information, mallory, takes the place of the device name Peer, and the
// code 123456 is shown in two groups of three.
const std::string kStrangerAsked =
    "Receiving from: mallory\nThis peer is new to you. Address: 192.0.2.9:40000\nCode: 123 456 "
    "(the sender sees the same code if it is who it says)";
// With no name line the question falls back to the device name, Peer, and with secure 0 it warns
// about a plain client where the other stranger's question shows a code.
const std::string kPlainStranger = "address\t192.0.2.9:40000\nsecure\t0\ntrust\tunknown\n";
const std::string kKnown = "address\t192.0.2.9:40000\nsecure\t1\nname\talice\ntrust\tknown\n";

class ServerConnectTest : public ServerTest, public ::testing::WithParamInterface<ConnectCase> {};

// One step takes the indication, asks the user if the case calls for it and sends the answer.
// Everything after that step checks what an accepted or refused CONNECT leaves behind: the state,
// the session list, the peers made known, the receive window and what the remote side sees.
TEST_P(ServerConnectTest, AnswersTheConnect) {
  const ConnectCase& c = GetParam();
  RecordingShared shared;
  remote.RemoteAttached = c.remote;
  remote.shared = &shared;
  prefs.promptOnRcv = c.promptOnRcv;
  if (c.dialog) display.QueueReceiveAnswer(*c.dialog);
  // A list from an earlier session is put in place so that its fate can be seen: an accepted
  // CONNECT deletes it, a refused one leaves it alone.
  TempHome::Write(home.settings.SessionListPath, "old session");
  dev.SetLink(2048, c.linkSpeed, ScriptedDevice::DevInfoWithName("Peer"));
  dev.SetLinkInfo(c.linkInfo);
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(kConnect);
  dev.ExpectSent(c.response);
  server.Step();
  dev.ExpectScriptDone();

  auto asked = display.CallsOf(Kind::ConfirmReceive);
  // This has to stop the test on a mismatch, because asked[0] is read next and would not exist if
  // no question had been asked.
  ASSERT_EQ(asked.size(), c.dialog ? 1u : 0u);
  if (c.dialog) {
    EXPECT_EQ(asked[0].text, c.asked);
  }
  EXPECT_EQ(dev.Trusted(), c.trusted);
  EXPECT_EQ(server.m_state,
            c.accepted ? CObexServer::STATE_CONNECTED : CObexServer::STATE_LISTENING);
  EXPECT_EQ(fs::exists(home.settings.SessionListPath), !c.accepted);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 0u);  // a refusal leaves the link to the peer
  EXPECT_EQ(ui.m_receiveOpen, c.accepted ? 1 : 0);
  // With a remote side attached there is no dialog to tell of the refusal, so the shared view must
  // carry it as an error state with its own code.
  if (c.remote && !c.accepted) {
    EXPECT_EQ(shared.view.state(), RS_ERROR);
    EXPECT_EQ(shared.view.errorCode(), RC_REFUSED);
  }
  remote.shared = nullptr;
}

// The cases are best read in pairs. With a remote side attached nobody can be asked, so
// PromptOnRcv 1 refuses and 0 accepts, but a stranger is refused even with 0. IDALWAYS makes a
// secure stranger known (trusted 1), while for a plain one it counts as a single acceptance
// (trusted 0). The first member also becomes the test's name, so it must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerConnectTest,
    ::testing::Values(
        ConnectCase{"fast", 4000000, 0, false, std::nullopt, kConnectOkFast, true},
        ConnectCase{"at115200", 115200, 0, false, std::nullopt, kConnectOkSlow, true},
        ConnectCase{"askedYes", 4000000, 1, false, IDOK, kConnectOkFast, true},
        ConnectCase{"askedNo", 4000000, 1, false, IDCANCEL, kConnectRefused, false},
        ConnectCase{"remoteNeverAsks", 4000000, 1, true, std::nullopt, kConnectRefused, false},
        ConnectCase{"remoteNoPrompt", 4000000, 0, true, std::nullopt, kConnectOkFast, true},
        ConnectCase{"strangerAskedWithoutPrompt", 4000000, 0, false, IDCANCEL, kConnectRefused,
                    false, kStranger, kStrangerAsked},
        ConnectCase{"strangerAcceptedOnce", 4000000, 0, false, IDOK, kConnectOkFast, true,
                    kStranger, kStrangerAsked},
        ConnectCase{"strangerAlways", 4000000, 0, false, IDALWAYS, kConnectOkFast, true, kStranger,
                    kStrangerAsked, 1},
        ConnectCase{"plainStranger", 4000000, 0, false, IDOK, kConnectOkFast, true, kPlainStranger,
                    "Receiving from: Peer\nThis peer is new to you. Address: 192.0.2.9:40000\nA "
                    "plain OBEX client: nothing is encrypted, and its name proves nothing."},
        ConnectCase{"plainStrangerCannotBeAlways", 4000000, 0, false, IDALWAYS, kConnectOkFast,
                    true, kPlainStranger,
                    "Receiving from: Peer\nThis peer is new to you. Address: 192.0.2.9:40000\nA "
                    "plain OBEX client: nothing is encrypted, and its name proves nothing.",
                    0},
        ConnectCase{"strangerRemoteRefused", 4000000, 0, true, std::nullopt, kConnectRefused, false,
                    kStranger},
        ConnectCase{"knownNotAsked", 4000000, 0, false, std::nullopt, kConnectOkFast, true, kKnown},
        ConnectCase{"knownAskedWithPrompt", 4000000, 1, false, IDOK, kConnectOkFast, true, kKnown,
                    "Receiving from: alice"},
        ConnectCase{"hiddenCharactersShownReplaced", 4000000, 1, false, IDOK, kConnectOkFast, true,
                    "name\t\xE2\x80\xAEgnp.exe\ntrust\tlocal\n",
                    "Receiving from: \xEF\xBF\xBDgnp.exe"}),
    [](const auto& info) { return std::string(info.param.what); });

// A refusal leaves the link up for the peer to close. If the peer sends more instead, the engine
// must not read it but must drop the link, or the bytes would hold up the next peer.
TEST_F(ServerTest, BytesAfterARefusedConnectReleaseTheLinkForTheNextPeer) {
  prefs.promptOnRcv = 1;
  display.QueueReceiveAnswer(IDCANCEL);
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(kConnect);
  dev.ExpectSent(kConnectRefused);
  server.Step();
  ASSERT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  server.Step();  // nothing more from the peer: the link stays its own
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 0u);
  // It sends its PUT anyway; nobody will read it.
  dev.QueuePacket(Req(0x82, {NameH("pushed.txt"), BodyH("x", true)}));
  server.Step();
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
  EXPECT_EQ(dev.CountOf(IR_RECEIVE), 1u);  // only the CONNECT was read
  EXPECT_EQ(Inbox(), std::vector<std::string>{});
  // The scripted device still holds the unread PUT after the disconnect. It is taken out by hand
  // here, otherwise the next connection would read it where its CONNECT is expected.
  IrRequestBlock scratch;
  dev.Request(IR_RECEIVE, scratch);  // the dropped link's bytes, gone with it
  // PromptOnRcv is still 1, so the new connection asks again and needs an answer of its own.
  display.QueueReceiveAnswer(IDOK);
  Connect();
  Exchange(Req(0x82, {NameH("next.txt"), BodyH("y", true)}), kOk);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"next.txt"});
  dev.ExpectScriptDone();
}

// The packet is a well-formed PUT, refused only because it comes before a CONNECT. The number (2)
// in the message sets this apart from a bad packet length, which is reported with (1).
TEST_F(ServerTest, FirstRequestThatIsNotConnectIsABadRequest) {
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(Req(0x82, {NameH("a")}));
  dev.ExpectSent(kBadRequest);
  server.Step();
  EXPECT_EQ(display.BoxTexts(),
            std::vector<std::string>{"Received data is not in expected format.: (2)"});
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
}

// The PUT arrives as 1 byte, then 4, then the rest. After the first read the two length bytes are
// still missing, and after the second the count is 1 + 4 = 5 with the length known but the packet
// incomplete. Only the third read may lead to an answer.
TEST_F(ServerTest, APacketInThreeReadsIsHandledOnceAfterTheLast) {
  Connect();
  const Bytes put = Req(0x82, {NameH("three.txt"), BodyH("abc", true)});
  dev.QueuePacket(put, {1, 4});
  dev.ExpectSent(kOk);
  server.Step();
  server.Step();
  EXPECT_TRUE(dev.Sent().size() == 1);  // only the CONNECT answer so far
  EXPECT_EQ(server.m_block.countBefore(), 5u);
  server.Step();
  EXPECT_EQ(dev.Sent().size(), 2u);
  // One read for the CONNECT and three for the pieces of the PUT.
  EXPECT_EQ(dev.CountOf(IR_RECEIVE), 4u);
  EXPECT_EQ(TempHome::Read(home.Inbox() / "three.txt"), "abc");
  dev.ExpectScriptDone();
}

// A read that fails to reach the driver must not count stale buffer contents as data. The packet
// stays with the device through both failed steps and is read whole once requests get through
// again.
TEST_F(ServerTest, AnUndeliveredReadAddsNothingToThePacket) {
  Connect();
  dev.SetUndelivered(IR_RECEIVE);
  dev.QueuePacket(Req(0x82, {NameH("late.txt"), BodyH("x", true)}));
  dev.ExpectSent(kOk);
  server.Step();
  server.Step();
  EXPECT_EQ(server.m_block.countBefore(), 0u);
  EXPECT_EQ(dev.Sent().size(), 1u);
  dev.SetUndelivered(IR_RECEIVE, false);
  server.Step();
  EXPECT_EQ(TempHome::Read(home.Inbox() / "late.txt"), "x");
  dev.ExpectScriptDone();
}

// The second and third bytes of a packet give its whole length, high byte first. 0x37EC is 14316,
// too long at 115200, and 0xDFAD is 57261, too long at 4000000. Lengths 0 and 2 are less than the
// three header bytes themselves, so they get a bad request instead.
TEST_F(ServerTest, APacketLongerThanTheLimitEndsAsSoonAsItsLengthIsIn) {
  struct Case {
    uint32_t linkSpeed;
    Bytes head;
    Bytes answer;
  } cases[] = {{115200, Hex("02 37 EC"), kTooLarge},
               {4000000, Hex("02 DF AD"), kTooLarge},
               {4000000, Hex("02 00 00"), kBadRequest},
               {4000000, Hex("02 00 02"), kBadRequest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(HexDump(c.head));
    display.Clear();
    dev.SetLink(2048, c.linkSpeed, {});
    dev.QueuePoll(IRF_INCOMING);
    dev.QueuePacket(kConnect);
    // The answer to CONNECT differs with the link speed, and it is not what is tested here, so
    // whatever is sent is accepted.
    dev.ExpectAnySend();
    server.Step();
    const size_t disconnects = dev.CountOf(IR_DISCONNECT);
    // Answered as soon as its length is in, not when the rest has come.
    dev.QueuePacket(Cat({c.head, Bytes(20, 0)}), {3});
    dev.ExpectSent(c.answer);
    // The first piece is just the three header bytes, so this step has to decide on the length
    // alone while 20 bytes are still waiting.
    server.Step();
    EXPECT_EQ(display.BoxTexts(),
              std::vector<std::string>{"Received data is not in expected format.: (1)"});
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    EXPECT_EQ(dev.CountOf(IR_DISCONNECT), disconnects + 1);
    // The rest of the rejected packet is the peer's problem now.
    while (dev.DataWaiting()) {
      // Each request takes one waiting piece. Anything left over would be read ahead of the next
      // round's CONNECT and spoil that case.
      IrRequestBlock scratch;
      dev.Request(IR_RECEIVE, scratch);
    }
  }
}

// A session the peer ends with DISCONNECT (as obexftp does) has ended: the
// dispatch program runs for it, once, also when the link goes down with the
// same poll or at the answer.
TEST_F(ServerTest, DisconnectIsAnsweredThenTheLinkIsDroppedAndTheSessionHasEnded) {
  const fs::path mark = InstallDispatch();
  const fs::path program = DispatchProgramPath(home.settings);
  Connect();
  Exchange(Req(0x82, {NameH("a.txt"), LengthH(1), BodyH("a", true)}), kOk);
  Exchange(kDisconnect, kOk);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  // The disconnect comes after the last send, so the peer has been given its answer before the
  // link goes.
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_SEND), 1u);
  EXPECT_EQ(ui.m_receiveOpen, 0);
  EXPECT_TRUE(Dispatched(mark));
  LinkDown();  // already listening: nothing more
  EXPECT_FALSE(StartedProgram(program, mark));
  dev.ExpectScriptDone();

  // The link down with the same poll as the DISCONNECT.
  Connect();
  // Queued ahead of the DISCONNECT so that one step sees both. The answer is still sent, but there
  // is no link left to disconnect, hence the count of 0 below.
  dev.QueuePoll(IRF_LINK_DOWN);
  Exchange(kDisconnect, kOk);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_SEND), 0u);
  EXPECT_TRUE(Dispatched(mark));
  dev.ExpectScriptDone();

  // A peer that left without waiting for the answer.
  Connect();
  dev.QueuePacket(kDisconnect);
  // The failing send takes the place of the answer. The session must count as ended at that point,
  // and the link going down afterwards must not start the program a second time.
  dev.QueueReply(IR_SEND, {.status = LXDRV_ST_PEER_GONE});
  server.Step();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_TRUE(Dispatched(mark));
  LinkDown();
  EXPECT_FALSE(StartedProgram(program, mark));
  dev.ExpectScriptDone();
}

// The peer gone when an answer is due ended its session as a link that went
// down does; a connection the engine ends itself (a refused request, a
// refused CONNECT) starts nothing.
TEST_F(ServerTest, OnlyASessionThePeerEndedStartsTheDispatchProgram) {
  const fs::path mark = InstallDispatch();
  const fs::path program = DispatchProgramPath(home.settings);

  Connect();
  dev.QueuePacket(Req(0x82, {NameH("b.txt"), LengthH(1), BodyH("b", true)}));
  dev.QueueReply(IR_SEND, {.status = LXDRV_ST_PEER_GONE});
  server.Step();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_TRUE(Dispatched(mark));
  // The object was complete before the answer failed, so the file stays in the inbox under its own
  // name.
  EXPECT_EQ(TempHome::Read(home.Inbox() / "b.txt"), "b");

  Connect();
  // The name leads out of the inbox, so the engine refuses it and ends the connection itself.
  Exchange(Req(0x82, {NameH("../c.txt"), BodyH("c", true)}), kForbidden);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);

  prefs.promptOnRcv = 1;
  remote.RemoteAttached = true;  // refused without a question
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(kConnect);
  // The peer is gone here too, but its CONNECT was being refused, so there was no session that
  // could have ended.
  dev.QueueReply(IR_SEND, {.status = LXDRV_ST_PEER_GONE});
  server.Step();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  dev.ExpectScriptDone();
  // A single check at the end covers both the refused PUT and the refused CONNECT.
  EXPECT_FALSE(StartedProgram(program, mark));
}

TEST_F(ServerTest, LinkDownMidObjectDeletesThePartialFileAndStartsTheDispatch) {
  const fs::path mark = InstallDispatch();
  Connect();
  Exchange(Req(0x02, {NameH("done.txt"), LengthH(1)}), kContinue);
  Exchange(Req(0x82, {BodyH("d", true)}), kOk);
  // Ten bytes are announced and only five follow, with no final packet, so the object is still
  // open when the link goes down.
  Exchange(Req(0x02, {NameH("partial.txt"), LengthH(10)}), kContinue);
  Exchange(Req(0x02, {BodyH("12345")}), kContinue);
  // The part is written under the temporary name: a name holds whole files.
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"done.txt", "partial.tx@"}));
  LinkDown();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"done.txt"});
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_POLL), 0u);
  // The program runs as a process of its own, so its output has to be waited for before it can be
  // read.
  ASSERT_TRUE(WaitFor(mark));
  // The list holds one record, for the whole file only: its path, two empty fields and the closing
  // zero byte. The partial object leaves no record.
  EXPECT_EQ(TempHome::Read(mark), Prefix() + "done.txt,," + std::string(1, '\0'));
  dev.ExpectScriptDone();
}

// No step is running, so Cancel can disconnect within the call. The two tests after this one cover
// a Cancel made from inside a step.
TEST_F(ServerTest, CancelEndsTheConnectionAtOnceWhenIdle) {
  Connect();
  server.Cancel();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
  EXPECT_EQ(ui.m_receiveOpen, 0);
}

TEST_F(ServerTest, CancelDuringTheReplaceQuestionWaitsForTheStepToEnd) {
  TempHome::Write(home.Inbox() / "notes.txt", "old");
  Connect();
  // A name alone does not bring up the question. It is asked when the first body arrives, which is
  // why the callback can be set after this exchange.
  Exchange(Req(0x02, {NameH("notes.txt")}), kContinue);
  // The callback runs while Step is waiting for the display, so Cancel is called from within the
  // engine's own step. It may only note the request, since closing at once would take the
  // connection away from the code that is still using it.
  display.onCall = [this](const DisplayCall& call) {
    if (call.kind == Kind::ConfirmReplace) {
      server.Cancel();
      EXPECT_EQ(server.m_closeRequested, 1);
      EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 0u);
    }
  };
  display.QueueReplaceAnswer(IDYES);
  // The step runs to its end, answer included, and only then is the request to close served. The
  // user said yes, but the new object never became whole, so the old file keeps its name and
  // contents.
  Exchange(Req(0x02, {BodyH("new")}), kContinue);
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(TempHome::Read(home.Inbox() / "notes.txt"), "old");
}

TEST_F(ServerTest, CancelDuringTheConnectQuestionWaitsForTheStepToEnd) {
  prefs.promptOnRcv = 1;
  display.QueueReceiveAnswer(IDOK);
  display.onCall = [this](const DisplayCall& call) {
    if (call.kind == Kind::ConfirmReceive) {
      server.Cancel();
      EXPECT_EQ(server.m_closeRequested, 1);
      EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 0u);
    }
  };
  dev.QueuePoll(IRF_INCOMING);
  dev.QueuePacket(kConnect);
  // The acceptance still goes out although the user has cancelled meanwhile. The disconnect
  // follows it, as the count after the last send shows.
  dev.ExpectSent(kConnectOkFast);
  server.Step();
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
  EXPECT_EQ(RequestsAfterLast(IR_DISCONNECT, IR_SEND), 1u);
  dev.ExpectScriptDone();
}

// What happens depends on the status of the failed send: 32 ends the connection silently, 42 ends
// it with a message, and 2 leaves it connected.
TEST_F(ServerTest, AResponseThatCannotBeSentEndsTheConnection) {
  struct Case {
    uint32_t status;
    std::vector<std::string> boxes;
  } cases[] = {{32, {}}, {2, {}}, {42, {"Cannot initialize infrared adapter."}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case has its own device and engine, so no state or queued reply passes from one to the
    // next. The empty function stands in for sleeping, so no real time is spent.
    ScriptedDevice local;
    EngineContext lctx{&local, ui, remote, home.settings, prefs, [](int) {}};
    CObexServer s{lctx};
    ASSERT_EQ(s.Open(), 0);
    display.Clear();
    local.QueueReply(IR_SEND, {.status = c.status});
    local.QueuePoll(IRF_INCOMING);
    local.QueuePacket(kConnect);
    s.Step();
    EXPECT_EQ(s.m_state,
              c.status == 2 ? CObexServer::STATE_CONNECTED : CObexServer::STATE_LISTENING);
    EXPECT_EQ(display.BoxTexts(), c.boxes);
  }
}

// An exception is raised from inside a display call in the middle of a step. Step has to catch it,
// show the matching message, clear its busy mark and still serve the Cancel that was deferred
// before the throw.
TEST_F(ServerTest, AFailureInAStepIsShownAndTheEngineGoesOn) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int box;
  } const cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, 3037},
      // Not passed on: out of the timer's handler it would end the program.
      {"anything else", [] { throw std::runtime_error("x"); }, 3062},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display.Clear();
    // Limits the failure to the first progress window of the round, so a later one would not throw
    // again.
    bool thrown = false;
    display.onCall = [&](const DisplayCall& call) {
      if (call.kind == Kind::CreateProgress && !thrown) {
        thrown = true;
        server.Cancel();  // deferred, then served after the failure
        c.raise();
      }
    };
    dev.QueuePoll(IRF_INCOMING);
    dev.QueuePacket(kConnect);
    EXPECT_NO_THROW(server.Step());
    EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{MessageText(c.box)});
    EXPECT_EQ(server.m_busy, 0);
    EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);
    // The callback holds references to this round's locals, so it has to be removed before they go
    // out of scope.
    display.onCall = nullptr;
    IrRequestBlock scratch;
    dev.Request(IR_RECEIVE, scratch);  // the old peer's CONNECT, never read
    // A full connection after the failure proves that the engine is still usable, and the Cancel
    // leaves it listening for the next case.
    Connect();
    server.Cancel();
  }
}

TEST_F(ServerTest, ShutdownDisconnectsOnlyAConnectedSide) {
  Connect();
  server.Shutdown();
  EXPECT_EQ(dev.CountOf(IR_DISCONNECT), 1u);
  EXPECT_EQ(dev.CountOf(IR_CLOSE), 1u);
  EXPECT_EQ(server.m_linkOpen, 0);
  // A second Shutdown finds the side closed already and sends nothing, so the count of closes
  // stays at 1.
  server.Shutdown();
  EXPECT_EQ(dev.CountOf(IR_CLOSE), 1u);

  // A fresh device records only this engine's requests, so the whole list can be compared: an open
  // and a close with no disconnect between them, as no peer was connected.
  ScriptedDevice idle;
  EngineContext ictx{&idle, ui, remote, home.settings, prefs, [](int) {}};
  CObexServer listening{ictx};
  ASSERT_EQ(listening.Open(), 0);
  listening.Shutdown();
  EXPECT_EQ(idle.Codes(), (std::vector<uint32_t>{IR_OPEN_SERVER, IR_CLOSE}));
}

}  // namespace
}  // namespace lumi::test
