// The poll loop's link watch with Qt's real event loop: a pipe stands in for
// the link driver's wake-up descriptor. The window's timer is replaced by one
// that records the period each tick asks for and can hold the fallback period
// back, so the only way a pair can then run is the news on the descriptor:
// every check is on what ran and what was asked for, never on the clock.
#include "app/LinkWake.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include "link/IrRequestBlock.h"
#include "poll/PollLoop.h"

using namespace lumi;

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_linkwake";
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
class CountingTick : public LinkWake {
 public:
  using LinkWake::LinkWake;
  void Watch(int fd) override {
    ++watches;
    LinkWake::Watch(fd);
  }
  void Unwatch() override {
    ++unwatches;
    LinkWake::Unwatch();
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

class LinkWakeLoop : public testing::Test {
 protected:
  void Make(int interval) {
    App();
    poll = std::make_unique<PollLoop>([this](bool) { StepClient(); },
                                      [this](bool) { ++serverSteps; }, timer, interval);
    poll->SetWaits([this] { return waits; });
    timer.loop = poll.get();
    tick.SetLoop(poll.get());
    poll->SetWake(&tick, &tick);
    ASSERT_TRUE(poll->Start());
  }
  // The fallback period is granted and never fires: a pair can then only
  // come from the descriptor.
  void HoldFallback() {
    timer.actual = [this](int ms) { return ms == poll->period() ? -1 : ms; };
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
  }

  PipeDevice device;
  QtTimer timer;
  CountingTick tick{&device};
  std::unique_ptr<PollLoop> poll;
  std::function<void()> inside;
  PollLoop::Wait waits = PollLoop::Wait::Time;
  int clientSteps = 0, serverSteps = 0;
  void TearDown() override { poll.reset(); }
};

// A look at the descriptor ends as soon as it is readable, however long its
// window; on a single processor there is no look, as it would only keep the
// peer from running.
TEST(LinkWakeSpin, ALookEndsWhenTheDescriptorTurnsReadableAndNeedsAProcessorToSpare) {
  App();
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const bool several = CPU_COUNT(&all) > 1;
  PipeDevice device;
  LinkWake wake(&device);
  EXPECT_FALSE(wake.Spin(device.WakeFd(), std::chrono::microseconds(200)));
  EXPECT_FALSE(wake.Spin(-1, std::chrono::microseconds(200)));
  device.Post(1);
  EXPECT_EQ(wake.Spin(device.WakeFd(), std::chrono::minutes(10)), several);

  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  LinkWake single(&device);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_FALSE(single.Spin(device.WakeFd(), std::chrono::minutes(10)));
}

TEST_F(LinkWakeLoop, WithNothingUnderWayTheLoopSleepsOnTheDescriptorAlone) {
  waits = PollLoop::Wait::Link;
  Make(50);
  RunToIdle();
  // Only the start-up pair's timer was ever asked for, and none runs now.
  EXPECT_EQ(timer.asked, std::vector<int>{0});
  EXPECT_EQ(poll->timerId(), 0);
  const int idle = clientSteps;
  Spin(50);
  EXPECT_EQ(clientSteps, idle);
  // A peer knocks: one pair, and asleep again.
  device.Post(1);
  ASSERT_TRUE(RunUntil([&] { return clientSteps == idle + 1 && poll->watching(); }));
  EXPECT_EQ(timer.asked, std::vector<int>{0});
  EXPECT_EQ(serverSteps, clientSteps);
}

TEST_F(LinkWakeLoop, ALockStepExchangeRunsAtTheLinksPaceAtAnyInterval) {
  for (int interval : {1000, 50, 0}) {
    clientSteps = serverSteps = 0;
    timer.asked.clear();
    HoldFallback();
    Make(interval);
    RunToIdle();
    const int before = clientSteps, firedBefore = timer.fired;
    const size_t asks = timer.asked.size();
    // Each step takes the peer's packet and answers it; the answer brings the
    // peer's next packet: 1000 exchanges, 1000 s at one per tick of 1000 ms.
    int exchanges = 0;
    inside = [&] {
      if (++exchanges < 1000) device.Post(1);
    };
    device.Post(1);
    ASSERT_TRUE(RunUntil([&] { return exchanges >= 1000; })) << interval;
    inside = nullptr;
    // Every pair came from the news on the watched descriptor, and none of
    // them touched the timer: the fallback runs on across ticks, so the
    // exchange re-arms nothing per packet.
    EXPECT_EQ(timer.fired, firedBefore) << interval;
    EXPECT_EQ(timer.asked.size(), asks) << interval;
    EXPECT_EQ(clientSteps - before, 1000) << interval;
    EXPECT_EQ(serverSteps, clientSteps) << interval;
    // Drained, rounds of the event loop with nothing waiting run no pair.
    Spin(50);
    EXPECT_EQ(clientSteps - before, 1000) << interval;
    EXPECT_TRUE(poll->watching());
    poll.reset();
  }
}

TEST_F(LinkWakeLoop, ANestedEventLoopInsideAStepRunsNoTick) {
  Make(50);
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

}  // namespace
