/*
 * Holds the items to send in a linked list and turns a directory listing at its head into items
 * one name at a time.
 */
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

void SendQueue::UnfoldHead() {
  while (!items_.empty() && (items_.front()->m_flags & SQF_LISTING)) {
    CSquirtOb& listing = *items_.front();
    if (!listing.m_names || listing.m_names->empty()) {
      // This destroys listing, so the loop must start over with the new head.
      items_.pop_front();
      continue;
    }
    // Sized from its full path, sent by name relative to the directory.
    auto item = std::make_unique<CSquirtOb>(listing.m_path + listing.m_names->back());
    item->m_path = std::move(listing.m_names->back());
    items_.push_front(std::move(item));
    listing.m_names->pop_back();
    return;
  }
}

void SendQueue::SpliceAfterHead(ItemList& items) noexcept {
  // An empty queue has no head to step over, and std::next on its end would be undefined.
  auto at = items_.empty() ? items_.begin() : std::next(items_.begin());
  items_.splice(at, items);
}

}  // namespace lumi
