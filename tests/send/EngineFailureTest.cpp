// The sending engine's failure paths: what the user (or the controller) is
// told, and what happens to the transfer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "SendFixtures.h"
#include "uicore/MessageTexts.h"

namespace lumi::test {
namespace {

using Kind = RecordingDisplay::Kind;

// The shared views and events of remote mode, recorded.
struct RecordingShared : ISharedStatus {
  struct View {
    uint32_t state, code;
  };
  std::vector<View> views;
  int events = 0;
  // Views of the other side are dropped, so the tests can compare the number and order of views
  // for the sending side alone.
  void WriteView(Side side, const StatusBlock& b) override {
    if (side == Side::Client) views.push_back({b.state(), b.errorCode()});
  }
  bool HasEvent(Side) const override { return true; }
  // The comparison adds 1 for the client side and 0 for the other.
  void SetEvent(Side side) override { events += side == Side::Client; }
};

// An engine rig that runs either locally or with a controller attached. Attached, errors are
// expected in the recorded views and not in message boxes, so a test can run the same script both
// ways and compare where the report went.
struct RemoteRig : EngineRig {
  RecordingShared shared;
  explicit RemoteRig(bool attached) {
    remote.RemoteAttached = attached;
    if (attached) remote.shared = &shared;
  }
  // Searches the whole history, not just the last view, because a transfer that goes on after an
  // error publishes further states over it.
  bool Published(uint32_t code) const {
    for (const auto& v : shared.views)
      if (v.state == RS_ERROR && v.code == code) return true;
    return false;
  }
};

// Even a file without data needs a final packet after its header packet. This one carries an
// end-of-body header with nothing in it.
const Bytes kEmptyEnd = Hex("82 00 06 49 00 03");

// These answers end the whole transfer, not just the current item: b.txt is queued as well, but no
// packet for it is in the script.
TEST(EngineFailure, PeerAnswersThatEndTheTransfer) {
  struct Case {
    const char* what;
    Bytes headerAnswer;  // to the header packet of the first file
    Bytes finalAnswer;   // to its final packet, when it gets that far
    // False when the answer to the header packet already ends things. The script then holds no
    // final packet, and finalAnswer stays unused.
    bool reachesFinal;
    int box;  // message id, or -1 for a ready text
    std::string text;
    uint32_t code;  // what a controller sees
  };
  const Case cases[] = {
      {"CONTINUE after the last packet", kContinue, kContinue, true, -1,
       "CONTINUE response not valid for completed item", RC_PROTOCOL},
      {"OK before the last packet",
       kOk,
       {},
       false,
       -1,
       "OK response not valid for incomplete object",
       RC_PROTOCOL},
      {"general failure",
       Hex("80 00 03"),
       {},
       false,
       3039,
       MessageText(3039),
       RC_TERMINATED_BY_PEER},
  };
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  WriteFile(dir / "b.txt", {});
  for (const Case& c : cases) {
    for (const bool remote : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (remote ? " (remote)" : ""));
      RemoteRig rig(remote);
      rig.dev.Exchange(kConnectFast, kConnectOk);
      rig.dev.Exchange(FileHeaderPacket("a.txt", 0), c.headerAnswer);
      if (c.reachesFinal) rig.dev.Exchange(kEmptyEnd, c.finalAnswer);
      rig.Queue(dir / "a.txt");
      rig.Queue(dir / "b.txt");
      // Counted once the rig and its queue are set up, so a difference at the end can only come
      // from the transfer leaving a file open.
      const size_t fds = OpenDescriptors();
      rig.client.Start();
      ASSERT_TRUE(rig.RunToIdle());
      rig.dev.ExpectScriptDone();
      EXPECT_EQ(rig.dev.Codes().back(), uint32_t(IR_DISCONNECT));
      EXPECT_EQ(rig.queue.GetCount(), 0u);  // b.txt is discarded too
      EXPECT_EQ(OpenDescriptors(), fds);
      // With a controller attached nobody may be there to answer a box, so the error has to appear
      // in the published views and no box at all may come up.
      if (remote) {
        EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
        EXPECT_TRUE(rig.Published(c.code));
      } else {
        EXPECT_EQ(rig.BoxIds(), std::vector<int>{c.box});
        EXPECT_EQ(rig.display.BoxTexts(), std::vector<std::string>{c.text});
      }
    }
  }
}

// The connect answer is judged before any item is touched. The queued path does not exist, so an
// attempt to open it would add a second box and fail the comparison of box ids.
TEST(EngineFailure, UnusableConnectAnswers) {
  struct Case {
    const char* what;
    Bytes answer;
    int box;
  } const cases[] = {
      {"refused", Hex("C3 00 07 10 00 FF FF"), 3041},
      {"OK without connect data", Hex("A0 00 03"), 3058},
      {"length below the packet head", Hex("A0 00 02"), 3058},
      {"longer than any packet", Hex("A0 FF FF 10 00 FF FF"), 3058},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    rig.dev.Exchange(kConnectFast, c.answer);
    rig.Queue("/nonexistent/never-opened");
    rig.client.Start();
    ASSERT_TRUE(rig.RunToIdle(20));
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{c.box});
    EXPECT_EQ(rig.dev.Codes().back(), uint32_t(IR_DISCONNECT));
  }
}

