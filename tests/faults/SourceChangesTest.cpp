// A file being sent shrinks while Lumisend reads it, and a queued file is
// deleted before its turn: "Error while reading item being sent" and
// "Cannot open this item", each item skipped, and the next item goes out.
#include <unistd.h>

#include "FaultKit.h"

namespace lumi::faults {
namespace {

TEST(SourceChanges, TruncatedAndDeletedItemsAreSkipped) {
  TempRoot tmp;
  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.listenPort = FreeLoopbackPort();
  // Slow enough to change the file in the middle: one packet a tick, in
  // lock-step (a receiver in Single Response Mode takes every packet the
  // socket buffers hold at each tick).
  ro.timerInterval = 20;
  ro.extraMain = {"SingleResponse=0"};
  to.listenPort = FreeLoopbackPort();
  to.peerPort = ro.listenPort;
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  WriteFile(src / "shrinks.bin", RandomBytes(8 << 20, 1));
  WriteFile(src / "gone.txt", "deleted before its turn");
  const std::string next = RandomBytes(5000, 2);
  WriteFile(src / "next.bin", next);
  fs::create_directories(rx.Inbox());
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();
  to.args = {(src / "shrinks.bin").string(), (src / "gone.txt").string(),
             (src / "next.bin").string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();

  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(rx.Inbox(), ec))
          if (e.file_size() > 100000) return true;
        return false;
      },
      20s));
  ASSERT_EQ(truncate((src / "shrinks.bin").c_str(), 1000), 0);
  fs::remove(src / "gone.txt");

  EXPECT_TRUE(WaitUntil([&] { return ReadFile(rx.Inbox() / "next.bin") == next; }, 30s))
      << tx.Log() << rx.Log();
  ASSERT_TRUE(WaitUntil([&] { return tx.Idle() && rx.Idle(); }, 20s));
  EXPECT_EQ(tx.BoxIds(), (std::vector<int>{3042, 3067}));
  EXPECT_EQ(InboxNames(rx), "next.bin");
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_TRUE(ServesAPush(rx, ro.listenPort, tmp.path / "after"));
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

}  // namespace
}  // namespace lumi::faults
