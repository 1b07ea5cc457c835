// Lumisend processes on the local medium behave as on one infrared medium: a
// link comes up without the peer's program taking a step, and two programs
// that send to each other at the same moment take their turns.
#include <gtest/gtest.h>

#include "Harness.h"

namespace lumi::interop {
namespace {

Lumi::Options Local(const TempRoot& tmp) {
  Lumi::Options o;
  o.transport = "local";
  o.room = (tmp.path / "room").string();
  return o;
}

TEST(LocalMedium, APeerThatStepsRarelyStillReceives) {
  TempRoot tmp;
  Lumi rx(tmp.path, "rx"), tx(tmp.path, "tx");
  Lumi::Options ro = Local(tmp), to = Local(tmp);
  ro.timerInterval = 8000;  // a tick every eight seconds
  ASSERT_TRUE(rx.Start(ro)) << rx.Log();
  const fs::path file = tmp.path / "out" / "note.txt";
  fs::create_directories(file.parent_path());
  WriteFile(file, "slow but sure");
  to.args = {file.string()};
  ASSERT_TRUE(tx.Start(to)) << tx.Log();
  EXPECT_TRUE(WaitUntil(
      [&] { return tx.Idle() && ReadFile(rx.Inbox() / "note.txt") == "slow but sure"; }, 180s))
      << tx.Log() << rx.Log();
  EXPECT_EQ(tx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(rx.BoxIds(), std::vector<int>{});
  EXPECT_EQ(tx.Stop(), 0);
  EXPECT_EQ(rx.Stop(), 0);
}

TEST(LocalMedium, TwoThatSendToEachOtherAtOnceTakeTurns) {
  TempRoot tmp;
  Lumi a(tmp.path, "a"), b(tmp.path, "b");
  ASSERT_TRUE(a.Start(Local(tmp))) << a.Log();
  ASSERT_TRUE(b.Start(Local(tmp))) << b.Log();
  fs::create_directories(tmp.path / "out");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string fromA = "a" + std::to_string(round) + ".txt";
    const std::string fromB = "b" + std::to_string(round) + ".txt";
    const std::string textA = "from a, round " + std::to_string(round);
    const std::string textB = "from b, round " + std::to_string(round);
    WriteFile(tmp.path / "out" / fromA, textA);
    WriteFile(tmp.path / "out" / fromB, textB);
    ASSERT_TRUE(a.Queue((tmp.path / "out" / fromA).string()));
    ASSERT_TRUE(b.Queue((tmp.path / "out" / fromB).string()));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ReadFile(b.Inbox() / fromA) == textA && ReadFile(a.Inbox() / fromB) == textB &&
                 a.Idle() && b.Idle();
        },
        60s))
        << a.Log() << b.Log();
  }
  EXPECT_EQ(a.BoxIds(), std::vector<int>{});
  EXPECT_EQ(b.BoxIds(), std::vector<int>{});
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

}  // namespace
}  // namespace lumi::interop