// The counterpart of a general failure: this answer to a header packet costs a.txt alone, and
// b.txt goes out in the same connection.
TEST(EngineFailure, FailureCodeToAHeaderDropsOnlyThatItem) {
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  WriteFile(dir / "b.txt", {});
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(FileHeaderPacket("a.txt", 0), Hex("C3 00 03"));
  rig.dev.Exchange(FileHeaderPacket("b.txt", 0), kContinue);
  rig.dev.Exchange(kEmptyEnd, kOk);
  rig.Queue(dir / "a.txt");
  rig.Queue(dir / "b.txt");
  const size_t fds = OpenDescriptors();
  size_t sentAtBox = 0;
  bool fileOpenAtBox = true;
  // The state has to be captured inside the callback. Once Step returns, the item is gone and the
  // next header has been sent, so the order of these events could no longer be told.
  rig.display.onCall = [&](const DisplayCall& call) {
    if (call.kind != Kind::Box) return;
    sentAtBox = rig.dev.Sent().size();
    fileOpenAtBox = rig.client.m_item && rig.client.m_item->IsOpen();
  };
  rig.client.Start();
  int stepOfBox = 0;
  // Counting starts at 1 so that 0 can mean that no box appeared within the limit.
  for (int i = 1; i < 50 && stepOfBox == 0; ++i) {
    rig.client.Step();
    if (!rig.BoxIds().empty()) stepOfBox = i;
  }
  ASSERT_NE(stepOfBox, 0);
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{3043});
  EXPECT_TRUE(fileOpenAtBox);  // shown first, then the item is dropped
  // b.txt's header went out in the step that read the failure.
  EXPECT_EQ(rig.dev.Sent().size(), sentAtBox + 1);
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(OpenDescriptors(), fds);
  // The beep belongs to the end of the transfer, not to an item: one file failed and one
  // succeeded, and it still sounds once.
  EXPECT_EQ(rig.display.CallsOf(Kind::Beep).size(), 1u);
}

TEST(EngineFailure, ItemsThatCannotBeOpenedAreReportedAndSkipped) {
  TempDir dir;
  WriteFile(dir / "good.txt", {});
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here. The
  // engine must report the item without getting stuck in that call.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* bad : {"missing", "fifo"}) {
    for (const bool remote : {false, true}) {
      SCOPED_TRACE(std::string(bad) + (remote ? " (remote)" : ""));
      RemoteRig rig(remote);
      rig.dev.Exchange(kConnectFast, kConnectOk);
      rig.dev.Exchange(FileHeaderPacket("good.txt", 0), kContinue);
      rig.dev.Exchange(kEmptyEnd, kOk);
      rig.Queue(dir / bad);
      rig.Queue(dir / "good.txt");
      rig.client.Start();
      ASSERT_TRUE(rig.RunToIdle());
      rig.dev.ExpectScriptDone();
      if (remote) {
        EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
        // The error and the good end are both visible to a controller: RC_CANNOT_OPEN is somewhere
        // in the history, while the last view is RS_DONE because good.txt was still sent.
        EXPECT_TRUE(rig.Published(RC_CANNOT_OPEN));
        ASSERT_FALSE(rig.shared.views.empty());
        EXPECT_EQ(rig.shared.views.back().state, uint32_t(RS_DONE));
      } else {
        EXPECT_EQ(rig.display.BoxTexts(),
                  std::vector<std::string>{std::string(MessageText(3067)) + "\n" + (dir / bad)});
      }
    }
  }
}

