#include "app/EngineHost.h"

#include "send/EngineContext.h"
#include "uicore/ReadySendList.h"

#include "receive/ObexServer.h"
#include "send/ObexClient.h"
#include "send/SendQueue.h"
#include "send/SquirtOb.h"

namespace lumi {

namespace {

class ObexEngineHost : public IEngineHost {
 public:
  explicit ObexEngineHost(EngineContext& ctx) : client_(ctx, queue_), server_(ctx) {}
  int OpenServer() override { return server_.Open(); }
  int OpenClient() override { return client_.Open(); }
  void StepClient() override { client_.Step(); }
  void StepServer() override { server_.Step(); }
  void CancelSend() override { client_.Cancel(); }
  void CancelReceive() override { server_.Cancel(); }
  void Start() override { client_.Start(); }
  void Shutdown() override {
    client_.Shutdown();
    server_.Shutdown();
  }
  bool QueueFile(const std::string& path) override {
    queue_.AddTail(std::make_unique<CSquirtOb>(path, false));
    return true;
  }
  bool QueueEntry(const ReadySendEntry& e) override {
    queue_.AddTail(std::make_unique<CSquirtOb>(e.path, e.displayName, std::string(), false));
    return true;
  }
  bool QueueExplore() override {
    auto item = std::make_unique<CSquirtOb>(std::string("Exploring Remote Device"), true);
    item->SetKind(KIND_EXPLORE);
    queue_.AddTail(std::move(item));
    return true;
  }
  SendQueue* Queue() override { return &queue_; }

 private:
  SendQueue queue_;
  CObexClient client_;
  CObexServer server_;
};

}  // namespace

std::unique_ptr<IEngineHost> MakeEngineHost(EngineContext& ctx) {
  return std::make_unique<ObexEngineHost>(ctx);
}

}  // namespace lumi
