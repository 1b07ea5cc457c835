// The peer process is killed in the middle of an object. Receiving: the link
// goes down, the partial file is deleted and nothing is asked. Sending:
// "Transfer was terminated by other side." and the rest of the queue is
// dropped. Either way the next transfer goes through. Over TCP a gate between
// the two holds the sender's bytes back after the first megabyte, so that the
// object is surely cut in the middle however fast the link runs.
#include <signal.h>

#include "FaultKit.h"
#include "Gate.h"

namespace lumi::faults {
namespace {

TEST(KilledPeer, ClientKilledWhileLumisendReceives) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  TempRoot tmp;
  Lumi rx(tmp.path, "rx");
  Lumi::Options o;
  o.listenPort = FreeLoopbackPort();
  fs::create_directories(rx.Inbox());
  ASSERT_TRUE(rx.Start(o)) << rx.Log();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "huge.bin", RandomBytes(4 << 20, 1));

  Gate gate(o.listenPort);
  gate.Allow(1 << 20);
  SpawnOptions so;
  so.cwd = src.string();
  Child client({Which("obexftp"), "-n", "127.0.0.1:" + std::to_string(gate.Port()), "-U", "none",
                "-p", "huge.bin"},
               so);
  ASSERT_TRUE(WaitUntil([&] { return gate.Holding() && Partial(rx); }, 20s)) << client.ReadAll(1s);
  client.Kill(SIGKILL);
  client.Wait(5s);

  EXPECT_TRUE(WaitUntil([&] { return rx.Idle() && InboxNames(rx).empty(); }, 20s))
      << InboxNames(rx);
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "after"));
  EXPECT_EQ(rx.Stop(), 0);
}

// A sending Lumisend killed in the middle of an object, in lock-step and in
// Single Response Mode, where the receiver answers nothing while the object
// comes and the link goes down among packets it has not answered. The
// receiver's idle time-out is far beyond the test's waits: only the link's
// end may free it.
struct KilledSenderCase {
  const char* label;
  const char* transport;  // the sender's; the receiver listens on both
  bool singleResponse;
  bool tls;  // the sender knows the receiver by its key, at the gate's address
};
void PrintTo(const KilledSenderCase& c, std::ostream* os) {
  *os << c.label;
}

class KilledSender : public ::testing::TestWithParam<KilledSenderCase> {};