TEST(EngineFailure, ReadErrorSkipsTheItemAtTheNextStep) {
  TempDir dir;
  // Small pieces come out of the file buffer: the reads that fail are those
  // after its first fill, so the pieces it holds still go out.
  constexpr size_t kPiece = 442;
  // Whole pieces in one buffer fill. The division rounds down, so a remainder too short for a full
  // piece is not counted and its packet is not expected.
  const size_t held = CSquirtOb::kFileBufferSize / kPiece;
  // Three pieces longer than the buffer, so the file cannot be sent without a second read, which
  // is the one that fails.
  const Bytes data = Pattern(CSquirtOb::kFileBufferSize + kPiece * 3);
  WriteFile(dir / "a.bin", data);
  WriteFile(dir / "b.txt", {});
  EngineRig rig;
  rig.dev.SetLink(64, 115200);
  rig.dev.Exchange(kConnectSlow, kConnectOk);
  rig.dev.Exchange(FileHeaderPacket("a.bin", uint32_t(data.size())), kContinue);
  // Every piece expected here is sent as a non-final packet, since the end of the file is never
  // reached.
  for (size_t k = 0; k < held; ++k) {
    const auto from = data.begin() + long(k * kPiece);
    rig.dev.Exchange(Packet(0x02, BodyHeader(Bytes(from, from + long(kPiece)), false)), kContinue);
  }
  // The peer holds part of a.bin: it is aborted before b.txt starts.
  rig.dev.Exchange(Packet(0xFF, {}), kOk);
  rig.dev.Exchange(FileHeaderPacket("b.txt", 0), kContinue);
  rig.dev.Exchange(kEmptyEnd, kOk);
  rig.Queue(dir / "a.bin");
  rig.Queue(dir / "b.txt");
  rig.client.Start();

  // Once the header is out and the first piece read ahead (which fills the
  // file buffer), every further read of a.bin fails.
  for (int i = 0; i < 20; ++i) {
    rig.client.Step();
    CSquirtOb* item = rig.client.m_item;
    // No headers pending means the header packet has been built. Swapping the descriptor earlier
    // could make the first fill fail, and the pieces expected above would not go out.
    if (item && item->IsOpen() && item->m_headersPending == 0) {
      const int wfd = ::open((dir / "a.bin").c_str(), O_WRONLY);
      // Puts a write-only descriptor under the item's own number. Reads then fail, yet the number
      // stays valid, so the engine can still close it in the usual way.
      ASSERT_GE(::dup2(wfd, item->m_file), 0);
      ::close(wfd);
      break;
    }
  }
  int stepOfBox = 0;
  size_t sentAfterBoxStep = 0;
  for (int i = 1; i < 400 && stepOfBox == 0; ++i) {
    rig.client.Step();
    if (!rig.BoxIds().empty()) {
      stepOfBox = i;
      // Taken after the step has finished, so it includes whatever that step sent. The next step
      // is then expected to add exactly one packet.
      sentAfterBoxStep = rig.dev.Sent().size();
    }
  }
  ASSERT_NE(stepOfBox, 0);
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{3042});
  // The failed item has been dropped while b.txt still waits, so the error did not empty the
  // queue.
  EXPECT_EQ(rig.queue.GetCount(), 1u);
  rig.client.Step();
  EXPECT_EQ(rig.dev.Sent().size(), sentAfterBoxStep + 1);  // b.txt starts on the abort's OK
  ASSERT_TRUE(rig.RunToIdle());
  rig.dev.ExpectScriptDone();
}

