// Two real Lumisend processes, over the local medium and over TCP: a tree of
// over 200 files in four levels (dot-files, an empty folder, non-ASCII names,
// empty and multi-packet files) arrives byte for byte with its file times.
// A folder whose name begins with a dot is not sent, by design.
#include <gtest/gtest.h>

#include <algorithm>

#include "Harness.h"

namespace lumi::interop {
namespace {

class LumiToLumi : public ::testing::TestWithParam<const char*> {};

TEST_P(LumiToLumi, TreeArrivesWholeWithItsTimes) {
  const std::string transport = GetParam();
  TempRoot tmp;
  const fs::path src = tmp.path / "out" / "tree";
  MakeTestTree(src, 250, 11);
  Tree sent = Snapshot(src);
  std::erase_if(sent, [](const auto& e) { return e.first.rfind(".hidden", 0) == 0; });
  ASSERT_GE(std::count_if(sent.begin(), sent.end(), [](const auto& e) { return !e.second.dir; }),
            200);

  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro, to;
  ro.transport = to.transport = transport;
  ro.room = to.room = (tmp.path / "room").string();
  ro.listenPort = FreeLoopbackPort();
  to.listenPort = FreeLoopbackPort();
  to.peerPort = ro.listenPort;
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();
  to.args = {src.string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();

  const fs::path arrived = rx.Inbox() / "tree";
  // Compared once the receiving session is over, when every item has been
  // renamed into place.
  WaitUntil([&] { return rx.SessionsEnded() >= 1 && tx.Idle() && Snapshot(arrived) == sent; },
            120s);
  EXPECT_EQ(Diff(sent, Snapshot(arrived), true), "") << tx.Log() << rx.Log();
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});

  // The same tree again replaces every file in place (no replace prompt in
  // these profiles) and leaves no temporary file beside them.
  for (const auto& [rel, e] : sent)
    if (!e.dir && !e.bytes.empty()) WriteFile(arrived / rel, "stale");
  ASSERT_TRUE(tx.Queue(src.string()));
  ASSERT_TRUE(WaitUntil(
      [&] { return rx.SessionsEnded() >= 2 && tx.Idle() && Snapshot(arrived) == sent; }, 120s))
      << Diff(sent, Snapshot(arrived), true);
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, LumiToLumi, ::testing::Values("local", "tcp"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumi::interop
