#include "PollLoop.h"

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

bool PollLoop::Start() {
  Rearm();
  return timerId_ != 0;
}

void PollLoop::Rearm() {
  timerId_ = timer_.Start(kTimerId, interval_);
}

void PollLoop::OnTimer(int /*id*/) {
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
