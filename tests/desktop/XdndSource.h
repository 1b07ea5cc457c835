#pragma once
// A drag source of another X client, speaking XDND to a target window: it
// offers text/uri-list with the given actions, proposes one of them, drops
// when the target accepts and serves the data. It runs on a thread with its
// own connection, so the application under test keeps its event loop.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lumi::test {

struct DragOutcome {
  bool statusSeen = false;
  bool accepted = false;     // the target's last status before the drop
  std::string statusAction;  // "XdndActionCopy", ... or "" for none
  bool finished = false;     // XdndFinished arrived
  bool finishAccepted = false;
  std::string finishAction;
  std::string error;
};

class XdndSource {
 public:
  // actions: the XdndActionList, e.g. {"XdndActionCopy", "XdndActionMove"}.
  XdndSource(std::vector<std::string> uris, std::vector<std::string> actions, std::string proposed);
  ~XdndSource();

  // Drags over target at root coordinates (x, y) and drops there.
  void Start(unsigned long target, int x, int y);
  bool Done() const { return done_; }
  DragOutcome Outcome() const { return outcome_; }  // after Done()

 private:
  void Run(unsigned long target, int x, int y);
  std::vector<std::string> uris_;
  std::vector<std::string> actions_;
  std::string proposed_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  DragOutcome outcome_;
};

}  // namespace lumi::test