// Steps until idle, noting the step in which each box appeared.
std::vector<int> StepsOfBoxes(EngineRig& rig, int maxSteps) {
  // Holds one entry per box, so two boxes in one step would give the same number twice.
  std::vector<int> at;
  int step = 0;
  // The callback refers to locals of this function. It must be removed before returning, or a
  // later display call would use variables that no longer exist.
  rig.display.onCall = [&](const DisplayCall& call) {
    if (call.kind == Kind::Box) at.push_back(step);
  };
  for (step = 1; step <= maxSteps; ++step) {
    rig.client.Step();
    // Idle alone is not the end: between two attempts to find a peer the engine is idle with a
    // start still pending.
    if (rig.client.IsIdle() && !rig.client.m_startPending) break;
  }
  rig.display.onCall = nullptr;
  return at;
}

TEST(EngineFailure, NoPeerIsRetriedOncePerStepThenAsked) {
  EngineRig rig;
  // Exactly as many replies as attempts. The first question comes with attempt 101 in step 101, OK
  // makes attempt 102 in that same step, and steps 102 to 201 add 100 more: 202 in all.
  for (int i = 0; i < 202; ++i) rig.dev.QueueReply(IR_CONNECT, {.status = 256});
  rig.display.QueueBoxAnswer(IDOK);  // the second question gets Cancel
  rig.Queue("/never/opened");
  rig.client.Start();
  EXPECT_EQ(StepsOfBoxes(rig, 500), (std::vector<int>{101, 201}));
  EXPECT_EQ(rig.BoxIds(), (std::vector<int>{3038, 3038}));
  EXPECT_EQ(rig.display.CallsOf(Kind::Box)[0].box.buttons, BoxButtons::OkCancel);
  EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 202u);
  EXPECT_TRUE(rig.client.IsIdle());
  // The pause between attempts comes from the steps themselves. Sleeping here would block the
  // caller during the whole search.
  EXPECT_TRUE(rig.sleeps.empty());
  rig.dev.ExpectScriptDone();
}

TEST(EngineFailure, ConnectingPollsAHundredTimesThenAsks) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    RemoteRig rig(remote);
    rig.dev.QueueReply(IR_CONNECT, {.status = 2});
    rig.Queue("/never/opened");
    rig.client.Start();
    const auto at = StepsOfBoxes(rig, 500);
    // One poll belongs to the connect attempt in step 1, and steps 2 to 101 make one each. Step
    // 102 finds the hundred used up and asks, which is the step checked below.
    EXPECT_EQ(rig.dev.CountOf(IR_POLL), 1u + 100);
    EXPECT_TRUE(rig.client.IsIdle());
    EXPECT_EQ(rig.dev.Codes().back(), uint32_t(IR_DISCONNECT));
    if (remote) {
      EXPECT_TRUE(at.empty());
      // The error stays the last thing published, also after later ticks.
      for (int i = 0; i < 3; ++i) rig.client.Step();
      // One view and one event in total: the later ticks on an idle engine must neither repeat the
      // error nor replace it.
      ASSERT_EQ(rig.shared.views.size(), 1u);
      EXPECT_TRUE(rig.Published(RC_NO_PEER));
      EXPECT_EQ(rig.shared.events, 1);
    } else {
      EXPECT_EQ(at, std::vector<int>{102});
      EXPECT_EQ(rig.BoxIds(), std::vector<int>{3038});
    }
  }
}

// Ticks that news from the link brings (the receiving side busy with
// another peer) come between the timer's: they count for neither wait, so
// each still lasts its hundred periods. The first attempt of a search needs
// no timer, as a send just started is due at once.
TEST(EngineFailure, OnlyTheTimersTicksCountTheWaits) {
  struct {
    uint32_t connectStatus;
    int timedStepsToTheQuestion;
    uint32_t connects;  // attempts made up to the question
  } cases[] = {{256, 100, 101}, {2, 101, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connectStatus);
    EngineRig rig;
    // More replies than either case uses, so a wrong count shows up in the checks below and not as
    // a default answer. For the same reason the script is not checked for leftovers.
    for (int i = 0; i < 150; ++i) rig.dev.QueueReply(IR_CONNECT, {.status = c.connectStatus});
    rig.display.QueueBoxAnswer(IDCANCEL);
    rig.Queue("/never/opened");
    rig.client.Start();
    // An untimed step. It makes the first attempt, which is why the 256 case reaches 101 attempts
    // after 100 timed steps.
    rig.client.Step(false);
    EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 1u);
    int timed = 0;
    while (rig.BoxIds().empty() && timed < 200) {
      // Ten untimed steps before each timed one. If they counted, the question would come after
      // about ten rounds and the assertion below would stop the test.
      for (int i = 0; i < 10 && rig.BoxIds().empty(); ++i) rig.client.Step(false);
      ASSERT_TRUE(rig.BoxIds().empty()) << "asked on a tick of news after " << timed;
      rig.client.Step(true);
      ++timed;
    }
    EXPECT_EQ(timed, c.timedStepsToTheQuestion);
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{3038});
    EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), c.connects);
  }
}

