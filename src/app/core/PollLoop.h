#pragma once
// The poll loop: the one timer that drives both protocol engines on the GUI
// thread. Each tick stops the timer, steps the sending engine, then the
// receiving engine, and starts the timer again, so step pairs never overlap
// and never queue up, also while a step holds a modal box with its own event
// loop. The window that owns the real timer forwards its timer events and the
// four cancel messages here.
#include <cstdint>
#include <functional>
#include <optional>

namespace lumi {

// A restartable window timer. The Qt main window implements it; tests record.
class ITimer {
 public:
  virtual ~ITimer() = default;
  // Starts timer id with a period of ms milliseconds; returns the value to stop
  // it by, 0 when no timer could be had.
  virtual int Start(int id, int ms) = 0;
  virtual void Stop(int id) = 0;
};

class PollLoop {
 public:
  static constexpr int kTimerId = 1;

  // The cancel messages the loop answers (the private message range starts at 0x400).
  static constexpr uint32_t kCancelSend = 0x405;
  static constexpr uint32_t kCancelReceive = 0x406;
  static constexpr uint32_t kRemoteCancelSend = 0x412;
  static constexpr uint32_t kRemoteCancelReceive = 0x413;

  // A negative interval counts as 0, the shortest period the timer offers.
  PollLoop(std::function<void()> stepClient, std::function<void()> stepServer, ITimer& timer,
           int interval, std::function<void()> cancelClient = {},
           std::function<void()> cancelServer = {});
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // The start-up's last step; false when the timer cannot be obtained.
  bool Start();

  // The timer event. Every id takes the poll path: the window has no other
  // timer. An event that arrives while a tick is running (a nested event loop
  // delivering a stale timer event) is dropped.
  void OnTimer(int id);

  // WM_CANCEL_SEND / WM_REMOTE_CANCEL_SEND and WM_CANCEL_RECEIVE /
  // WM_REMOTE_CANCEL_RECEIVE: both parameters are ignored and the result is 0.
  // The engines defer a cancel that arrives during their own step.
  int OnCancelSend();
  int OnCancelReceive();
  // The result of one of the four cancel messages; nullopt for any other.
  std::optional<int64_t> HandleMessage(uint32_t message);

  int interval() const { return interval_; }
  int timerId() const { return timerId_; }  // 0 while no timer runs
  bool inTick() const { return inTick_; }

 private:
  // The one place where the next tick is scheduled. A later fast mode
  // (interval 0: step as soon as a wake-up descriptor is readable, else at
  // least every 50 ms) replaces what this does; the tick itself stays as is.
  void Rearm();

  std::function<void()> stepClient_, stepServer_;
  std::function<void()> cancelClient_, cancelServer_;
  ITimer& timer_;
  int interval_;
  int timerId_ = 0;
  bool inTick_ = false;
};

}  // namespace lumi
