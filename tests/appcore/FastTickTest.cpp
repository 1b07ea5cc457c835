// The fast mode with Qt's real event loop: a pipe stands in for the link
// driver's wake-up descriptor.
#include "app/FastTick.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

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
class QtTimer : public QObject, public ITimer {
 public:
  int Start(int, int ms) override { return startTimer(ms, Qt::PreciseTimer); }  // as the window
  void Stop(int id) override { killTimer(id); }
  void timerEvent(QTimerEvent* e) override {
    if (loop) loop->OnTimer(e->timerId());
  }
  PollLoop* loop = nullptr;
};

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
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
    stepTimes.push_back(clock.elapsed());
    device.TakeOne();
    if (inside) inside();
  }

  PipeDevice device;
  QtTimer timer;
  FastTick tick{&device};
  std::unique_ptr<PollLoop> poll;
  std::function<void()> inside;
  int clientSteps = 0, serverSteps = 0;
  std::vector<qint64> stepTimes;
  QElapsedTimer clock;
  void TearDown() override { poll.reset(); }
};

TEST_F(FastTickLoop, AnIdleLinkSleepsBetweenFallbackTicks) {
  Make(0);
  const double cpu = CpuSeconds();
  RunFor(500);
  EXPECT_GE(clientSteps, 4);
  EXPECT_LE(clientSteps, 12);  // about one per 50 ms, not a busy loop
  EXPECT_EQ(serverSteps, clientSteps);
  EXPECT_LT(CpuSeconds() - cpu, 0.05);
}

TEST_F(FastTickLoop, EachPieceOfNewsRunsAPairAtOnce) {
  Make(0);
  device.Post(2000);  // one byte per step: 100 s at the fallback period
  clock.start();
  for (int i = 0; i < 400 && clientSteps < 2000; ++i) RunFor(5);
  EXPECT_GE(clientSteps, 2000);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(device.TakeOne());
  // Once drained, the loop sleeps again.
  const int steps = clientSteps;
  RunFor(200);
  EXPECT_LE(clientSteps - steps, 6);
}

TEST_F(FastTickLoop, ANestedEventLoopInsideAStepRunsNoTick) {
  Make(0);
  RunFor(120);  // idle: the descriptor is watched between fallback ticks
  int depth = 0, nested = 0;
  bool boxShown = false;
  double boxCpu = 0;
  inside = [&] {
    if (depth > 0) ++nested;
    if (boxShown) return;
    boxShown = true;
    ++depth;
    // A modal box; the peer's news arrives while it is up.
    QTimer::singleShot(20, [&] { device.Post(10); });
    const double cpu = CpuSeconds();
    RunFor(150);
    boxCpu = CpuSeconds() - cpu;
    --depth;
  };
  RunFor(400);
  EXPECT_FALSE(device.TakeOne());  // the steps after the box took the news
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(nested, 0);
  EXPECT_LT(boxCpu, 0.05);  // the box's event loop does not spin on the news
  EXPECT_EQ(serverSteps, clientSteps);
}

TEST_F(FastTickLoop, AnIntervalOf1000KeepsPairsASecondApartWhateverTheLinkSays) {
  clock.start();
  Make(1000);
  device.Post(10);
  for (int i = 0; i < 60 && clientSteps < 2; ++i) RunFor(50);
  ASSERT_EQ(clientSteps, 2);
  EXPECT_GE(stepTimes[0], 999);
  EXPECT_GE(stepTimes[1] - stepTimes[0], 999);
  EXPECT_FALSE(poll->watching());
}

}  // namespace