// Two rigs follow the same path up to the answer OK. The first then goes on to connect, and the
// second cancels at that point.
TEST(EngineFailure, NoPeerAfterTheConnectingQuestionTriesAgainAtTheNextStep) {
  EngineRig rig;
  rig.dev.QueueReply(IR_CONNECT, {.status = 2});
  rig.dev.QueueReply(IR_CONNECT, {.status = 256});
  rig.display.QueueBoxAnswer(IDOK);
  rig.Queue("/never/opened");
  rig.client.Start();
  EXPECT_EQ(StepsOfBoxes(rig, 102), std::vector<int>{102});
  // OK made a new attempt, which found no peer: the driver holds no connect
  // request, so a cancel now is not held back.
  EXPECT_EQ(rig.client.m_state, uint32_t(CObexClient::STATE_IDLE));
  EXPECT_EQ(rig.client.m_startPending, 1);
  rig.client.Step();  // connects (the device's default answer)
  EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 3u);
  EXPECT_EQ(rig.client.m_state, uint32_t(CObexClient::STATE_READY));

  EngineRig other;
  other.dev.QueueReply(IR_CONNECT, {.status = 2});
  other.dev.QueueReply(IR_CONNECT, {.status = 256});
  other.display.QueueBoxAnswer(IDOK);
  other.Queue("/never/opened");
  other.client.Start();
  StepsOfBoxes(other, 102);
  // The engine is idle with a start pending, so the cancel takes effect at once, without another
  // step. In STATE_CONNECTING it would have to wait for the link.
  other.client.Cancel();
  EXPECT_TRUE(other.client.IsIdle());
  EXPECT_EQ(other.client.m_startPending, 0);
  EXPECT_EQ(other.display.CallsOf(Kind::DestroyProgress).size(), 1u);
}

TEST(EngineFailure, MediumBusyIsRetriedTwentyTimesSilentlyThenAsked) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    RemoteRig rig(remote);
    // One first attempt and 20 retries all get the busy status, which makes 21.
    for (int i = 0; i < 21; ++i) rig.dev.QueueReply(IR_CONNECT, {.status = 23});
    rig.display.QueueBoxAnswer(IDRETRY);
    rig.Queue("/never/opened");
    rig.client.Start();
    rig.client.Step();
    // Twenty entries of 250, one sleep before each retry. All of them fall within the single step
    // above, unlike the search for a peer, which is spread over steps.
    EXPECT_EQ(rig.sleeps, std::vector<int>(20, 250));
    if (remote) {
      // The queued Retry is not used here. Without a box to answer, the engine publishes the error
      // and stops after the 21 attempts.
      EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
      EXPECT_TRUE(rig.Published(RC_MEDIUM_BUSY));
      EXPECT_TRUE(rig.client.IsIdle());
      EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 21u);
    } else {
      EXPECT_EQ(rig.BoxIds(), std::vector<int>{3075});
      EXPECT_EQ(rig.display.CallsOf(Kind::Box)[0].box.buttons, BoxButtons::RetryCancel);
      // Retry connected at once (the device's default answer) in the same step.
      EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 22u);
      EXPECT_EQ(rig.client.m_state, uint32_t(CObexClient::STATE_READY));
    }
  }
}

