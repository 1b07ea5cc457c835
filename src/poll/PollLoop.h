#pragma once
// The poll loop: the one timer that drives both protocol engines on the GUI
// thread. Each tick steps the sending engine, then the receiving engine, and
// schedules the next tick only once both have returned, so ticks never
// overlap and never queue up, also while a step holds a modal box with its
// own event loop. The window that owns the real timer forwards its timer
// events and the four cancel messages here.
//
// The link drives the engines: a tick runs as soon as the link has news (its
// wake-up descriptor is readable: a packet in, room to write, a connect
// done, a peer knocking) or a step is due at once (packets the sending
// engine may send without waiting, a send just started). The timer is the
// fallback for what waits on time alone (the search for a peer, connect
// polls, the driver's time-outs): while the engines have something under
// way it fires every `TimerInterval` (kZeroIntervalFallbackMs for 0), so
// that this is the longest pause between two ticks when nothing happens.
// With nothing under way no timer runs at all and the program sleeps on its
// descriptors. Without a wake-up descriptor the timer is all there is, and
// it runs at every period.
//
// A peer that answers each packet does so within microseconds on a fast
// link, sooner than a processor that went to sleep takes to wake up again:
// at each packet both programs would pay that twice. So while something is
// under way, the loop first looks at the descriptor for a short window
// before the event loop sleeps on it (see IWakeSource::Spin). Waits that
// outlast the window (a slow link, a peer asking its user, the timer's own
// ticks) make it look ever more rarely, so that it costs next to nothing
// there; one that ends within it makes it look at every wait again.
#include <chrono>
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

// What the loop asks of the link device.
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
  // Looks at fd without sleeping for at most window, true as soon as it is
  // readable. A source that cannot (or, on a single processor, where the
  // look would keep the peer from running, should not) says false at once.
  virtual bool Spin(int /*fd*/, std::chrono::microseconds /*window*/) { return false; }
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
  // The fallback period for an interval of 0 (which no timer can repeat at).
  static constexpr int kZeroIntervalFallbackMs = 50;
  // A driver without a wake-up descriptor: how soon a held-back send is
  // retried, as writability cannot be waited for.
  static constexpr int kPendingRetryMs = 1;
  // How long the loop looks at the descriptor after a tick while something
  // is under way, before the event loop sleeps on it.
  static constexpr std::chrono::microseconds kSpinWindow{50};
  // After n looks in a row that found nothing (at most this many counted),
  // the next 2^n - 1 waits sleep without looking.
  static constexpr int kMaxSpinMisses = 6;

  // The cancel messages the loop answers (the private message range starts at 0x400).
  static constexpr uint32_t kCancelSend = 0x405;
  static constexpr uint32_t kCancelReceive = 0x406;
  static constexpr uint32_t kRemoteCancelSend = 0x412;
  static constexpr uint32_t kRemoteCancelReceive = 0x413;

  // What the engines wait for between ticks.
  enum class Wait {
    Link,  // nothing under way: only news from the link, or a command
    Time,  // something under way: news, and at the latest the fallback period
    Now,   // a step has work to do at once
  };

  // A step is told whether its tick is the fallback timer's (true) or came
  // from news or a step due at once (false): what is counted in steps, such
  // as the sending engine's connect tries, counts the timer's only, so that
  // each such wait lasts as long as the interval makes it, however busy the
  // link is.
  using Step = std::function<void(bool timed)>;

  // A negative interval counts as 0.
  PollLoop(Step stepClient, Step stepServer, ITimer& timer, int interval,
           std::function<void()> cancelClient = {}, std::function<void()> cancelServer = {});
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;
  ~PollLoop();

  // The link; without a descriptor to watch the loop ticks at every period.
  // Set before Start; either may be null.
  void SetWake(IWakeSource* source, IWakeWatch* watch);
  // What the engines wait for; without it they always wait on time.
  void SetWaits(std::function<Wait()> waits) { waits_ = std::move(waits); }

  // The start-up's last step; false when the timer cannot be obtained. The
  // first pair is due at once.
  bool Start();

  // The timer event. Every id takes the poll path: the window has no other
  // timer. An event that arrives while a tick is running (a nested event loop
  // delivering a stale timer event) is dropped.
  void OnTimer(int id);
  // The watched wake-up descriptor became readable: a tick, under the same
  // rules as a timer event. False when dropped because a tick is running.
  bool OnWake();
  // Something outside a tick changed what the engines wait for (a command
  // started a send): the next tick is scheduled again. Inside a tick its end
  // does that.
  void Reschedule();

  // WM_CANCEL_SEND / WM_REMOTE_CANCEL_SEND and WM_CANCEL_RECEIVE /
  // WM_REMOTE_CANCEL_RECEIVE: both parameters are ignored and the result is 0.
  // The engines defer a cancel that arrives during their own step.
  int OnCancelSend();
  int OnCancelReceive();
  // The result of one of the four cancel messages; nullopt for any other.
  std::optional<int64_t> HandleMessage(uint32_t message);

  int interval() const { return interval_; }
  // The fallback period: the longest pause between ticks while the engines
  // wait on time.
  int period() const { return interval_ > 0 ? interval_ : kZeroIntervalFallbackMs; }
  int timerId() const { return timerId_; }  // 0 while no timer runs
  bool watching() const { return watching_; }
  bool inTick() const { return inTick_; }

 private:
  // How the next tick comes.
  struct Plan {
    int delay;   // ms until the timer's tick; -1: no timer
    bool watch;  // the descriptor runs it sooner when it turns readable
  };
  void Tick(bool timed);
  // The look at the descriptor after a tick (see kSpinWindow).
  void SpinAfterTick();
  // The one place where the next tick is scheduled.
  void Rearm();
  Plan NextTick(int fd);
  void StopWatching();
  void StopTimer();

  Step stepClient_, stepServer_;
  std::function<void()> cancelClient_, cancelServer_;
  std::function<Wait()> waits_;
  ITimer& timer_;
  int interval_;
  IWakeSource* source_ = nullptr;
  IWakeWatch* watch_ = nullptr;
  int timerId_ = 0;
  int timerMs_ = -1;  // the period the running timer was started with
  bool watching_ = false;
  int watchedFd_ = -1;
  bool inTick_ = false;
  int spinMisses_ = 0;  // looks in a row that found nothing
  int spinSkips_ = 0;   // waits still to sleep at once
};

}  // namespace lumi
