#include "send/SendQueue.h"

#include <iterator>

namespace lumi {

void SendQueue::AddTail(std::unique_ptr<CSquirtOb> item) {
  if (item) items_.push_back(std::move(item));
}

std::unique_ptr<CSquirtOb> SendQueue::RemoveHead() {
  if (items_.empty()) return nullptr;
  std::unique_ptr<CSquirtOb> head = std::move(items_.front());
  items_.pop_front();
  return head;
}

void SendQueue::SpliceAfterHead(ItemList& items) noexcept {
  auto at = items_.empty() ? items_.begin() : std::next(items_.begin());
  items_.splice(at, items);
}

}  // namespace lumi