// The link fails after CONNECT has gone out and before its answer arrives. Nothing is left to
// disconnect, so no IR_DISCONNECT may follow, but the queue is emptied all the same.
TEST(EngineFailure, LinkLostWhileWaiting) {
  struct Case {
    const char* what;
    ScriptedReply poll;
    int box;
  } const cases[] = {
      {"link down", {.flags = IRF_LINK_DOWN}, 3039},
      {"poll failure", {.status = 1}, 3066},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    rig.dev.ExpectSent(kConnectFast);
    rig.dev.QueueReply(IR_POLL, c.poll);
    rig.Queue("/never/opened");
    rig.client.Start();
    ASSERT_TRUE(rig.RunToIdle(10));
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{c.box});
    EXPECT_EQ(rig.dev.CountOf(IR_DISCONNECT), 0u);
    EXPECT_EQ(rig.queue.GetCount(), 0u);
  }
}

// A cancel during STATE_CONNECTING is only noted. The step after it still sees no link and changes
// nothing, and the disconnect follows once a poll reports the link as up.
TEST(EngineFailure, CancelWhileConnectingWaitsForTheLink) {
  EngineRig rig;
  rig.dev.QueuePoll(0);  // the connect attempt's own poll
  rig.dev.QueueReply(IR_CONNECT, {.status = 2});
  rig.dev.QueuePoll(0);
  rig.dev.QueuePoll(IRF_CONNECTED);
  rig.dev.ExpectSent(kConnectFast);
  rig.Queue("/never/opened");
  rig.client.Start();
  rig.client.Step();
  ASSERT_EQ(rig.client.m_state, uint32_t(CObexClient::STATE_CONNECTING));
  rig.client.Cancel();
  rig.client.Step();
  EXPECT_EQ(rig.client.m_state, uint32_t(CObexClient::STATE_CONNECTING));
  EXPECT_EQ(rig.dev.CountOf(IR_DISCONNECT), 0u);
  rig.client.Step();  // the link comes up: CONNECT goes out, then the cancel
  EXPECT_TRUE(rig.client.IsIdle());
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.dev.Codes().back(), uint32_t(IR_DISCONNECT));
}

// The box callback calls back into the engine in the middle of a step. Cancel and Start must not
// change the state under that step: it first finishes, sending b.txt's header, and the cancel is
// carried out afterwards.
TEST(EngineFailure, CancelAndStartWhileABoxIsUpWaitForTheStep) {
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  WriteFile(dir / "b.txt", {});
  WriteFile(dir / "c.txt", {});
  EngineRig rig;
  rig.dev.Exchange(kConnectFast, kConnectOk);
  rig.dev.Exchange(FileHeaderPacket("a.txt", 0), Hex("C3 00 03"));
  rig.dev.ExpectSent(FileHeaderPacket("b.txt", 0));
  rig.Queue(dir / "a.txt");
  rig.Queue(dir / "b.txt");
  // Starts as true so that the check below also fails if no box comes up.
  bool idleInBox = true;
  rig.display.onCall = [&](const DisplayCall& call) {
    if (call.kind != Kind::Box) return;
    rig.client.Cancel();
    rig.Queue(dir / "c.txt");
    rig.client.Start();
    idleInBox = rig.client.IsIdle();
  };
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle(10));
  EXPECT_FALSE(idleInBox);
  rig.dev.ExpectScriptDone();
  EXPECT_EQ(rig.dev.Codes().back(), uint32_t(IR_DISCONNECT));
  // c.txt was queued from inside the box, and the cancel discards it with the rest. The single
  // progress dialog shows that Start did not begin a second transfer.
  EXPECT_EQ(rig.queue.GetCount(), 0u);
  EXPECT_EQ(rig.display.CallsOf(Kind::CreateProgress).size(), 1u);
}

