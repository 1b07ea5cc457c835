#pragma once
// The Qt side of the poll loop's fast mode: the link device's wake-up
// descriptor under a socket notifier, whose readiness runs the next tick.
#include <memory>

#include <QObject>

#include "poll/PollLoop.h"

class QSocketNotifier;

namespace lumi {

class IrDevice;

class FastTick : public QObject, public IWakeSource, public IWakeWatch {
 public:
  // device may be null (no driver loaded): the loop then ticks on its timer.
  FastTick(IrDevice* device, QObject* parent = nullptr);
  ~FastTick() override;

  // The loop whose OnWake a readable descriptor calls; set before watching.
  void SetLoop(PollLoop* loop) { loop_ = loop; }

  // IWakeSource
  int WakeFd() override;
  bool SendPending() override;
  bool Readable(int fd) override;

  // IWakeWatch
  void Watch(int fd) override;
  void Unwatch() override;

 private:
  void Activated();

  IrDevice* device_;
  PollLoop* loop_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumi
