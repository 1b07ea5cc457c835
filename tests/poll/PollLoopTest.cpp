#include "poll/PollLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace lumi;

namespace {

// Hands out a fresh id per start (or 0 when told to refuse) and logs every call
// into the same log as the steps, so the test sees their order.
class RecordingTimer : public ITimer {
 public:
  explicit RecordingTimer(std::vector<std::string>& log) : log_(log) {}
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
  std::vector<std::string>& log_;
};

class Loop : public testing::Test {
 protected:
  std::vector<std::string> log;
  RecordingTimer timer{log};
  std::function<void()> onClient, onServer;  // extra work inside a step
  PollLoop loop{[this] { Step("client", onClient); },
                [this] { Step("server", onServer); },
                timer,
                50,
                [this] { log.push_back("cancel client"); },
                [this] { log.push_back("cancel server"); }};

  void Step(const char* name, const std::function<void()>& extra) {
    log.push_back(std::string(name) + (timer.running ? " (timer running!)" : ""));
    if (extra) extra();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

using Log = std::vector<std::string>;

TEST_F(Loop, TickStopsStepsClientThenServerAndRestarts) {
  ASSERT_TRUE(loop.Start());
  EXPECT_EQ(Take(), (Log{"start 1 50 -> 7"}));
  loop.OnTimer(7);
  loop.OnTimer(99);  // any id takes the poll path
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "server", "start 1 50 -> 8",  //
                         "stop 8", "client", "server", "start 1 50 -> 9"}));
  EXPECT_EQ(loop.timerId(), 9);
  EXPECT_EQ(timer.running, 9);
}

TEST_F(Loop, AStaleTimerEventInsideAStepDoesNothing) {
  loop.Start();
  Take();
  onClient = [this] { loop.OnTimer(7); };  // as a nested event loop might deliver it
  onServer = [this] { loop.OnTimer(1); };
  loop.OnTimer(7);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "server", "start 1 50 -> 8"}));
  EXPECT_FALSE(loop.inTick());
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
    EXPECT_EQ(Take(), (Log{c.call})) << c.message;
  }
  EXPECT_EQ(loop.HandleMessage(0x407), std::nullopt);
  EXPECT_EQ(loop.HandleMessage(0x411), std::nullopt);
  EXPECT_TRUE(log.empty());
}

TEST_F(Loop, ACancelDuringAStepReachesTheEngineAndLeavesTheTimerStopped) {
  loop.Start();
  Take();
  onClient = [this] { loop.HandleMessage(PollLoop::kCancelSend); };
  loop.OnTimer(7);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "cancel client", "server", "start 1 50 -> 8"}));
}

TEST_F(Loop, NoTimerAtStartUpIsReported) {
  timer.refuse = true;
  EXPECT_FALSE(loop.Start());
  EXPECT_EQ(loop.timerId(), 0);
}

TEST_F(Loop, ARefusedRestartLeavesNoTimerToStop) {
  loop.Start();
  timer.refuse = true;
  loop.OnTimer(7);
  EXPECT_EQ(loop.timerId(), 0);
  Take();
  loop.OnTimer(0);  // a stray event: steps, but stops nothing that is not there
  EXPECT_EQ(Take(), (Log{"client", "server", "start 1 50 -> 0"}));
}

TEST_F(Loop, AStepThatThrowsStillRestartsTheTimer) {
  loop.Start();
  Take();
  onClient = [] { throw std::runtime_error("escaped"); };
  EXPECT_THROW(loop.OnTimer(7), std::runtime_error);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "start 1 50 -> 8"}));
  EXPECT_FALSE(loop.inTick());
  onClient = nullptr;
  loop.OnTimer(8);
  EXPECT_EQ(Take(), (Log{"stop 8", "client", "server", "start 1 50 -> 9"}));
}

TEST(PollLoopInterval, AnyPositiveValueIsPassedAsRead) {
  struct {
    int configured, used;
  } cases[] = {{1000, 1000}, {50, 50}, {1, 1}};
  for (const auto& c : cases) {
    std::vector<std::string> log;
    RecordingTimer timer(log);
    PollLoop loop([] {}, [] {}, timer, c.configured);
    loop.Start();
    loop.OnTimer(7);
    EXPECT_EQ(loop.interval(), c.used);
    EXPECT_EQ(log.back(), "start 1 " + std::to_string(c.used) + " -> 8");
  }
}

// ---- Fast mode (interval 0) ----

// A link whose readiness the test sets, and a watch that logs; both log into
// the same log as the timer and the steps.
class FakeLink : public IWakeSource, public IWakeWatch {
 public:
  explicit FakeLink(std::vector<std::string>& log) : log_(log) {}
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
  int fd = 5;
  int asked = 0;  // the driver brings its descriptor up to date when asked
  bool readable = false, pending = false, watched = false;

