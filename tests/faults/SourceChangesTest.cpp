// A file being sent shrinks while Lumisend reads it, and a queued file is
// deleted before its turn: "Error while reading item being sent" and
// "Cannot open this item", each item skipped, and the next item goes out.
#include <unistd.h>

#include "FaultKit.h"
#include "Gate.h"

namespace lumi::faults {
namespace {

TEST(SourceChanges, TruncatedAndDeletedItemsAreSkipped) {
  TempRoot tmp;
  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.listenPort = FreeLoopbackPort();
  // The file changes in the middle: a gate holds the transfer after its first
  // megabyte, in lock-step, so that the sender has read one piece ahead and
  // no more (in Single Response Mode it could have read megabytes ahead into
  // the socket buffers).
  ro.extraMain = {"SingleResponse=0"};
  to.listenPort = FreeLoopbackPort();
  Gate gate(ro.listenPort);
  gate.Allow(1 << 20);
  to.peerPort = gate.Port();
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
          if (gate.Holding() && e.file_size() > 100000) return true;
        return false;
      },
      20s));
  ASSERT_EQ(truncate((src / "shrinks.bin").c_str(), 1000), 0);
  fs::remove(src / "gone.txt");
  gate.Allow(Gate::kOpen);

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
