/*
 * Checks how CTransferUi turns a message into a box on the display or, while a remote side is
 * attached, into a numeric code in a status object. Without Attach the requests end up in
 * RecordingUi, where the tests read them back. After Attach no box may appear, and
 * LastStepWasClient decides whether ClientStatus or ServerStatus takes the code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RecordingUi.h"
#include "uicore/TransferUi.h"

using namespace lumi;
using lumi::test::RecordingUi;

namespace {

// Stands in for the shared status: it notes which side was signalled and drops the views written
// to it.
struct SharedDouble : ISharedStatus {
  std::vector<Side> events;
  void WriteView(Side, const StatusBlock&) override {}
  bool HasEvent(Side) const override { return true; }
  void SetEvent(Side s) override { events.push_back(s); }
};

// The members ui works on are declared before it, so they exist when it is built and outlive it.
// Every test gets a new set.
class Messages : public testing::Test {
 protected:
  RecordingUi display;
  RemoteState remote;
  SharedDouble shared;
  CTransferUi ui{display, remote};

  // Called after ui has been built, so these tests also rely on ui looking at the remote state at
  // the time of each message.
  void Attach() {
    remote.RemoteAttached = true;
    remote.shared = &shared;
  }
};

TEST_F(Messages, BoxesCarryTheTextTitleAndOwner) {
  ui.ShowMessage(3040);
  ui.ShowMessageFor(3046, BoxOwner::ReadySendDialog);
  ui.ShowText("ready text");
  ui.ShowMessage(3031);  // no text in the table: an empty box, not a crash

  // ASSERT stops the test here on a wrong count; the lines below would otherwise index past the
  // end.
  ASSERT_EQ(display.boxes.size(), 4u);
  const BoxRequest& b = display.boxes[0];
  EXPECT_EQ(b.messageId, 3040);
  EXPECT_EQ(b.text, "Transfer terminated.");
  EXPECT_EQ(b.title, "Lumisend Message");
  EXPECT_EQ(b.buttons, BoxButtons::Ok);
  EXPECT_EQ(b.icon, BoxIcon::None);
  EXPECT_EQ(b.owner, BoxOwner::MainWindow);
  EXPECT_EQ(display.boxes[1].owner, BoxOwner::ReadySendDialog);
  EXPECT_EQ(display.boxes[1].text,
            "ReadySend List is full.\nDelete some items before you add more.");
  // A ready text has no id of its own, so the request carries -1.
  EXPECT_EQ(display.boxes[2].messageId, -1);
  EXPECT_EQ(display.boxes[2].text, "ready text");
  EXPECT_EQ(display.boxes[2].title, "Lumisend Message");
  EXPECT_EQ(display.boxes[3].text, "");
}

TEST_F(Messages, NumberIsAppendedInSignedDecimal) {
  ui.ShowMessageWithNumber(3058, 4);
  ui.ShowMessageWithNumber(3052, -17);
  // Too large for 32 bits: a number cut to that size would show as 705032704.
  ui.ShowMessageWithNumber(3052, 5000000000LL);
  ASSERT_EQ(display.boxes.size(), 3u);
  EXPECT_EQ(display.boxes[0].text, "Received data is not in expected format.: (4)");
  EXPECT_EQ(display.boxes[1].text, "Unrecognized operation.: (-17)");
  EXPECT_EQ(display.boxes[2].text, "Unrecognized operation.: (5000000000)");
}

TEST_F(Messages, AskUsesItsButtonsAndReturnsTheAnswer) {
  // RecordingUi answers IDOK when its queue is empty, so IDRETRY proves that the queued answer is
  // passed through.
  display.answers = {IDRETRY};
  EXPECT_EQ(ui.Ask(3038, BoxButtons::RetryCancel, BoxIcon::Exclamation), IDRETRY);
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].buttons, BoxButtons::RetryCancel);
  EXPECT_EQ(display.boxes[0].icon, BoxIcon::Exclamation);
  EXPECT_EQ(display.boxes[0].title, "Lumisend Message");
  EXPECT_EQ(display.boxes[0].text,
            "Lumisend cannot connect.\nMake sure other side is ready and try again.");
}

struct CodeCase {
  int messageId;
  uint32_t code;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in testing::Test a second
// time beside the fixture.
class RemoteCodes : public Messages, public testing::WithParamInterface<CodeCase> {};

TEST_P(RemoteCodes, EveryMessageOperationReportsTheCodeInsteadOfABox) {
  Attach();
  remote.LastStepWasClient = true;
  ui.ShowMessage(GetParam().messageId);
  EXPECT_EQ(remote.ClientStatus.state(), RS_ERROR);
  EXPECT_EQ(remote.ClientStatus.errorCode(), GetParam().code);

  // Without clearing, the next check could pass on the code left by the call before.
  remote.ClientStatus.Clear();
  ui.ShowMessageFor(GetParam().messageId, BoxOwner::ReadySendDialog);
  EXPECT_EQ(remote.ClientStatus.errorCode(), GetParam().code);

  remote.ClientStatus.Clear();
  ui.ShowMessageWithNumber(GetParam().messageId, 7);
  EXPECT_EQ(remote.ClientStatus.errorCode(), GetParam().code);

  EXPECT_TRUE(display.boxes.empty());
  EXPECT_EQ(remote.ServerStatus.state(), RS_NONE);
}

// 3038, 3058 and 9999, which is not in the text table at all, share code 15.
INSTANTIATE_TEST_SUITE_P(Messages, RemoteCodes,
                         testing::Values(CodeCase{3037, 12}, CodeCase{3039, 3}, CodeCase{3040, 4},
                                         CodeCase{3041, 5}, CodeCase{3042, 8}, CodeCase{3043, 14},
                                         CodeCase{3050, 6}, CodeCase{3057, 10}, CodeCase{3062, 13},
                                         CodeCase{3038, 15}, CodeCase{3058, 15},
                                         CodeCase{9999, 15}));

TEST_F(Messages, RemoteModeRoutesByTheEngineThatSteppedLast) {
  Attach();
  remote.LastStepWasClient = false;  // after a tick the receiving engine stepped last
  ui.ShowMessage(3037);
  EXPECT_EQ(remote.ServerStatus.errorCode(), 12u);
  EXPECT_EQ(remote.ClientStatus.state(), RS_NONE);
  // Exactly one event, for the side whose status has changed.
  EXPECT_EQ(shared.events, std::vector<Side>{Side::Server});

  remote.LastStepWasClient = true;
  ui.ReportMessageAsCode(3062);
  EXPECT_EQ(remote.ClientStatus.errorCode(), 13u);
}

TEST_F(Messages, RemoteModeDropsReadyTextsWithoutACode) {
  Attach();
  // With no id there is nothing to map to a code, so neither status changes and no event is
  // raised.
  ui.ShowText("anything");
  EXPECT_TRUE(display.calls.empty());
  EXPECT_EQ(remote.ClientStatus.state(), RS_NONE);
  EXPECT_EQ(remote.ServerStatus.state(), RS_NONE);
  EXPECT_TRUE(shared.events.empty());
}

}  // namespace
