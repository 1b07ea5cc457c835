#include "poll/PollLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lumi;

namespace {

using Log = std::vector<std::string>;
using Wait = PollLoop::Wait;

// Hands out a fresh id per start (or 0 when told to refuse) and logs every call
// into the same log as the steps, so the test sees their order.
class RecordingTimer : public ITimer {
 public:
  explicit RecordingTimer(Log& log) : log_(log) {}
  int Start(int id, int ms) override {
    int handle = refuse ? 0 : ++lastHandle;
    log_.push_back("start " + std::to_string(id) + " " + std::to_string(ms) + " -> " +
                   std::to_string(handle));
    running = handle;
    runningMs = ms;
    return handle;
  }
  void Stop(int id) override {
    log_.push_back("stop " + std::to_string(id));
    if (id == running) running = 0;
  }
  bool refuse = false;
  int lastHandle = 6;
  int running = 0;  // the handle of the running timer, 0 when none
  int runningMs = 0;

 private:
  Log& log_;
};

// A link whose readiness the test sets, and a watch that logs; both log into
// the same log as the timer and the steps.
class FakeLink : public IWakeSource, public IWakeWatch {
 public:
  explicit FakeLink(Log& log) : log_(log) {}
  int WakeFd() override {
    ++asked;
    return fd;
  }
  bool SendPending() override { return pending; }
  // Logged: without a watch, each one is a system call per tick.
  bool Readable(int f) override {
    log_.push_back("readable?");
    return f == fd && readable;
  }
  void Watch(int f) override {
    log_.push_back("watch " + std::to_string(f));
    watched = true;
  }
  void Unwatch() override {
    log_.push_back("unwatch");
    watched = false;
  }
  // Unless the test scripts the looks' findings (each one logged), the link
  // cannot look, as a source without the call.
  bool Spin(int f, std::chrono::microseconds window) override {
    if (!finds) return false;
    log_.push_back("spin " + std::to_string(f) + " " + std::to_string(window.count()));
    return finds(spins++);
  }
  std::function<bool(int)> finds;  // what the n-th look finds
  int spins = 0;
  int fd = 5;
  int asked = 0;  // the driver brings its descriptor up to date when asked
  bool readable = false, pending = false, watched = false;

 private:
  Log& log_;
};

// What a fresh loop over a fresh link does at its first timer tick, after
// the first start and its stop.
Log OneTick(Wait waits, bool pending, bool watch, int fd, std::function<bool(int)> finds = {}) {
  Log log;
  RecordingTimer t(log);
  FakeLink l(log);
  l.pending = pending;
  l.fd = fd;
  l.finds = std::move(finds);
  PollLoop p([](bool) {}, [](bool) {}, t, 50);
  p.SetWake(&l, watch ? &l : nullptr);
  p.SetWaits([waits] { return waits; });
  p.Start();
  p.OnTimer(7);
  // Taken before the loop goes (it unwatches the link then).
  return Log(log.begin() + 2, log.end());
}

// The loop at the written-back interval of 50 ms over a watched link. Each
// step logs its engine, whether its tick was the timer's period ("timed"),
// and any timer running meanwhile other than the fallback, which would let
// ticks queue up.
class Loop : public testing::Test {
 protected:
  Log log;
  RecordingTimer timer{log};
  FakeLink link{log};
  Wait waits = Wait::Time;
  std::function<void()> onClient, onServer;  // extra work inside a step
  PollLoop loop{[this](bool timed) { Step("client", timed, onClient); },
                [this](bool timed) { Step("server", timed, onServer); },
                timer,
                50,
                [this] { log.push_back("cancel client"); },
                [this] { log.push_back("cancel server"); }};

