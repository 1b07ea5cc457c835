#pragma once
// SIGTERM and SIGINT as a request to close: the signal handler only writes to
// a pipe, and the event loop reads it through a socket notifier and closes the
// main window as its Close command does, but without the question, so the
// destruction handler and the final settings writes run as in a normal exit.
// The handlers are one-shot: a second signal ends the process at once.
#include <functional>
#include <memory>

#include <QObject>

class QSocketNotifier;

namespace lumi {

class SignalExit : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers. A signal that arrives before Watch waits in the
  // pipe, so one that comes during start-up is acted on once the loop runs.
  SignalExit();
  // Restores the default dispositions.
  ~SignalExit() override;

  // From now on each signal received calls onSignal on the event loop.
  void Watch(std::function<void()> onSignal);

 private:
  void OnReadable();

  std::function<void()> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumi
