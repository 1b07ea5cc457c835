#pragma once
// The Qt side of the poll loop's link watch: the link device's wake-up
// descriptor under a socket notifier, whose readiness runs the next tick.
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "poll/PollLoop.h"

namespace lumi {

class IrDevice;

class LinkWake : public QObject, public IWakeSource, public IWakeWatch {
 public:
  // device may be null (no driver loaded): the loop then ticks on its timer.
  LinkWake(IrDevice* device, QObject* parent = nullptr);
  ~LinkWake() override;

  // The loop whose OnWake a readable descriptor calls; set before watching.
  void SetLoop(PollLoop* loop) { loop_ = loop; }

  // IWakeSource
  int WakeFd() override;
  bool SendPending() override;
  bool Readable(int fd) override;
  bool Spin(int fd, std::chrono::microseconds window) override;

  // IWakeWatch
  void Watch(int fd) override;
  void Unwatch() override;

 private:
  // A notifier that takes its readiness event itself: every packet of a
  // transfer passes here, and the signal would add a connection look-up and
  // a slot call to each.
  class Notifier : public QSocketNotifier {
   public:
    // A child of the owner, so that one whose deletion was deferred goes
    // with the owner at the latest.
    Notifier(int fd, LinkWake& owner)
        : QSocketNotifier(fd, QSocketNotifier::Read, &owner), owner_(owner) {}

   protected:
    bool event(QEvent* e) override;

   private:
    LinkWake& owner_;
  };

  void Activated();

  IrDevice* device_;
  // More than one processor to run on: a look at the descriptor then keeps
  // only a processor busy that would otherwise sleep.
  bool spinnable_;
  PollLoop* loop_ = nullptr;
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace lumi