  void SetUp() override {
    loop.SetWake(&link, &link);
    loop.SetWaits([this] { return waits; });
  }
  void Step(const char* name, bool timed, const std::function<void()>& extra) {
    std::string entry = std::string(name) + (timed ? " timed" : "");
    if (timer.running && timer.runningMs != 50) entry += " (timer running!)";
    log.push_back(entry);
    if (extra) extra();
  }
  // Past the first pair, which start-up makes due at once: the fallback
  // timer 8 runs and the descriptor is watched.
  void Started() {
    ASSERT_TRUE(loop.Start());
    loop.OnTimer(7);
    Take();
  }
  Log Take() {
    Log out;
    out.swap(log);
    return out;
  }
};

TEST_F(Loop, StartUpRunsTheFirstPairAtOnceThenWaitsOnTheLinkAndThePeriod) {
  ASSERT_TRUE(loop.Start());
  EXPECT_EQ(Take(), (Log{"start 1 0 -> 7"}));
  loop.OnTimer(7);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "server", "start 1 50 -> 8", "watch 5"}));
  EXPECT_EQ(loop.timerId(), 8);
  EXPECT_TRUE(loop.watching());
}

TEST_F(Loop, NewsRunsAPairAtOnceAndOnlyThePeriodsTickIsTimed) {
  Started();
  // However many packets come, each runs its pair when it comes, client
  // first, and the fallback timer runs on untouched: nothing is re-armed per
  // packet.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"client", "server", "watch 5", "client", "server", "watch 5", "client",
                         "server", "watch 5"}));
  loop.OnTimer(8);
  loop.OnTimer(99);  // any id takes the poll path
  EXPECT_EQ(Take(), (Log{"client timed", "server timed", "watch 5", "client timed", "server timed",
                         "watch 5"}));
  EXPECT_EQ(loop.timerId(), 8);
}

TEST_F(Loop, WithNothingUnderWayNoTimerRunsAndOnlyTheLinkWakes) {
  Started();
  waits = Wait::Link;
  EXPECT_TRUE(loop.OnWake());  // the last packet of a transfer
  EXPECT_EQ(Take(), (Log{"client", "server", "stop 8", "watch 5"}));
  EXPECT_EQ(loop.timerId(), 0);
  EXPECT_TRUE(loop.watching());
  // A peer knocking: one pair; asleep again without a timer.
  EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"client", "server", "watch 5"}));
  // It takes a connection: from now on the period is the fallback again.
  waits = Wait::Time;
  EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"client", "server", "start 1 50 -> 9", "watch 5"}));
}