 private:
  std::vector<std::string>& log_;
};

class FastLoop : public testing::Test {
 protected:
  std::vector<std::string> log;
  RecordingTimer timer{log};
  FakeLink link{log};
  std::function<void()> onClient;
  PollLoop loop{[this] { Step("client", onClient); }, [this] { Step("server", nullptr); }, timer,
                0};

  void SetUp() override { loop.SetWake(&link, &link); }
  // Past the first pair, which start-up makes due at once: timer 8 runs and
  // the descriptor is watched.
  void Started() {
    loop.Start();
    loop.OnTimer(7);
    Take();
  }
  // The fallback timer runs on across a tick; any other timer running during
  // a step would let pairs queue up.
  void Step(const char* name, const std::function<void()>& extra) {
    std::string entry = name;
    if (timer.running)
      entry +=
          timer.runningMs == PollLoop::kFastFallbackMs ? " (fallback on)" : " (timer running!)";
    log.push_back(entry);
    if (extra) extra();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

TEST_F(FastLoop, AnIdleLinkIsWatchedWithTheFallbackTimer) {
  ASSERT_TRUE(loop.Start());
  EXPECT_EQ(Take(), (Log{"start 1 0 -> 7"}));  // the first pair is due at once
  loop.OnTimer(7);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "server", "start 1 50 -> 8", "watch 5"}));
  // The descriptor turns readable: the pair runs, and the fallback timer
  // runs on untouched (no stop and start per packet); the watch stays on, as
  // the descriptor cannot run a tick while one runs.
  EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"client (fallback on)", "server (fallback on)", "watch 5"}));
  // Nothing came for 50 ms: the fallback timer ticks in the same way.
  loop.OnTimer(8);
  EXPECT_EQ(Take(), (Log{"client (fallback on)", "server (fallback on)", "watch 5"}));
  EXPECT_EQ(loop.timerId(), 8);
  EXPECT_TRUE(loop.watching());
}

