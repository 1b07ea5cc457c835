// A sending Lumisend cancels in the middle of a large file, with and
// without Single Response Mode. The receiving side drops the part at once,
// keeps nothing of that connection for the next link (a stranger's final
// packet without CONNECT completes nobody's file) and serves the next
// CONNECT right away.
#include "FaultKit.h"
#include "control/WindowMessages.h"

namespace lumi::faults {
namespace {

struct CancelCase {
  const char* label;
  const char* senderTransport;  // the receiver listens on both
  const char* singleResponse;
};
void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.label;
}

class CancelledSend : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledSend, LeavesNothingForTheNextLink) {
  const CancelCase& c = GetParam();
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  TempRoot tmp;
  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.transport = "local,tcp";
  ro.room = to.room = (tmp.path / "room").string();
  ro.listenPort = FreeLoopbackPort();
  to.transport = c.senderTransport;
  to.peerPort = ro.listenPort;
  ro.extraMain = to.extraMain = {std::string("SingleResponse=") + c.singleResponse};
  fs::create_directories(rx.Inbox());
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();

  // Far more than goes by before the cancel lands, and no disk to speak of
  // on the sending side.
  const fs::path big = tmp.path / "big.bin";
  ASSERT_TRUE(SparseFile(big, off_t(4) << 30));
  to.args = {big.string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();
  ASSERT_TRUE(WaitUntil([&] { return Partial(rx); }, 20s)) << rx.Log() << tx.Log();
  ASSERT_EQ(tx.Send(WM_CANCEL_SEND), 0);

  // The stranger's link is taken once the cancelled one has ended.
  RawPeer stranger;
  ASSERT_TRUE(stranger.Connect(ro.listenPort));
  ASSERT_TRUE(stranger.Write(ObexPacket(0x82, BodyHeader(0x49, "27 bytes that end the file"))));
  const std::string answer = stranger.ReadPacket(20s);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(uint8_t(answer[0]), 0xC0);
  EXPECT_TRUE(stranger.Closed(5s));
  EXPECT_EQ(InboxNames(rx), "");

  ASSERT_TRUE(tx.WaitIdle(20s));
  EXPECT_TRUE(ServesAPush(rx, ro.listenPort, tmp.path / "after"));
  EXPECT_EQ(InboxNames(rx), "");
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CancelledSend,
                         ::testing::Values(CancelCase{"LocalSingleResponse", "local", "1"},
                                           CancelCase{"TcpLockStep", "tcp", "0"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lumi::faults