TEST(EngineFailure, ExceptionInAStepIsShownAndTheEngineGoesOn) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int box;
  } const cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, 3037},
      {"anything else", [] { throw std::runtime_error("x"); }, 3062},
  };
  TempDir dir;
  WriteFile(dir / "a.txt", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    // The device has to supply a peer name, as showing that name is what sets off the exception.
    rig.dev.SetLink(2048, 4000000, ScriptedDevice::DevInfoWithName("Peer"));
    rig.dev.QueuePoll(0);  // the connect attempt's own poll
    rig.dev.QueueReply(IR_CONNECT, {.status = 2});
    rig.dev.QueuePoll(IRF_CONNECTED);
    rig.dev.Exchange(kConnectFast, kConnectOk);
    rig.dev.Exchange(FileHeaderPacket("a.txt", 0), kContinue);
    rig.dev.Exchange(kEmptyEnd, kOk);
    rig.Queue(dir / "a.txt");
    rig.client.Start();
    // The peer's name is shown in the step in which the link comes up, after
    // the engine has moved on to sending CONNECT.
    bool thrown = false;
    // Installed after Start, so text shown during that call cannot trigger it. The flag is set
    // before the throw, which keeps later texts from throwing again.
    rig.display.onCall = [&](const DisplayCall& call) {
      if (call.kind == Kind::SetProgressText && !thrown) {
        thrown = true;
        c.raise();
      }
    };
    ASSERT_TRUE(rig.RunToIdle());
    EXPECT_TRUE(thrown);
    EXPECT_EQ(rig.BoxIds(), std::vector<int>{c.box});
    // The mark for a running step must be cleared on the way out of an exception too, not just
    // when a step ends normally.
    EXPECT_EQ(rig.client.m_busy, 0);
    rig.dev.ExpectScriptDone();  // later steps carried on
  }
}

// The failing poll makes the engine open the device again during the attempt. The start must
// survive this: both steps still connect, and the search is still pending without a box.
TEST(EngineFailure, ReopenInAConnectAttemptKeepsThePendingStart) {
  EngineRig rig;
  rig.dev.QueueReply(IR_POLL, {.status = 45});
  rig.dev.QueueReply(IR_CONNECT, {.status = 256});
  rig.dev.QueueReply(IR_CONNECT, {.status = 256});
  rig.Queue("/never/opened");
  rig.client.Start();
  rig.client.Step();
  rig.client.Step();
  // One open comes from setting up the rig, the other from the failed poll.
  EXPECT_EQ(rig.dev.CountOf(IR_OPEN_CLIENT), 2u);
  EXPECT_EQ(rig.dev.CountOf(IR_CONNECT), 2u);
  EXPECT_EQ(rig.client.m_startPending, 1);
  EXPECT_EQ(rig.BoxIds(), std::vector<int>{});
  rig.client.Cancel();
  EXPECT_TRUE(rig.client.IsIdle());
}

TEST(EngineFailure, ShutdownDisconnectsOnlyAnEngineThatIsNotIdle) {
  EngineRig busy;
  // The packet is expected but gets no answer, which keeps the engine in STATE_WAITING for the
  // shutdown.
  busy.dev.ExpectSent(kConnectFast);
  busy.Queue("/never/opened");
  busy.client.Start();
  busy.client.Step();
  busy.client.Step();
  ASSERT_EQ(busy.client.m_state, uint32_t(CObexClient::STATE_WAITING));
  busy.client.Shutdown();
  // The second call must do nothing, as the single IR_CLOSE shows.
  busy.client.Shutdown();
  const auto codes = busy.dev.Codes();
  // The order matters: the disconnect needs a link that is still open, so the close comes last.
  EXPECT_EQ(std::vector<uint32_t>(codes.end() - 2, codes.end()),
            (std::vector<uint32_t>{IR_DISCONNECT, IR_CLOSE}));
  EXPECT_EQ(busy.dev.CountOf(IR_CLOSE), 1u);
  EXPECT_FALSE(busy.client.IsLinkOpen());

  EngineRig idle;
  idle.client.Shutdown();
  EXPECT_EQ(idle.dev.Codes(), (std::vector<uint32_t>{IR_OPEN_CLIENT, IR_CLOSE}));
}

TEST(EngineFailure, NoDeviceIsReportedNotWaitedFor) {
  EngineRig rig;
  // Removed after the rig has already opened its link, so Open has to notice the missing device by
  // itself.
  rig.ctx.device = nullptr;
  EXPECT_EQ(rig.client.Open(), -1);
  rig.Queue("/never/opened");
  rig.client.Start();
  ASSERT_TRUE(rig.RunToIdle(5));
  // The direct Open and the start that follows lead to two boxes in all. The start gives up and
  // does not search for a hundred steps as it would for a missing peer.
  EXPECT_EQ(rig.BoxIds(), (std::vector<int>{3073, 3073}));
}

}  // namespace
}  // namespace lumi::test