TEST_P(KilledSender, LeavesTheReceiverFreeAtOnce) {
  const KilledSenderCase& c = GetParam();
  const bool local = std::string(c.transport) == "local";
  TempRoot tmp;
  Lumi rx(tmp.path, "rx");
  auto tx = std::make_unique<Lumi>(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.transport = "local,tcp";
  to.transport = c.transport;
  ro.room = to.room = (tmp.path / "room").string();
  ro.listenPort = FreeLoopbackPort();
  ro.env = {"LXDRV_IDLETIMEOUT=600"};
  ro.extraMain = to.extraMain = {std::string("SingleResponse=") + (c.singleResponse ? "1" : "0")};
  // Over TCP a gate holds the sender's bytes back after the first megabyte,
  // so that the object is surely cut in the middle. The local medium has no
  // gate: its file is far more than goes by before the kill lands, with no
  // disk to speak of on the sending side.
  Gate gate(ro.listenPort);
  gate.Allow(1 << 20);
  to.peerPort = gate.Port();
  const std::string gateAddress = "127.0.0.1:" + std::to_string(gate.Port());
  std::string key;
  if (c.tls) {
    key = MakeIdentity(rx);
    ASSERT_FALSE(key.empty()) << "no key made with the openssl tool";
    Know(*tx, key, gateAddress, "rx");
  }
  const fs::path big = tmp.path / "big.bin";
  if (local)
    ASSERT_TRUE(SparseFile(big, off_t(4) << 30));
  else
    WriteFile(big, RandomBytes(8 << 20, 1));
  fs::create_directories(rx.Inbox());
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();
  to.args = {big.string()};
  ASSERT_TRUE(tx->Start(to)) << tx->Log();
  ASSERT_TRUE(WaitUntil([&] { return (local || gate.Holding()) && Partial(rx); }, 20s))
      << rx.Log() << tx->Log();
  tx->Kill(SIGKILL);
  tx.reset();
  // What the killed sender's socket still holds goes on, and its end after
  // it, as without the gate. Held, the end would wait behind those bytes,
  // and a receiver that answers nothing would never learn of it.
  gate.Allow(Gate::kOpen);

  EXPECT_TRUE(WaitUntil([&] { return rx.Idle() && InboxNames(rx).empty(); }, 20s))
      << InboxNames(rx);
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_TRUE(ServesAPush(rx, ro.listenPort, tmp.path / "after"));
  // And another Lumisend at once, the way the killed one came.
  Lumi tx2(tmp.path, "tx2");
  if (c.tls) Know(tx2, key, gateAddress, "rx");
  WriteFile(tmp.path / "next.txt", "the next push");
  to.args = {(tmp.path / "next.txt").string()};
  ASSERT_TRUE(tx2.Start(to)) << tx2.Log();
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(rx.Inbox() / "next.txt") == "the next push"; }, 20s))
      << tx2.Log() << rx.Log();
  EXPECT_TRUE(tx2.WaitIdle(20s));
  EXPECT_EQ(tx2.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx2.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KilledSender,
    ::testing::Values(KilledSenderCase{"TcpLockStep", "tcp", false, false},
                      KilledSenderCase{"LocalSingleResponse", "local", true, false},
                      KilledSenderCase{"TlsSingleResponse", "tcp", true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(KilledPeer, ReceiverKilledWhileLumisendSends) {
  TempRoot tmp;
  auto rx = std::make_unique<Lumi>(tmp.path, "rx");
  Lumi tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.listenPort = FreeLoopbackPort();
  // Lock-step: the sender waits for the answer the gate holds up, and it is
  // that wait the receiver's end cuts.
  ro.extraMain = {"SingleResponse=0"};
  to.listenPort = FreeLoopbackPort();
  Gate gate(ro.listenPort);
  gate.Allow(1 << 20);
  to.peerPort = gate.Port();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "huge.bin", RandomBytes(8 << 20, 1));
  WriteFile(src / "queued.txt", "behind the big one");
  fs::create_directories(rx->Inbox());
  ASSERT_TRUE(rx->Start(ro)) << rx->Log();
  to.args = {(src / "huge.bin").string(), (src / "queued.txt").string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();

  ASSERT_TRUE(WaitUntil([&] { return gate.Holding() && Partial(*rx); }, 20s));
  rx->Kill(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return tx.Idle(); }, 20s));
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{3039});
  EXPECT_TRUE(tx.Running());

  // A new receiver behind the same address: the queued item was dropped
  // with the transfer, and a new item goes out.
  rx.reset();
  Lumi rx2(tmp.path, "rx2");
  ro.listenPort = FreeLoopbackPort();
  ASSERT_TRUE(rx2.Start(ro)) << rx2.Log();
  gate.SetTarget(ro.listenPort);
  gate.Allow(Gate::kOpen);
  WriteFile(src / "later.txt", "a new transfer");
  ASSERT_TRUE(tx.Queue((src / "later.txt").string()));
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(rx2.Inbox() / "later.txt") == "a new transfer"; }, 20s))
      << tx.Log() << rx2.Log();
  ASSERT_TRUE(WaitUntil([&] { return tx.Idle() && rx2.Idle(); }, 20s));
  EXPECT_EQ(InboxNames(rx2), "later.txt");
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{3039});
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx2.Stop(), 0);
}

