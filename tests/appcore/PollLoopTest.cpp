/*
 * Checks the order in which PollLoop stops its timer, runs its two steps and starts the timer
 * again, using a fake timer instead of a real one. Fake timer, steps and cancel callbacks all
 * append to one log, so a single comparison of strings proves both which calls were made and their
 * order. Tests drive the loop by hand through OnTimer and HandleMessage, and empty the log between
 * phases so that each comparison covers only the latest calls.
 */
#include "PollLoop.h"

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
    // A refusal leaves lastHandle alone, so the next accepted start continues the count without a
    // gap.
    int handle = refuse ? 0 : ++lastHandle;
    log_.push_back("start " + std::to_string(id) + " " + std::to_string(ms) + " -> " +
                   std::to_string(handle));
    running = handle;
    return handle;
  }
  void Stop(int id) override {
    log_.push_back("stop " + std::to_string(id));
    // Stopping some other id is logged but leaves the timer marked as running, so the next step's
    // entry would show the mistake.
    if (id == running) running = 0;
  }
  bool refuse = false;
  // Incremented before use, so the first start returns 7, the handle the tests pass to OnTimer.
  int lastHandle = 6;
  int running = 0;  // the handle of the running timer, 0 when none

 private:
  std::vector<std::string>& log_;
};

class Loop : public testing::Test {
 protected:
  std::vector<std::string> log;
  // Declared after log and before loop: members are destroyed in reverse, so the log outlives the
  // timer that refers to it.
  RecordingTimer timer{log};
  std::function<void()> onClient, onServer;  // extra work inside a step
  PollLoop loop{[this] { Step("client", onClient); },
                [this] { Step("server", onServer); },
                timer,
                50,
                [this] { log.push_back("cancel client"); },
                [this] { log.push_back("cancel server"); }};

  void Step(const char* name, const std::function<void()>& extra) {
    // The suffix makes the exact log comparisons fail if a step runs before the timer is stopped.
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
  // 1 is the id passed to Start and 7 the handle it returned; neither gets through while a tick is
  // under way.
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
  // An empty optional marks a message as not handled, distinct from the answer 0.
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
  // The exception leaves the client step, so the expected log has no "server" entry but still has
  // the restart.
  onClient = [] { throw std::runtime_error("escaped"); };
  EXPECT_THROW(loop.OnTimer(7), std::runtime_error);
  EXPECT_EQ(Take(), (Log{"stop 7", "client", "start 1 50 -> 8"}));
  EXPECT_FALSE(loop.inTick());
  onClient = nullptr;
  loop.OnTimer(8);
  EXPECT_EQ(Take(), (Log{"stop 8", "client", "server", "start 1 50 -> 9"}));
}

TEST(PollLoopInterval, IsPassedAsReadWithNegativesAsZero) {
  struct {
    int configured, used;
  } cases[] = {{1000, 1000}, {50, 50}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> log;
    RecordingTimer timer(log);
    PollLoop loop([] {}, [] {}, timer, c.configured);
    loop.Start();
    loop.OnTimer(7);
    EXPECT_EQ(loop.interval(), c.used);
    // The last entry is the restart after the tick, so -5 must give "start 1 0 -> 8".
    EXPECT_EQ(log.back(), "start 1 " + std::to_string(c.used) + " -> 8");
  }
}

}  // namespace
