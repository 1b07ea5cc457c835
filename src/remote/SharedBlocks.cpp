/*
 * Holds the shared memory and events of an attached controller as two separate groups: Open takes
 * the three blocks all or none, while each side's event is opened and closed on its own. Writes
 * and signals look up the view or event first, so with nothing open they are silently skipped.
 * Close leaves the events as they are.
 */
#include "remote/SharedBlocks.h"

#include <cstring>

namespace lumi {

bool SharedBlocks::Open() {
  struct Wanted {
    std::unique_ptr<SharedMapping>& slot;
    const char* base;
    size_t size;
  };
  const Wanted wanted[] = {
      {control_, kControlObject, ControlBlock::kSize},
      {client_, kClientStatusObject, StatusBlock::kSize},
      {server_, kServerStatusObject, StatusBlock::kSize},
  };
  for (const Wanted& w : wanted) {
    if (w.slot) continue;
    w.slot = SharedMapping::Open(names_.Of(w.base), w.size, &why_);
    if (!w.slot) {
      // Also drops blocks that an earlier call had opened, so a partial set is never left behind.
      Close();
      return false;
    }
  }
  return true;
}

void SharedBlocks::Close() {
  server_.reset();
  client_.reset();
  control_.reset();
}

std::optional<ControlBlock> SharedBlocks::Control() {
  if (!control_ || !control_->Covers(ControlBlock::kSize)) return std::nullopt;
  return ControlBlock(control_->data());
}

NamedEvent::OpenResult SharedBlocks::OpenEvent(Side side) {
  std::unique_ptr<NamedEvent>& slot = side == Side::Client ? clientEvent_ : serverEvent_;
  // A repeated open keeps the event already held and leaves why_ unchanged.
  if (slot) return NamedEvent::OpenResult::Opened;
  NamedEvent::OpenResult result;
  slot = NamedEvent::Open(names_.Of(side == Side::Client ? kClientEventObject : kServerEventObject),
                          &result, &why_);
  return result;
}

void SharedBlocks::CloseEvent(Side side) {
  (side == Side::Client ? clientEvent_ : serverEvent_).reset();
}

void SharedBlocks::WriteView(Side side, const StatusBlock& block) {
  if (HasView(side)) std::memcpy(View(side)->data(), block.data(), StatusBlock::kSize);
}

void SharedBlocks::SetEvent(Side side) {
  if (NamedEvent* event = Event(side)) event->Set();
}

}  // namespace lumi
