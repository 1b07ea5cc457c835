// The fast mode with Qt's real event loop: a pipe stands in for the link
// driver's wake-up descriptor. The window's timer is replaced by one that
// records the period each tick asks for and can hold the fallback period
// back, so the only way a pair can then run is the news on the descriptor:
// every check is on what ran and what was asked for, never on the clock.
#include "app/FastTick.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

#include <functional>
#include <set>
#include <vector>

#include "link/IrRequestBlock.h"
#include "poll/PollLoop.h"

using namespace lumi;

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_fasttick";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// The device: its wake-up descriptor is the read end of a pipe, readable
// while bytes wait, as the driver's is while it holds news.
class PipeDevice : public IrDevice {
 public:
  PipeDevice() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeDevice() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  bool Request(uint32_t, IrRequestBlock&) override { return true; }
  int WakeFd() override { return fds_[0]; }
  void Post(size_t n) {
    std::vector<char> bytes(n, 'x');
    ASSERT_EQ(write(fds_[1], bytes.data(), n), ssize_t(n));
  }
  // Takes one byte; false when none waits.
  bool TakeOne() {
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

// The window's side of the loop: a Qt timer per Start, its events forwarded.
// Every period asked for is recorded; `actual` maps it to the period really
// started, and a negative one holds the timer back (it is granted, never fires).
class QtTimer : public QObject, public ITimer {
 public:
  int Start(int, int ms) override {
    asked.push_back(ms);
    const int real = actual ? actual(ms) : ms;
    if (real < 0) return kHeld;
    return startTimer(real, Qt::PreciseTimer);  // as the window
  }
  void Stop(int id) override {
    if (id != kHeld) killTimer(id);
  }
  void timerEvent(QTimerEvent* e) override {
    ++fired;
    if (loop) loop->OnTimer(e->timerId());
  }
  // Far above the ids Qt hands out in a test this small.
  static constexpr int kHeld = 1 << 30;
  PollLoop* loop = nullptr;
  std::function<int(int)> actual;
  std::vector<int> asked;
  int fired = 0;
};

// The window's link side, with the watch's calls counted: a refused wake
// pauses the watch through Unwatch.
class CountingTick : public FastTick {
 public:
  using FastTick::FastTick;
  void Watch(int fd) override {
    ++watches;
    FastTick::Watch(fd);
  }
  void Unwatch() override {
    ++unwatches;
    FastTick::Unwatch();
  }
  int watches = 0, unwatches = 0;
};

// Runs the event loop until done holds; false when the safety net runs out
// first. The nudge only wakes the loop to look at the deadline.
bool RunUntil(const std::function<bool()>& done) {
  QTimer nudge;
  nudge.start(20);
  QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Rounds of the event loop that take what is ready and never wait: a pair
// due at once or a readable watched descriptor would run in them.
void Spin(int rounds) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int HoldFallback(int ms) {
  return ms == PollLoop::kFastFallbackMs ? -1 : ms;
}

class FastTickLoop : public testing::Test {
 protected:
  void Make(int interval) {
    App();
    poll = std::make_unique<PollLoop>([this] { StepClient(); }, [this] { ++serverSteps; }, timer,
                                      interval);
    timer.loop = poll.get();
    tick.SetLoop(poll.get());
    poll->SetWake(&tick, &tick);
    ASSERT_TRUE(poll->Start());
  }
  void StepClient() {
    ++clientSteps;
    device.TakeOne();
    if (inside) inside();
  }
  // Ticks that did not come from the timer came from the descriptor.
  int WakeTicks() const { return clientSteps - timer.fired; }
  // The first idle point: the start-up pair ran, the watch is on.
  void RunToIdle() {
    ASSERT_TRUE(RunUntil([&] { return clientSteps >= 1 && poll->watching(); }));
    ASSERT_EQ(timer.asked.back(), PollLoop::kFastFallbackMs);
  }

  PipeDevice device;
  QtTimer timer;
  CountingTick tick{&device};
  std::unique_ptr<PollLoop> poll;
  std::function<void()> inside;
  int clientSteps = 0, serverSteps = 0;
  void TearDown() override { poll.reset(); }
};

TEST_F(FastTickLoop, AnIdleLinkSleepsBetweenFallbackTicks) {
  Make(0);
  ASSERT_TRUE(RunUntil([&] { return clientSteps >= 4; }));
  // The start-up pair is due at once; after it each idle tick asks for the
  // fallback period, and every pair came from that timer, none from the link.
  ASSERT_FALSE(timer.asked.empty());
  EXPECT_EQ(timer.asked.front(), 0);
  EXPECT_EQ(std::set<int>(timer.asked.begin() + 1, timer.asked.end()),
            std::set<int>{PollLoop::kFastFallbackMs});
  EXPECT_EQ(WakeTicks(), 0);
  EXPECT_TRUE(poll->watching());
  EXPECT_EQ(serverSteps, clientSteps);
}

TEST_F(FastTickLoop, EachPieceOfNewsRunsAPairAtOnce) {
  timer.actual = HoldFallback;
  Make(0);
  RunToIdle();
  const int before = clientSteps, firedBefore = timer.fired;
  const size_t asks = timer.asked.size();

  device.Post(2000);  // one byte per step: 100 s at the fallback period
  ASSERT_TRUE(RunUntil([&] { return clientSteps - before >= 2000; }));
  EXPECT_FALSE(device.TakeOne());
  // Every pair came from the news on the watched descriptor (the fallback
  // never fires here), and none of them touched the timer: the fallback
  // runs on across ticks, so a transfer re-arms nothing per packet.
  EXPECT_EQ(timer.fired, firedBefore);
  EXPECT_EQ(timer.asked.size(), asks);
  // Drained, the loop sleeps again: the next pair waits for the fallback or
  // for news, and rounds of the event loop with nothing waiting run none.
  EXPECT_TRUE(poll->watching());
  const int drained = clientSteps;
  Spin(50);
  EXPECT_EQ(clientSteps, drained);

  device.Post(1);  // and the watch is still on
  ASSERT_TRUE(RunUntil([&] { return clientSteps == drained + 1; }));
  EXPECT_EQ(serverSteps, clientSteps);
}

TEST_F(FastTickLoop, ANestedEventLoopInsideAStepRunsNoTick) {
  Make(0);
  RunToIdle();  // the descriptor is watched between fallback ticks
  int depth = 0, nested = 0, boxStep = 0, refusedInBox = -1, watchesAfterBox = 0;
  bool boxSawRefusal = false;
  inside = [&] {
    if (depth > 0) ++nested;
    if (boxStep) return;
    boxStep = clientSteps;
    ++depth;
    // A modal box; the peer's news arrives while it is up. The watch is on,
    // so the box's own event loop sees the descriptor readable and the loop
    // refuses the wake, which pauses the watch.
    const int unwatches = tick.unwatches;
    device.Post(10);
    boxSawRefusal = RunUntil([&] { return tick.unwatches > unwatches; });
    // More rounds of the box's event loop: a paused watch does not spin on
    // the news still waiting.
    Spin(50);
    refusedInBox = tick.unwatches - unwatches;
    watchesAfterBox = tick.watches;
    --depth;
  };
  // The pairs after the box take the news, one byte each.
  ASSERT_TRUE(RunUntil([&] { return boxStep && depth == 0 && clientSteps >= boxStep + 10; }));
  EXPECT_FALSE(device.TakeOne());
  EXPECT_TRUE(boxSawRefusal);
  EXPECT_EQ(refusedInBox, 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(serverSteps, clientSteps);
  // Drained, the watch is on again.
  ASSERT_TRUE(RunUntil([&] { return tick.watches > watchesAfterBox; }));
  EXPECT_TRUE(poll->watching());
}

TEST_F(FastTickLoop, AnIntervalOf1000KeepsPairsASecondApartWhateverTheLinkSays) {
  // The timer runs at once whatever it is asked for: what counts is the
  // period the loop asks for.
  timer.actual = [](int) { return 0; };
  Make(1000);
  device.Post(10);
  ASSERT_TRUE(RunUntil([&] { return clientSteps >= 5; }));
  EXPECT_EQ(std::set<int>(timer.asked.begin(), timer.asked.end()), std::set<int>{1000});
  EXPECT_EQ(WakeTicks(), 0);
  EXPECT_EQ(tick.watches, 0);
  EXPECT_FALSE(poll->watching());
}

}  // namespace
