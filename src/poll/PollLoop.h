#pragma once
// The poll loop: the one timer that drives both protocol engines on the GUI
// thread. Each tick stops the timer, steps the sending engine, then the
// receiving engine, and starts the timer again, so step pairs never overlap
// and never queue up, also while a step holds a modal box with its own event
// loop (the fast mode's fallback timer is the exception described below).
// The window that owns the real timer forwards its timer events and the four
// cancel messages here.
//
// An interval of 0 is the fast mode: the next pair runs as soon as the link
// has news (its wake-up descriptor is readable, which the driver also makes it
// when a held-back send can go on), and otherwise at least every
// kFastFallbackMs. An idle program still sleeps in its event loop. The
// fallback timer is the one timer a tick leaves running: it repeats every
// kFastFallbackMs whatever the link brings, and a nested event loop that
// meets it inside a step stops it until the step's tick ends.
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

// What the fast mode asks of the link device.
class IWakeSource {
 public:
  virtual ~IWakeSource() = default;
  // Readable while the driver has something to poll, as of this call (the
  // loop asks again before every wait); -1 when it offers none.
  virtual int WakeFd() = 0;
  // A send the driver could not hand over whole yet.
  virtual bool SendPending() = 0;
  // Whether fd is readable now, without waiting.
  virtual bool Readable(int fd) = 0;
};

// Watches one descriptor and reports its readiness to PollLoop::OnWake. The
// loop calls Watch after every tick; a watch stays on across ticks, so an idle
// tick costs no re-arming. A report the loop cannot take (it comes from a
// nested event loop inside a step) pauses the watch until the next Watch,
// or that event loop would spin on the readable descriptor. The Qt side
// implements it with a socket notifier.
class IWakeWatch {
 public:
  virtual ~IWakeWatch() = default;
  virtual void Watch(int fd) = 0;
  virtual void Unwatch() = 0;
};

class PollLoop {
 public:
  static constexpr int kTimerId = 1;
  // Fast mode: the longest sleep without news from the link (commands that
  // queue a send and the engines' own timeouts need a tick now and then).
  static constexpr int kFastFallbackMs = 50;
  // Fast mode over a driver without a wake-up descriptor: how soon a held-back
  // send is retried, as writability cannot be waited for.
  static constexpr int kPendingRetryMs = 1;

  // The cancel messages the loop answers (the private message range starts at 0x400).
  static constexpr uint32_t kCancelSend = 0x405;
  static constexpr uint32_t kCancelReceive = 0x406;
  static constexpr uint32_t kRemoteCancelSend = 0x412;
  static constexpr uint32_t kRemoteCancelReceive = 0x413;

  // A negative interval counts as 0.
  PollLoop(std::function<void()> stepClient, std::function<void()> stepServer, ITimer& timer,
           int interval, std::function<void()> cancelClient = {},
           std::function<void()> cancelServer = {});
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;
  ~PollLoop();

  // The link for the fast mode; without one an interval of 0 ticks every
  // kFastFallbackMs. Set before Start; either may be null.
  void SetWake(IWakeSource* source, IWakeWatch* watch);
  // Fast mode: true while the sending engine has packets it may send without
  // waiting for its peer (a step sends a bounded burst of them, so that the
  // receiving engine and the window get their turn). The next pair is then
  // due at once, unless the link holds back a send: its writability is
  // waited for on the descriptor.
  void SetSendReady(std::function<bool()> ready) { sendReady_ = std::move(ready); }

  // The start-up's last step; false when the timer cannot be obtained. In
  // the fast mode the first pair is due at once.
  bool Start();

  // The timer event. Every id takes the poll path: the window has no other
  // timer. An event that arrives while a tick is running (a nested event loop
  // delivering a stale timer event) is dropped.
  void OnTimer(int id);
  // The watched wake-up descriptor became readable: a tick, under the same
  // rules as a timer event. False when dropped because a tick is running.
  bool OnWake();

  // WM_CANCEL_SEND / WM_REMOTE_CANCEL_SEND and WM_CANCEL_RECEIVE /
  // WM_REMOTE_CANCEL_RECEIVE: both parameters are ignored and the result is 0.
  // The engines defer a cancel that arrives during their own step.
  int OnCancelSend();
  int OnCancelReceive();
  // The result of one of the four cancel messages; nullopt for any other.
  std::optional<int64_t> HandleMessage(uint32_t message);

  int interval() const { return interval_; }
  bool fast() const { return interval_ == 0; }
  int timerId() const { return timerId_; }  // 0 while no timer runs
  bool watching() const { return watching_; }
  bool inTick() const { return inTick_; }

 private:
  void Tick();
  // The one place where the next tick is scheduled.
  void Rearm();
  // Fast mode: the delay of the next tick, and whether to watch fd meanwhile.
  int FastDelay(int fd, bool& watch);
  bool SendReady() const;
  void StopWatching();
  void StopTimer();
  // A cancel between ticks made requests of its own: the descriptor is
  // brought up to date for the wait that follows.
  void RefreshWake();

  std::function<void()> stepClient_, stepServer_;
  std::function<void()> cancelClient_, cancelServer_;
  std::function<bool()> sendReady_;
  ITimer& timer_;
  int interval_;
  IWakeSource* source_ = nullptr;
  IWakeWatch* watch_ = nullptr;
  int timerId_ = 0;
  int timerMs_ = 0;  // the period the running timer was started with
  bool watching_ = false;
  bool inTick_ = false;
};

}  // namespace lumi
