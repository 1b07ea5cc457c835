// Driver statuses to user messages, and their remote-mode form.
#include <gtest/gtest.h>

#include "RecordingDisplay.h"  // the shared test double
#include "link/ReportLinkError.h"

namespace lumi {
namespace {

// Filters the display's recorded calls down to the box requests, in the order they were shown.
std::vector<BoxRequest> Boxes(const test::RecordingDisplay& d) {
  std::vector<BoxRequest> out;
  for (const auto& c : d.CallsOf(test::DisplayCall::Kind::Box)) out.push_back(c.box);
  return out;
}

// A status and the complete sequence of boxes it must lead to; only the first box's text is
// compared.
struct StatusCase {
  uint32_t status;
  std::vector<int> ids;  // message ids of the boxes, -1 for a ready text
  std::string firstText;
};

class ReportLinkErrorTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReportLinkErrorTest, ShowsItsMessage) {
  const StatusCase& c = GetParam();
  test::RecordingDisplay display;
  // Left in its default state, in which messages are shown as boxes.
  RemoteState remote;
  CTransferUi ui(display, remote);
  ReportLinkError(ui, c.status);
  std::vector<int> ids;
  ids = display.BoxIds();
  // Comparing the whole list also catches a box too many.
  EXPECT_EQ(ids, c.ids);
  ASSERT_FALSE(Boxes(display).empty());
  EXPECT_EQ(Boxes(display)[0].text, c.firstText);
}

const char k3062[] =
    "Lumisend cannot complete the requested operation.\nPlease restart IR or reboot and try again.";
const char k3066[] = "IrDA drivers not running. Please\nstart them and try again.";
const char k3048[] = "Infrared COM port is in use elsewhere or unavailable.";
const char k3047[] = "Cannot initialize infrared adapter.";

// Statuses without a message of their own give two boxes: the number as a ready text, then the
// general 3062. The number is printed as unsigned decimal, which the largest 32-bit value checks;
// read as signed it would come out as -1. Status 256 is a known one that shows 3062 alone, while
// 300 is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportLinkErrorTest,
    ::testing::Values(StatusCase{1, {3066}, k3066}, StatusCase{45, {3066}, k3066},
                      StatusCase{5, {3048}, k3048}, StatusCase{11, {3048}, k3048},
                      StatusCase{14, {3037}, "Insufficient memory to complete operation."},
                      StatusCase{32, {3039}, "Transfer was terminated by other side."},
                      StatusCase{33, {3062}, k3062}, StatusCase{256, {3062}, k3062},
                      StatusCase{42, {3047}, k3047}, StatusCase{43, {3047}, k3047},
                      StatusCase{54, {3047}, k3047},
                      StatusCase{257,
                                 {3063},
                                 "Discovery failed\nMake sure other side is ready "
                                 "and try again."},
                      StatusCase{258,
                                 {3064},
                                 "Invalid connection handle\nPlease reboot or "
                                 "restart IR and try again."},
                      StatusCase{259, {3065}, "Unable to send data."},
                      StatusCase{0, {-1, 3062}, "Error: 0"}, StatusCase{2, {-1, 3062}, "Error: 2"},
                      StatusCase{300, {-1, 3062}, "Error: 300"},
                      StatusCase{4294967295u, {-1, 3062}, "Error: 4294967295"}));

// Status 300 gives two boxes locally. With a remote attached there must be none, and a single
// error code is stored instead. LastStepWasClient selects the client's status to receive it.
TEST(ReportLinkErrorRemote, BecomesTheCodeOfTheLastEngine) {
  test::RecordingDisplay display;
  RemoteState remote;
  remote.RemoteAttached = true;
  remote.LastStepWasClient = true;
  CTransferUi ui(display, remote);
  ReportLinkError(ui, 300);
  EXPECT_TRUE(Boxes(display).empty());
  EXPECT_EQ(remote.ClientStatus.state(), RS_ERROR);
  EXPECT_EQ(remote.ClientStatus.errorCode(), RC_CANNOT_COMPLETE);
}

}  // namespace
}  // namespace lumi