TEST_F(FastLoop, TheNextPairIsDueAtOnceWhileTheLinkHasNews) {
  // Readable at the end of a tick: bytes read ahead, a held-back send that can
  // go on, a link that came or went. A watched descriptor runs the next pair
  // as soon as the event loop looks, so it is not polled; without a watch
  // the loop polls it and, readable, makes the next pair due at once.
  // Ready: the sending engine ended its burst with packets it may still send.
  struct {
    bool readable, pending, ready, watch;
    int fd;
    Log expected;
  } cases[] = {
      {true, false, false, true, 5, {"start 1 50 -> 8", "watch 5"}},
      {true, true, false, true, 5, {"start 1 50 -> 8", "watch 5"}},
      {true, false, false, false, 5, {"readable?", "start 1 0 -> 8"}},
      {false, false, false, false, 5, {"readable?", "start 1 50 -> 8"}},
      // A held-back send on a full socket: the driver reports writability on
      // the descriptor, so the loop waits for it instead of spinning.
      {false, true, false, true, 5, {"start 1 50 -> 8", "watch 5"}},
      {false, true, true, true, 5, {"start 1 50 -> 8", "watch 5"}},
      // Packets to send and a socket that takes them: no waiting for news.
      {false, false, true, true, 5, {"start 1 0 -> 8"}},
      // A driver without a descriptor: a held-back send is retried soon, else
      // the fallback period.
      {false, true, false, true, -1, {"start 1 1 -> 8"}},
      {false, true, true, true, -1, {"start 1 1 -> 8"}},
      {false, false, true, true, -1, {"start 1 0 -> 8"}},
      {false, false, false, true, -1, {"start 1 50 -> 8"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> caseLog;
    RecordingTimer t(caseLog);
    FakeLink l(caseLog);
    l.readable = c.readable;
    l.pending = c.pending;
    l.fd = c.fd;
    PollLoop p([] {}, [] {}, t, 0);
    p.SetWake(&l, c.watch ? &l : nullptr);
    p.SetSendReady([&c] { return c.ready; });
    p.Start();
    p.OnTimer(7);
    caseLog.erase(caseLog.begin(), caseLog.begin() + 2);  // the first start and its stop
    EXPECT_EQ(caseLog, c.expected) << c.readable << c.pending << c.ready << c.watch << c.fd;
  }
}

TEST_F(FastLoop, AWakeOrTimerInsideAStepDoesNothing) {
  Started();
  onClient = [this] {
    // A modal box's nested event loop delivering whatever is ready.
    link.readable = true;
    EXPECT_FALSE(loop.OnWake());  // dropped: the watch pauses itself
    loop.OnTimer(8);
    EXPECT_TRUE(loop.inTick());
  };
  EXPECT_TRUE(loop.OnWake());
  // The fallback timer that ran on met the nested event loop: it stops there,
  // so that it wakes that loop no more, and starts again at the tick's end,
  // with the watch back on for the news now waiting.
  EXPECT_EQ(Take(),
            (Log{"client (fallback on)", "stop 8", "server", "start 1 50 -> 9", "watch 5"}));
  onClient = nullptr;
  link.readable = false;
  loop.OnTimer(9);
  EXPECT_EQ(Take(), (Log{"client (fallback on)", "server (fallback on)", "watch 5"}));
}

// A cancel between ticks makes driver requests of its own (a disconnect):
// the descriptor waited on next must tell what they left. Inside a step the
// tick's end asks for it anyway.
TEST_F(FastLoop, ACancelBetweenTicksBringsTheDescriptorUpToDate) {
  Started();
  for (uint32_t message : {PollLoop::kCancelSend, PollLoop::kRemoteCancelReceive}) {
    const int before = link.asked;
    EXPECT_EQ(loop.HandleMessage(message), 0);
    EXPECT_EQ(link.asked, before + 1);
  }
  int inStep = -1;
  onClient = [this, &inStep] {
    const int before = link.asked;
    loop.HandleMessage(PollLoop::kCancelSend);
    inStep = link.asked - before;
  };
  loop.OnTimer(8);
  EXPECT_EQ(inStep, 0);
}

TEST_F(FastLoop, AStepThatThrowsStillWatchesAgain) {
  Started();
  onClient = [] { throw std::runtime_error("escaped"); };
  EXPECT_THROW(loop.OnWake(), std::runtime_error);
  EXPECT_EQ(Take(), (Log{"client (fallback on)", "watch 5"}));
  EXPECT_EQ(loop.timerId(), 8);
  EXPECT_FALSE(loop.inTick());
}

TEST_F(FastLoop, ATimerDueAtOnceStopsAtTheTickTheWatchRuns) {
  bool ready = true;
  loop.SetSendReady([&] { return ready; });
  Started();
  ready = false;
  // The descriptor ran the pair before the zero timer fired: that timer
  // stops, so that no second pair queues up behind it.
  EXPECT_TRUE(loop.OnWake());
  EXPECT_EQ(Take(), (Log{"stop 8", "client", "server", "start 1 50 -> 9", "watch 5"}));
}

TEST_F(FastLoop, ARefusedTimerLeavesNothingWatched) {
  timer.refuse = true;
  EXPECT_FALSE(loop.Start());
  EXPECT_EQ(Take(), (Log{"start 1 0 -> 0"}));
  loop.OnTimer(0);  // a stray event
  EXPECT_EQ(Take(), (Log{"client", "server", "start 1 50 -> 0"}));
  EXPECT_FALSE(loop.watching());
}

TEST(PollLoopModes, OnlyZeroIsFastAndOtherIntervalsIgnoreTheLink) {
  struct {
    int configured;
    Log expected;
  } cases[] = {{1000, {"start 1 1000 -> 7"}},
               {50, {"start 1 50 -> 7"}},
               {1, {"start 1 1 -> 7"}},
               {0, {"start 1 0 -> 7"}},
               {-5, {"start 1 0 -> 7"}}};  // a negative value counts as 0
  for (const auto& c : cases) {
    std::vector<std::string> log;
    RecordingTimer timer(log);
    FakeLink link(log);
    link.readable = true;
    PollLoop loop([] {}, [] {}, timer, c.configured);
    loop.SetWake(&link, &link);
    loop.Start();
    EXPECT_EQ(log, c.expected) << c.configured;
    EXPECT_EQ(loop.fast(), c.configured <= 0);
  }
}

TEST(PollLoopModes, FastModeWithoutALinkTicksAtTheFallbackPeriod) {
  std::vector<std::string> log;
  RecordingTimer timer(log);
  PollLoop loop([] {}, [] {}, timer, 0);
  loop.Start();
  loop.OnTimer(7);
  loop.OnTimer(8);
  // The fallback timer repeats by itself: started once, never stopped.
  EXPECT_EQ(log, (Log{"start 1 0 -> 7", "stop 7", "start 1 50 -> 8"}));
  EXPECT_EQ(loop.timerId(), 8);
}

TEST(PollLoopModes, DestroyingTheLoopEndsItsWatch) {
  std::vector<std::string> log;
  RecordingTimer timer(log);
  FakeLink link(log);
  {
    PollLoop loop([] {}, [] {}, timer, 0);
    loop.SetWake(&link, &link);
    loop.Start();
    loop.OnTimer(7);
    ASSERT_TRUE(link.watched);
  }
  EXPECT_FALSE(link.watched);
}

}  // namespace
