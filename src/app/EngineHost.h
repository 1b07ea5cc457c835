#pragma once
// The send queue and the two protocol engines, as the main window uses them.
// The window and its commands talk to this interface only, so that tests can
// count what a command queued and how often it started a sending run.
#include <memory>
#include <string>

#include "poll/PollLoop.h"

namespace lumi {

class SendQueue;
struct EngineContext;
struct ReadySendEntry;

class IEngineHost {
 public:
  virtual ~IEngineHost() = default;
  virtual int OpenServer() = 0;  // CObexServer::Open, negative on failure
  virtual int OpenClient() = 0;  // CObexClient::Open, negative on failure
  // timed: the tick of the poll timer's period (PollLoop::Step).
  virtual void StepClient(bool timed) = 0;
  virtual void StepServer() = 0;
  // What the two engines wait for between ticks.
  virtual PollLoop::Wait Waits() { return PollLoop::Wait::Time; }
  virtual void CancelSend() = 0;
  virtual void CancelReceive() = 0;
  virtual void Start() = 0;     // CObexClient::Start
  virtual void Shutdown() = 0;  // the sending side, then the receiving side
  // An item for a file or directory, measured now; false when it cannot be made.
  virtual bool QueueFile(const std::string& path) = 0;
  // A copy of a ReadySend entry.
  virtual bool QueueEntry(const ReadySendEntry& entry) = 0;
  // The request to browse the peer device (no file is touched).
  virtual bool QueueExplore() = 0;
  // Null in tests that record instead of queueing.
  virtual SendQueue* Queue() = 0;
};

// The engines over the link device of the context.
std::unique_ptr<IEngineHost> MakeEngineHost(EngineContext& ctx);

}  // namespace lumi
