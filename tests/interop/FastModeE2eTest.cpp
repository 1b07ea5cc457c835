// The fast mode in real Lumisend processes over TCP: a transfer runs at the
// link's pace rather than one packet per 50 ms, and neither side spins once
// there is nothing to do, also after the peer vanished with a send pending.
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

// CPU seconds the process uses over the next second.
double CpuOverASecond(pid_t pid) {
  const double before = CpuSeconds(pid);
  std::this_thread::sleep_for(1s);
  return CpuSeconds(pid) - before;
}

class FastMode : public ::testing::Test {
 protected:
  void StartPair(const std::vector<std::string>& sendArgs) {
    Lumi::Options ro, to;
    ro.timerInterval = to.timerInterval = 0;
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

TEST_F(FastMode, ATransferRunsAtTheLinksPaceAndBothSidesSleepAfterIt) {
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

TEST_F(FastMode, ASenderWhosePeerVanishedDoesNotSpin) {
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
