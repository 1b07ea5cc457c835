// The send request: the only handler that reaches the send queue.
#include <memory>
#include <new>

#include "remote/RemoteControl.h"
#include "send/SendQueue.h"
#include "send/SquirtOb.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

namespace lumi {

// No busy check: while a session runs, Start does nothing and the item waits
// in the queue. A missing file is measured as 0 here and fails when sent.
int64_t RemoteControl::SendFile() {
  std::optional<ControlBlock> control = blocks_.Control();
  if (!control) return REMOTE_FAILED;
  std::unique_ptr<CSquirtOb> item;
  try {
    item = std::make_unique<CSquirtOb>(control->path(), false);
    host_.Queue().AddTail(std::move(item));
  } catch (const std::bad_alloc&) {
    host_.Ui().ShowMessage(MSG_NO_MEMORY);
    return REMOTE_FAILED;
  }
  host_.StartSend();
  return REMOTE_OK;
}

}  // namespace lumi