// The receiving Lumisend itself is killed in the middle of an object, a new
// file or one that replaces an older one: no name holds a cut file, the old
// file is as it was, and the next start removes the temporary file it left,
// and nothing else.
TEST(KilledPeer, KilledReceiverLeavesNoCutFileAndItsNextStartClearsUp) {
  if (Which("obexftp").empty()) GTEST_SKIP() << "obexftp is not installed";
  for (const char* name : {"big.bin", "kept.bin"}) {
    SCOPED_TRACE(name);
    TempRoot tmp;
    Lumi rx(tmp.path, "rx");
    Lumi::Options o;
    o.listenPort = FreeLoopbackPort();
    o.timerInterval = 20;
    fs::create_directories(rx.Inbox());
    WriteFile(rx.Inbox() / "kept.bin", "the old one");
    WriteFile(rx.Inbox() / "other.bi@", "a file of the user's that looks like a temporary one");
    ASSERT_TRUE(rx.Start(o)) << rx.Log();
    const fs::path src = tmp.path / "src";
    fs::create_directories(src);
    WriteFile(src / name, RandomBytes(16 << 20, 1));

    SpawnOptions so;
    so.cwd = src.string();
    Child client({Which("obexftp"), "-n", "127.0.0.1:" + std::to_string(o.listenPort), "-U", "none",
                  "-p", name},
                 so);
    // Some bytes of the object are on disk, under whatever name.
    auto receiving = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(rx.Inbox(), ec)) {
        const std::string n = e.path().filename().string();
        std::error_code gone;
        if (n != "kept.bin" && n != "other.bi@" && e.file_size(gone) > 0 && !gone) return true;
      }
      return false;
    };
    ASSERT_TRUE(WaitUntil(receiving, 20s)) << InboxNames(rx);
    rx.Kill(SIGKILL);
    client.Kill(SIGKILL);
    client.Wait(5s);
    EXPECT_EQ(ReadFile(rx.Inbox() / "kept.bin"), "the old one");
    EXPECT_FALSE(fs::exists(rx.Inbox() / "big.bin"));

    ASSERT_TRUE(rx.Start(o)) << rx.Log();
    EXPECT_EQ(InboxNames(rx), "kept.bin other.bi@");
    EXPECT_EQ(ReadFile(rx.Inbox() / "kept.bin"), "the old one");
    EXPECT_TRUE(ServesAPush(rx, o.listenPort, tmp.path / "after"));
    EXPECT_EQ(rx.Stop(), 0);
  }
}

// The receiving Lumisend is stopped (SIGSTOP) in the middle of an object, on
// TCP in lock-step and on the local medium in Single Response Mode: it still
// holds the connection but says nothing. The sender gives up after its idle
// time-out, as the receiving side does with a silent peer, with the message
// of a peer that went away, and serves the next transfer.
class StoppedReceiver : public ::testing::TestWithParam<const char*> {};

TEST_P(StoppedReceiver, EndsTheSendAsAPeerThatWentAway) {
  TempRoot tmp;
  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.transport = to.transport = GetParam();
  ro.room = to.room = (tmp.path / "room").string();
  ro.listenPort = FreeLoopbackPort();
  to.peerPort = ro.listenPort;
  to.env = {"LXDRV_IDLETIMEOUT=2"};
  ro.ownSession = true;  // it is stopped below
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "big.bin", RandomBytes(64 << 20, 1));
  WriteFile(src / "later.txt", "after the stop");
  fs::create_directories(rx.Inbox());
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();
  to.args = {(src / "big.bin").string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();
  ASSERT_TRUE(WaitUntil([&] { return Partial(rx); }, 20s));
  ASSERT_EQ(kill(rx.Pid(), SIGSTOP), 0);

  EXPECT_TRUE(WaitUntil([&] { return tx.Idle(); }, 30s)) << tx.Log();
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{3039});
  ASSERT_EQ(kill(rx.Pid(), SIGCONT), 0);
  EXPECT_TRUE(WaitUntil([&] { return rx.Idle() && InboxNames(rx).empty(); }, 20s))
      << InboxNames(rx);

  ASSERT_TRUE(tx.Queue((src / "later.txt").string()));
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(rx.Inbox() / "later.txt") == "after the stop"; }, 20s))
      << tx.Log() << rx.Log();
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, StoppedReceiver, ::testing::Values("tcp", "local"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumi::faults
