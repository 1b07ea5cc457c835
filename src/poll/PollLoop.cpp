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
    // spins and never misses a packet.
    if (source_->Readable(fd)) return 0;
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
    return;
  }
  const int fd = source_ ? source_->WakeFd() : -1;
  bool watch = false;
  const int delay = FastDelay(fd, watch);
  timerId_ = timer_.Start(kTimerId, delay);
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

void PollLoop::OnTimer(int /*id*/) {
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
  if (timerId_ != 0) timer_.Stop(timerId_);
  timerId_ = 0;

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
  return 0;
}

int PollLoop::OnCancelReceive() {
  if (cancelServer_) cancelServer_();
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
