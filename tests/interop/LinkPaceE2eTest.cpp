// Real Lumisend processes over TCP at the settings as Lumisend writes them
// back (TimerInterval=50): a transfer runs at the link's pace rather than one
// packet per tick, and neither side spins once there is nothing to do, also
// after the peer vanished with a send pending.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Harness.h"

namespace lumi::interop {
namespace {

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Times any thread of the process went to sleep or was put off its
// processor so far: an idle program's wake-ups are what this grows by.
long Switches(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// CPU seconds the process uses over the next second.
double CpuOverASecond(pid_t pid) {
  const double before = CpuSeconds(pid);
  std::this_thread::sleep_for(1s);
  return CpuSeconds(pid) - before;
}

class LinkPace : public ::testing::Test {
 protected:
  void StartPair(const std::vector<std::string>& sendArgs) {
    Lumi::Options ro, to;
    ro.listenPort = FreeLoopbackPort();
    to.listenPort = FreeLoopbackPort();
    to.peerPort = ro.listenPort;
    ASSERT_TRUE(rx.Start(ro)) << rx.Log();
    to.args = sendArgs;
    ASSERT_TRUE(tx.Start(to)) << tx.Log();
  }
  bool Arrived(const fs::path& file, size_t size) {
    std::error_code ec;
    return fs::file_size(file, ec) == size && !ec;
  }

  TempRoot tmp;
  Lumi rx{tmp.path, "rx"}, tx{tmp.path, "tx"};
};

TEST_F(LinkPace, ATransferRunsAtTheLinksPaceAndBothSidesSleepAfterIt) {
  // 16 MiB are 293 packets: at least 14.6 s at one packet per 50 ms.
  const std::string data = RandomBytes(16 << 20, 5);
  const fs::path src = tmp.path / "out" / "big.bin";
  fs::create_directories(src.parent_path());
  WriteFile(src, data);
  const auto start = std::chrono::steady_clock::now();
  StartPair({src.string()});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return Arrived(rx.Inbox() / "big.bin", data.size()); }, 30s))
      << tx.Log() << rx.Log() << testing::PrintToString(tx.Answers());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  ASSERT_TRUE(WaitUntil([&] { return tx.Idle() && rx.Idle(); }, 10s));
  EXPECT_EQ(ReadFile(rx.Inbox() / "big.bin"), data);
  EXPECT_LT(CpuOverASecond(rx.Pid()), 0.1);
  EXPECT_LT(CpuOverASecond(tx.Pid()), 0.1);
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

// Both sides open, no peer, nothing queued: no periodic wake-up at all (at
// 50 ms ticks that would be 40 over these two seconds, each with its polls).
TEST_F(LinkPace, AnIdlePairSleepsOnItsDescriptors) {
  StartPair({});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return tx.Idle() && rx.Idle(); }, 10s));
  std::this_thread::sleep_for(500ms);  // past the start-up's own work
  const long rx0 = Switches(rx.Pid()), tx0 = Switches(tx.Pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LE(Switches(rx.Pid()) - rx0, 2);
  EXPECT_LE(Switches(tx.Pid()) - tx0, 2);
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

TEST_F(LinkPace, ASenderWhosePeerVanishedDoesNotSpin) {
  const std::string data = RandomBytes(64 << 20, 6);
  const fs::path src = tmp.path / "out" / "big.bin";
  fs::create_directories(src.parent_path());
  WriteFile(src, data);
  StartPair({src.string()});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        return fs::file_size(rx.Inbox() / "big.bin", ec) > (4u << 20) && !ec;
      },
      30s));
  rx.Kill(SIGKILL);
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(CpuOverASecond(tx.Pid()), 0.1);
  EXPECT_TRUE(tx.Running());
  tx.Kill(SIGKILL);
}

}  // namespace
}  // namespace lumi::interop
