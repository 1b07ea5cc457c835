/*
 * Ties one send queue to the sending and the receiving engine and passes the window's calls on to
 * them. The Queue methods only append an item; sending is set going separately through Start. Both
 * engines share the context given to the constructor, which they are driven from by the step
 * calls.
 */
#include "app/EngineHost.h"

#include <new>

#include "engine/EngineContext.h"
#include "uicore/ReadySendList.h"

#include "receive/ObexServer.h"
#include "send/ObexClient.h"
#include "send/SendQueue.h"
#include "send/SquirtOb.h"

namespace lumi {

namespace {

// Makes an item and queues it; false when it cannot be allocated, which the
// caller reports (message 3037) before taking no further items.
template <class Make>
bool Queued(SendQueue& queue, Make make) {
  // Making the item and linking it into the queue both lie inside the try, so running out of
  // memory in either gives false. Other exceptions pass through to the caller.
  try {
    queue.AddTail(make());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

class ObexEngineHost : public IEngineHost {
 public:
  explicit ObexEngineHost(EngineContext& ctx) : client_(ctx, queue_), server_(ctx) {}
  int OpenServer() override { return server_.Open(); }
  int OpenClient() override { return client_.Open(); }
  void StepClient(bool timed) override { client_.Step(timed); }
  void StepServer() override { server_.Step(); }
  PollLoop::Wait Waits() override {
    // A due client step outranks everything else. Link needs both engines at rest; if just one of
    // them is busy, the answer is Time.
    if (client_.StepDue()) return PollLoop::Wait::Now;
    if (client_.Resting() && server_.Resting()) return PollLoop::Wait::Link;
    return PollLoop::Wait::Time;
  }
  void CancelSend() override { client_.Cancel(); }
  void CancelReceive() override { server_.Cancel(); }
  void Start() override { client_.Start(); }
  void Shutdown() override {
    client_.Shutdown();
    server_.Shutdown();
  }
  bool QueueFile(const std::string& path) override {
    return Queued(queue_, [&] { return std::make_unique<CSquirtOb>(path, false); });
  }
  bool QueueEntry(const ReadySendEntry& e) override {
    return Queued(queue_, [&] {
      return std::make_unique<CSquirtOb>(e.path, e.displayName, std::string(), false);
    });
  }
  bool QueueExplore() override {
    return Queued(queue_, [] {
      // The text stands where QueueFile passes a path. The kind is set before the item is
      // returned, so it is complete when it enters the queue.
      auto item = std::make_unique<CSquirtOb>(std::string("Exploring Remote Device"), true);
      item->SetKind(KIND_EXPLORE);
      return item;
    });
  }
  SendQueue* Queue() override { return &queue_; }

 private:
  // Must stay declared before client_, which receives it on construction: members are built in
  // this order and destroyed in reverse.
  SendQueue queue_;
  CObexClient client_;
  CObexServer server_;
};

}  // namespace

std::unique_ptr<IEngineHost> MakeEngineHost(EngineContext& ctx) {
  return std::make_unique<ObexEngineHost>(ctx);
}

}  // namespace lumi
