/*
 * Checks which window calls CTransferUi makes for the send and receive progress dialogs, by
 * comparing the exact list recorded in RecordingUi. Take() returns the calls and clears them, so
 * each comparison covers only the steps since the last one; where its result is ignored, it just
 * discards the calls of the preparation. An update toggles two animation icons every time but
 * repaints the bar only for a changed percentage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingUi.h"
#include "uicore/TransferUi.h"

using namespace lumi;
using lumi::test::RecordingUi;
using Calls = std::vector<std::string>;

namespace {

class Progress : public testing::Test {
 protected:
  RecordingUi display;
  RemoteState remote;
  CTransferUi ui{display, remote};
};

TEST_F(Progress, SendDialogOpensUpdatesAndCloses) {
  EXPECT_EQ(ui.OpenSendProgress(3019), 0);
  EXPECT_EQ(
      display.Take(),
      (Calls{"create send", "text send 1104 Lumisend is searching for someone to send to..."}));
  EXPECT_TRUE(ui.IsBusy());
  EXPECT_FALSE(ui.IsReceiving());

  EXPECT_EQ(ui.UpdateSendProgressId("Peer", 3021, 0), 0);
  EXPECT_EQ(display.Take(),
            (Calls{"text send 1103 Sending to: Peer",
                   "text send 1104 fit Lumisend is waiting for permission to transfer data...",
                   "show send 1102", "hide send 1101"}));  // 0 % was drawn at open: no repaint

  // A null peer and an empty file name leave both lines as they are, so no text call is recorded.
  EXPECT_EQ(ui.UpdateSendProgress(nullptr, "", 40), 0);
  EXPECT_EQ(display.Take(), (Calls{"show send 1101", "hide send 1102", "bar send 40"}));

  EXPECT_EQ(ui.CloseSendProgress(), 0);
  EXPECT_EQ(display.Take(), (Calls{"destroy send"}));
  EXPECT_FALSE(ui.IsBusy());
  // Closing again still returns 0 but must not destroy the window a second time.
  EXPECT_EQ(ui.CloseSendProgress(), 0);
  EXPECT_TRUE(display.Take().empty());
}

TEST_F(Progress, SamePercentRepaintsOnceButTogglesTheFrameEachTime) {
  ui.OpenSendProgress(3019);
  // Drops the opening calls, so the list below starts with the first update.
  display.Take();
  ui.UpdateSendProgress(nullptr, "", 30);
  ui.UpdateSendProgress(nullptr, "", 30);
  ui.UpdateSendProgress(nullptr, "", 30);
  EXPECT_EQ(display.Take(), (Calls{"show send 1102", "hide send 1101", "bar send 30",  //
                                   "show send 1101", "hide send 1102",                 //
                                   "show send 1102", "hide send 1101"}));
}

TEST_F(Progress, ReceiveFramesHideTheOldOneFirst) {
  ui.OpenReceiveProgress("Phone", 3020);
  EXPECT_EQ(display.Take(), (Calls{"create recv", "text recv 1103 Receiving from: Phone",
                                   "text recv 1104 Lumisend is receiving a connection..."}));
  EXPECT_TRUE(ui.IsReceiving());
  ui.UpdateReceiveProgress("a.txt", 10);
  ui.UpdateReceiveProgress("", 10);
  ui.UpdateReceiveProgress("", 10);
  // The receiving side hides the old frame before it shows the new one, the reverse of the sending
  // side, and the comparison is strict about that order.
  EXPECT_EQ(display.Take(), (Calls{"text recv 1104 fit a.txt", "hide recv 1201", "show recv 1202",
                                   "bar recv 10",                       //
                                   "hide recv 1202", "show recv 1201",  //
                                   "hide recv 1201", "show recv 1202"}));
  ui.CloseReceiveProgress();
  EXPECT_EQ(display.Take(), (Calls{"destroy recv"}));
  EXPECT_FALSE(ui.IsBusy());
}

TEST_F(Progress, ReopeningAnOpenDialogChangesTextsAndRestartsTheAnimationOnly) {
  ui.OpenSendProgress(3019);
  ui.UpdateSendProgress("Peer", "x", 50);
  display.Take();
  // No "create" may follow, since the window is already there.
  ui.OpenSendProgress(3021);
  EXPECT_EQ(display.Take(),
            (Calls{"text send 1104 Lumisend is waiting for permission to transfer data..."}));
  // One update has shown 1102, so the next would show 1101. Going back to frame 0 makes the update
  // below show 1102 again.
  EXPECT_EQ(ui.m_sendFrame, 0);
  EXPECT_EQ(ui.m_sendPercent, 50);  // the bar stays
  ui.UpdateSendProgress(nullptr, "", 50);
  EXPECT_EQ(display.Take(), (Calls{"show send 1102", "hide send 1101"}));

  ui.OpenReceiveProgress("A", 3020);
  ui.UpdateReceiveProgress("", 70);
  display.Take();
  ui.OpenReceiveProgress("B", 3020);
  EXPECT_EQ(display.Take(), (Calls{"text recv 1103 Receiving from: B",
                                   "text recv 1104 Lumisend is receiving a connection..."}));
  EXPECT_EQ(ui.m_receivePercent, 70);
}

TEST_F(Progress, ANewWindowStartsItsBarAtZero) {
  ui.OpenSendProgress(3019);
  ui.UpdateSendProgress(nullptr, "", 100);
  ui.CloseSendProgress();
  ui.OpenSendProgress(3019);
  display.Take();
  // Had the 100 of the closed window been kept, this update would look unchanged and the new bar
  // would never be drawn.
  ui.UpdateSendProgress(nullptr, "", 100);
  EXPECT_EQ(display.Take().back(), "bar send 100");
}

TEST_F(Progress, UpdatesOfAClosedDialogFailAndTouchNothing) {
  EXPECT_EQ(ui.UpdateSendProgress("Peer", "x", 10), -1);
  EXPECT_EQ(ui.UpdateReceiveProgress("x", 10), -1);
  // The variant that takes a text id returns 0 for a closed dialog, where the two above return -1;
  // it draws nothing either.
  EXPECT_EQ(ui.UpdateSendProgressId("Peer", 3024, 100), 0);
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(Progress, PercentOutsideTheBarIsClamped) {
  ui.OpenSendProgress(3019);
  ui.OpenReceiveProgress("P", 3020);
  display.Take();
  ui.UpdateSendProgress(nullptr, "", 150);
  // 150 has been clamped to 100, so this is no change and causes no repaint. Likewise -5 becomes
  // 0, the value a new bar starts with, which leaves a single bar call.
  ui.UpdateSendProgress(nullptr, "", 100);
  ui.UpdateReceiveProgress("", -5);
  Calls bars;
  // Keeps only the calls that begin with "bar", as the frame toggles do not matter here.
  for (const auto& c : display.Take())
    if (c.rfind("bar", 0) == 0) bars.push_back(c);
  EXPECT_EQ(bars, (Calls{"bar send 100"}));
}

// While a remote side is attached the display stays untouched, but busy and receiving must still
// be right. Both sessions are open at once, so closing the sending one leaves the state busy until
// the receiving one is closed too.
TEST_F(Progress, RemoteModeKeepsOnlyTheFlags) {
  remote.RemoteAttached = true;
  ui.OpenSendProgress(3019);
  EXPECT_TRUE(ui.IsBusy());
  EXPECT_FALSE(ui.IsReceiving());
  ui.OpenReceiveProgress("P", 3020);
  EXPECT_TRUE(ui.IsReceiving());
  EXPECT_EQ(ui.UpdateSendProgress("P", "x", 10), 0);
  EXPECT_EQ(ui.UpdateReceiveProgress("x", 10), 0);
  ui.CloseSendProgress();
  EXPECT_TRUE(ui.IsBusy());
  ui.CloseReceiveProgress();
  EXPECT_FALSE(ui.IsBusy());
  EXPECT_TRUE(display.calls.empty());
  // Updates in remote mode succeed even with no session open.
  EXPECT_EQ(ui.UpdateSendProgress(nullptr, "", 0), 0);
}

}  // namespace
