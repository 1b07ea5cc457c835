#include "poll/PollLoop.h"

#include <utility>

namespace lumi {

PollLoop::PollLoop(std::function<void()> stepClient, std::function<void()> stepServer,
                   ITimer& timer, int interval, std::function<void()> cancelClient,
                   std::function<void()> cancelServer)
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
  // The fast mode's first pair runs at once: a send queued by the command
  // line need not wait for the fallback period.
  if (fast()) {
    timerId_ = timer_.Start(kTimerId, 0);
    timerMs_ = 0;
  } else {
    Rearm();
  }
  return timerId_ != 0;
}

int PollLoop::FastDelay(int fd, bool& watch) {
  watch = false;
  if (fd >= 0) {
    // The driver keeps the descriptor readable while it holds news, and makes
    // it readable when a held-back send can go on, so waiting on it never
    // spins and never misses a packet. A watched descriptor that is readable
    // already runs the next pair as soon as the event loop looks, so only
    // without a watch is it polled here (a system call per tick).
    if (!watch_ && source_->Readable(fd)) return 0;
    if (SendReady()) return 0;
    watch = watch_ != nullptr;
    return kFastFallbackMs;
  }
  if (source_ && source_->SendPending()) return kPendingRetryMs;
  return SendReady() ? 0 : kFastFallbackMs;
}

bool PollLoop::SendReady() const {
  return sendReady_ && sendReady_() && !(source_ && source_->SendPending());
}

void PollLoop::Rearm() {
  if (!fast()) {
    timerId_ = timer_.Start(kTimerId, interval_);
    timerMs_ = interval_;
    return;
  }
  const int fd = source_ ? source_->WakeFd() : -1;
  bool watch = false;
  const int delay = FastDelay(fd, watch);
  // The fallback timer repeats by itself: one that still runs is left alone,
  // which spares a stop and a start at every packet of a transfer.
  if (!(timerId_ != 0 && delay == kFastFallbackMs && timerMs_ == kFastFallbackMs)) {
    StopTimer();
    timerId_ = timer_.Start(kTimerId, delay);
    timerMs_ = delay;
  }
  // Without a timer the program would wait for the link alone; like a refused
  // timer in the normal mode, no further tick is then scheduled.
  if (watch && timerId_ != 0) {
    watch_->Watch(fd);
    watching_ = true;
  } else if (!(fd >= 0 && delay == 0 && timerId_ != 0)) {
    // A watch left on while the next pair is due at once costs nothing.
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
}

void PollLoop::OnTimer(int /*id*/) {
  // Inside a tick only a nested event loop (a modal box in a step) can
  // deliver it: the fallback timer that ran on stops there, so that it wakes
  // the box's loop no more; the tick's end starts it again.
  if (inTick_) {
    StopTimer();
    return;
  }
  Tick();
}

bool PollLoop::OnWake() {
  if (inTick_) return false;
  Tick();
  return true;
}

void PollLoop::Tick() {
  if (inTick_) return;
  inTick_ = true;
  // Any timer but the fast mode's fallback stops, so that pairs never queue
  // up; the fallback runs on across the tick (see Rearm and OnTimer).
  if (!(fast() && timerMs_ == kFastFallbackMs)) StopTimer();

  // Restarts the timer also when a step lets an exception escape, so that one
  // failure does not end all further steps.
  struct TickEnd {
    PollLoop& loop;
    ~TickEnd() {
      loop.Rearm();
      loop.inTick_ = false;
    }
  } end{*this};

  if (stepClient_) stepClient_();
  if (stepServer_) stepServer_();
}

int PollLoop::OnCancelSend() {
  if (cancelClient_) cancelClient_();
  RefreshWake();
  return 0;
}

int PollLoop::OnCancelReceive() {
  if (cancelServer_) cancelServer_();
  RefreshWake();
  return 0;
}

void PollLoop::RefreshWake() {
  if (fast() && !inTick_ && source_) source_->WakeFd();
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
