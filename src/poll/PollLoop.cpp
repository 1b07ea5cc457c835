#include "poll/PollLoop.h"

#include <algorithm>
#include <utility>

namespace lumi {

PollLoop::PollLoop(Step stepClient, Step stepServer, ITimer& timer, int interval,
                   std::function<void()> cancelClient, std::function<void()> cancelServer)
    : stepClient_(std::move(stepClient)),
      stepServer_(std::move(stepServer)),
      cancelClient_(std::move(cancelClient)),
      cancelServer_(std::move(cancelServer)),
      timer_(timer),
      // A timer refuses a negative period, which would stop the engines for good.
      interval_(interval < 0 ? 0 : interval) {}

PollLoop::~PollLoop() {
  StopWatching();
}

void PollLoop::SetWake(IWakeSource* source, IWakeWatch* watch) {
  StopWatching();
  source_ = source;
  watch_ = watch;
}

bool PollLoop::Start() {
  // The first pair runs at once: a send queued by the command line need not
  // wait for a period.
  timerId_ = timer_.Start(kTimerId, 0);
  timerMs_ = 0;
  return timerId_ != 0;
}

PollLoop::Plan PollLoop::NextTick(int fd) {
  const Wait wait = waits_ ? waits_() : Wait::Time;
  const bool pending = source_ && source_->SendPending();
  // A held-back send waits for the socket to take it: the driver reports
  // that on its descriptor.
  const bool now = wait == Wait::Now && !pending;
  if (fd >= 0 && watch_) {
    // The driver keeps the descriptor readable while it holds news, so
    // waiting on it never spins and never misses a packet; a readable one
    // runs the next tick as soon as the event loop looks.
    if (now) return {0, true};
    return {wait == Wait::Link ? -1 : period(), true};
  }
  // Nothing watches the link: the timer is all there is, also when idle.
  // A descriptor is polled instead (a system call per tick).
  if (fd >= 0 && source_->Readable(fd)) return {0, false};
  if (fd < 0 && pending) return {kPendingRetryMs, false};
  return {now ? 0 : period(), false};
}

void PollLoop::Rearm() {
  const int fd = source_ ? source_->WakeFd() : -1;
  const Plan next = NextTick(fd);
  // The fallback timer repeats by itself: one that runs at the period
  // already is left alone, which spares a stop and a start at every packet
  // of a transfer.
  if (!(timerId_ != 0 && next.delay == timerMs_ && next.delay == period())) {
    StopTimer();
    if (next.delay >= 0) {
      timerId_ = timer_.Start(kTimerId, next.delay);
      timerMs_ = next.delay;
    }
  }
  // A refused timer schedules no further tick, as the descriptor alone
  // would not either while something waits on time.
  if (next.watch && (timerId_ != 0 || next.delay < 0)) {
    watch_->Watch(fd);
    watching_ = true;
    watchedFd_ = fd;
  } else {
    StopWatching();
  }
}

void PollLoop::StopWatching() {
  if (!watching_) return;
  watching_ = false;
  if (watch_) watch_->Unwatch();
}

void PollLoop::StopTimer() {
  if (timerId_ != 0) timer_.Stop(timerId_);
  timerId_ = 0;
  timerMs_ = -1;
}

void PollLoop::OnTimer(int /*id*/) {
  // Inside a tick only a nested event loop (a modal box in a step) can
  // deliver it: the fallback timer that ran on stops there, so that it
  // wakes the box's loop no more; the tick's end starts it again.
  if (inTick_) {
    StopTimer();
    return;
  }
  Tick(timerId_ != 0 && timerMs_ == period());
}

bool PollLoop::OnWake() {
  if (inTick_) return false;
  Tick(false);
  return true;
}

void PollLoop::Reschedule() {
  if (!inTick_) Rearm();
}

void PollLoop::Tick(bool timed) {
  if (inTick_) return;
  inTick_ = true;
  // Any timer but the fallback stops, so that ticks never queue up; the
  // fallback runs on across the tick (see Rearm and OnTimer).
  if (timerMs_ != period()) StopTimer();

  // Schedules the next tick also when a step lets an exception escape, so
  // that one failure does not end all further steps.
  struct TickEnd {
    PollLoop& loop;
    ~TickEnd() {
      loop.Rearm();
      loop.inTick_ = false;
      loop.SpinAfterTick();
    }
  } end{*this};

  if (stepClient_) stepClient_(timed);
  if (stepServer_) stepServer_(timed);
}

void PollLoop::SpinAfterTick() {
  // Only while the engines wait on the link with something under way: an
  // idle program sleeps at once, and a step due now has its timer already.
  if (!watching_ || timerId_ == 0 || timerMs_ <= 0) return;
  if (spinSkips_ > 0) {
    --spinSkips_;
    return;
  }
  if (source_->Spin(watchedFd_, kSpinWindow)) {
    spinMisses_ = 0;
    return;
  }
  spinMisses_ = std::min(spinMisses_ + 1, kMaxSpinMisses);
  spinSkips_ = (1 << spinMisses_) - 1;
}

// A cancel between ticks ends a transfer with requests of its own (a
// disconnect): the descriptor is brought up to date, and a timer nothing
// waits on any more stops.
int PollLoop::OnCancelSend() {
  if (cancelClient_) cancelClient_();
  Reschedule();
  return 0;
}

int PollLoop::OnCancelReceive() {
  if (cancelServer_) cancelServer_();
  Reschedule();
  return 0;
}

std::optional<int64_t> PollLoop::HandleMessage(uint32_t message) {
  switch (message) {
    case kCancelSend:
    case kRemoteCancelSend:
      return OnCancelSend();
    case kCancelReceive:
    case kRemoteCancelReceive:
      return OnCancelReceive();
    default:
      return std::nullopt;
  }
}

}  // namespace lumi