TEST_F(Loop, WhatTheEnginesAndTheLinkWaitForSetsTheNextTick) {
  struct {
    Wait waits;
    bool pending, watch;
    int fd;
    Log expected;
  } cases[] = {
      {Wait::Time, false, true, 5, {"start 1 50 -> 8", "watch 5"}},
      {Wait::Link, false, true, 5, {"watch 5"}},
      {Wait::Now, false, true, 5, {"start 1 0 -> 8", "watch 5"}},
      // A held-back send on a full socket: the driver reports writability on
      // the descriptor, so the loop waits for it instead of spinning.
      {Wait::Now, true, true, 5, {"start 1 50 -> 8", "watch 5"}},
      // Nothing watches the descriptor: it is polled, and the period runs
      // also with nothing under way, or the link's news would never be seen.
      {Wait::Link, false, false, 5, {"readable?", "start 1 50 -> 8"}},
      {Wait::Now, false, false, 5, {"readable?", "start 1 0 -> 8"}},
      // A driver without a descriptor: a held-back send is retried soon.
      {Wait::Link, false, true, -1, {"start 1 50 -> 8"}},
      {Wait::Now, true, true, -1, {"start 1 1 -> 8"}},
      {Wait::Now, false, true, -1, {"start 1 0 -> 8"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OneTick(c.waits, c.pending, c.watch, c.fd), c.expected)
        << int(c.waits) << c.pending << c.watch << c.fd;
  // A readable descriptor nobody watches runs the next pair at once.
  link.readable = true;
  loop.SetWake(&link, nullptr);
  Started();
  loop.OnTimer(8);
  EXPECT_EQ(Take(), (Log{"stop 8", "client", "server", "readable?", "start 1 0 -> 9"}));
}

TEST_F(Loop, AfterATickTheLinkIsLookedAtOnlyWhileSomethingIsUnderWay) {
  struct {
    Wait waits;
    bool pending, watch;
    Log expected;
  } cases[] = {
      {Wait::Time, false, true, {"start 1 50 -> 8", "watch 5", "spin 5 50"}},
      // Idle: asleep at once, with no timer and no look.
      {Wait::Link, false, true, {"watch 5"}},
      // The timer runs the next pair at once anyway.
      {Wait::Now, false, true, {"start 1 0 -> 8", "watch 5"}},
      // A send the socket did not take whole waits for room on the link.
      {Wait::Now, true, true, {"start 1 50 -> 8", "watch 5", "spin 5 50"}},
      // Nothing watches the descriptor: the timer is all there is.
      {Wait::Time, false, false, {"readable?", "start 1 50 -> 8"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OneTick(c.waits, c.pending, c.watch, 5, [](int) { return true; }), c.expected)
        << int(c.waits) << c.pending << c.watch;
}

TEST_F(Loop, LooksThatFindNothingGrowRarerAndOneThatFindsNewsLooksAtEveryWait) {
  // Seven looks find nothing (a slow peer), then the link's news comes
  // within the window at every look.
  link.finds = [](int n) { return n >= 7; };
  Started();
  std::vector<int> looked;
  for (int tick = 0; tick < 200; ++tick) {
    const int before = link.spins;
    loop.OnWake();
    if (link.spins != before) looked.push_back(tick);
  }
  // Each miss doubles the waits that sleep at once, up to 63 of them; the
  // first tick (Started) looked and missed already.
  std::vector<int> expected = {1, 5, 13, 29, 61, 125};
  for (int tick = 189; tick < 200; ++tick) expected.push_back(tick);
  EXPECT_EQ(looked, expected);
}

TEST_F(Loop, ACommandBetweenTicksSchedulesTheNextOne) {
  Started();
  waits = Wait::Link;
  loop.OnWake();
  Take();
  // A send was queued and started: its first step is due at once, though no
  // timer ran.
  waits = Wait::Now;
  loop.Reschedule();
  EXPECT_EQ(Take(), (Log{"start 1 0 -> 9", "watch 5"}));
  waits = Wait::Time;
  loop.OnTimer(9);
  EXPECT_EQ(Take(), (Log{"stop 9", "client", "server", "start 1 50 -> 10", "watch 5"}));
  // Inside a tick the tick's end schedules.
  onClient = [this] { loop.Reschedule(); };
  loop.OnWake();
  EXPECT_EQ(Take(), (Log{"client", "server", "watch 5"}));
}

TEST_F(Loop, CancelMessagesCallTheirEngineAndAnswerZero) {
  struct {
    uint32_t message;
    const char* call;
  } cases[] = {{0x405, "cancel client"},
               {0x406, "cancel server"},
               {0x412, "cancel client"},
               {0x413, "cancel server"}};
  for (const auto& c : cases) {
    EXPECT_EQ(loop.HandleMessage(c.message), 0) << c.message;
    EXPECT_EQ(Take().front(), c.call) << c.message;
  }
  EXPECT_EQ(loop.HandleMessage(0x407), std::nullopt);
  EXPECT_EQ(loop.HandleMessage(0x411), std::nullopt);
  EXPECT_TRUE(log.empty());
}

// A cancel between ticks makes driver requests of its own (a disconnect):
// the descriptor waited on next must tell what they left, and a transfer
// that ended leaves no timer behind. Inside a step the tick's end does both.
TEST_F(Loop, ACancelBetweenTicksBringsTheDescriptorAndTheTimerUpToDate) {
  Started();
  waits = Wait::Link;
  for (uint32_t message : {PollLoop::kCancelSend, PollLoop::kRemoteCancelReceive}) {
    const int before = link.asked;
    EXPECT_EQ(loop.HandleMessage(message), 0);
    EXPECT_EQ(link.asked, before + 1);
  }
  EXPECT_EQ(loop.timerId(), 0);
  Take();
  int inStep = -1;
  onClient = [this, &inStep] {
    const int before = link.asked;
    loop.HandleMessage(PollLoop::kCancelSend);
    inStep = link.asked - before;
  };
  loop.OnWake();
  EXPECT_EQ(inStep, 0);
  EXPECT_EQ(Take(), (Log{"client", "cancel client", "server", "watch 5"}));
}

TEST_F(Loop, AWakeOrTimerInsideAStepDoesNothing) {
  Started();
  onClient = [this] {
    // A modal box's nested event loop delivering whatever is ready.
    EXPECT_FALSE(loop.OnWake());  // dropped: the watch pauses itself
    loop.OnTimer(8);
    loop.OnTimer(1);
    EXPECT_TRUE(loop.inTick());
  };
  EXPECT_TRUE(loop.OnWake());
  // The fallback timer that ran on met the nested event loop: it stops there,
  // so that it wakes that loop no more, and starts again at the tick's end.
  EXPECT_EQ(Take(), (Log{"client", "stop 8", "server", "start 1 50 -> 9", "watch 5"}));
  EXPECT_FALSE(loop.inTick());
}

TEST_F(Loop, ATimerDueAtOnceStopsAtTheTickTheWatchRuns) {
  waits = Wait::Now;
  Started();
  waits = Wait::Time;
  // The descriptor ran the pair before the zero timer fired: that timer
  // stops, so that no second pair queues up behind it.
  EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"stop 8", "client", "server", "start 1 50 -> 9", "watch 5"}));
}

TEST_F(Loop, AStepThatThrowsStillSchedulesTheNextTick) {
  Started();
  onClient = [] { throw std::runtime_error("escaped"); };
  EXPECT_THROW(loop.OnWake(), std::runtime_error);
  EXPECT_EQ(Take(), (Log{"client", "watch 5"}));
  EXPECT_EQ(loop.timerId(), 8);
  EXPECT_FALSE(loop.inTick());
  onClient = nullptr;
  loop.OnTimer(8);
  EXPECT_EQ(Take(), (Log{"client timed", "server timed", "watch 5"}));
}

TEST_F(Loop, ARefusedTimerIsReportedAndLeavesNothingWatched) {
  timer.refuse = true;
  EXPECT_FALSE(loop.Start());
  EXPECT_EQ(loop.timerId(), 0);
  EXPECT_EQ(Take(), (Log{"start 1 0 -> 0"}));
  loop.OnTimer(0);  // a stray event: steps, but stops nothing that is not there
  EXPECT_EQ(Take(), (Log{"client", "server", "start 1 50 -> 0"}));
  EXPECT_FALSE(loop.watching());
}

TEST(PollLoopInterval, TheIntervalIsTheFallbackPeriodAndZeroHasOneOfItsOwn) {
  struct {
    int configured, period;
  } cases[] = {{1000, 1000},
               {50, 50},
               {1, 1},
               {0, PollLoop::kZeroIntervalFallbackMs},
               {-5, PollLoop::kZeroIntervalFallbackMs}};  // a negative value counts as 0
  for (const auto& c : cases) {
    Log log;
    RecordingTimer timer(log);
    FakeLink link(log);
    PollLoop loop([](bool) {}, [](bool) {}, timer, c.configured);
    loop.SetWake(&link, &link);
    loop.Start();
    loop.OnTimer(7);
    EXPECT_EQ(loop.period(), c.period) << c.configured;
    EXPECT_EQ(log, (Log{"start 1 0 -> 7", "stop 7", "start 1 " + std::to_string(c.period) + " -> 8",
                        "watch 5"}))
        << c.configured;
  }
}

TEST(PollLoopInterval, DestroyingTheLoopEndsItsWatch) {
  Log log;
  RecordingTimer timer(log);
  FakeLink link(log);
  {
    PollLoop loop([](bool) {}, [](bool) {}, timer, 0);
    loop.SetWake(&link, &link);
    loop.Start();
    loop.OnTimer(7);
    ASSERT_TRUE(link.watched);
  }
  EXPECT_FALSE(link.watched);
}

}  // namespace
