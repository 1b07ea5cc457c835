#pragma once
// SendQueue: the items waiting to be sent. Producers append at the tail and
// then start the sending engine; only directory expansion inserts near the
// head; the engine takes the head. The queue owns its items, so whoever
// removes one owns it from then on.
#include <cstddef>
#include <list>
#include <memory>

#include "send/SendDirectory.h"
#include "send/SquirtOb.h"

namespace lumi {

class SendQueue {
 public:
  using ItemList = std::list<std::unique_ptr<CSquirtOb>>;

  void AddTail(std::unique_ptr<CSquirtOb> item);
  // The head item, left in the queue; null when the queue is empty.
  CSquirtOb* GetHead() const { return items_.empty() ? nullptr : items_.front().get(); }
  // The head item handed to the caller; null when the queue is empty.
  std::unique_ptr<CSquirtOb> RemoveHead();
  size_t GetCount() const { return items_.size(); }
  bool IsEmpty() const { return items_.empty(); }
  void RemoveAll() { items_.clear(); }
  // Moves every item of items, in order, to just behind the head (to the
  // front of an empty queue). Cannot fail, so a directory expansion that has
  // made all its items changes the queue in one piece.
  void SpliceAfterHead(ItemList& items) noexcept;
  // Moves every item of items, in order, to the front.
  void SpliceAtHead(ItemList& items) noexcept { items_.splice(items_.begin(), items); }
  // While the head is a directory's listing: its next name becomes an item
  // (sized now) in front of it, or the listing goes once it is empty. May
  // throw std::bad_alloc, leaving the queue as it was. dirs, when given,
  // holds directories open so that the entry is sized by its name alone.
  void UnfoldHead(SendDirectory* dirs = nullptr);

  // Read-only walk, for the remote control and tests.
  ItemList::const_iterator begin() const { return items_.begin(); }
  ItemList::const_iterator end() const { return items_.end(); }

 private:
  ItemList items_;
};

}  // namespace lumi
