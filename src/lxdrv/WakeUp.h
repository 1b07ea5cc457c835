#pragma once
// The driver's wake-up descriptor: an epoll set of every descriptor that can
// bring news, with an eventfd in it that stands for news the driver already
// holds (which no descriptor would signal again), and a timerfd for the
// driver's own deadlines (a peer's hello, a link's idle time-out), so that a
// program with nothing under way sleeps on the one descriptor until then.
// The device decides what to watch and when; this keeps the epoll set in
// step with that, and the signal and the timer set only when they change.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace lxdrv {

// Descriptor -> the epoll events to wait for. The device builds one at every
// request and compares it with what the epoll set holds, so it is a short
// flat list that keeps its storage when cleared: a handful of descriptors,
// no allocation per request.
class WakeSet {
 public:
  using Entry = std::pair<int, uint32_t>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // The events of fd, added with none when it is not in the set yet.
  uint32_t& operator[](int fd) {
    auto it = find(fd);
    if (it != entries_.end()) return it->second;
    entries_.emplace_back(fd, 0);
    return entries_.back().second;
  }
  iterator find(int fd) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [fd](const Entry& e) { return e.first == fd; });
  }
  const_iterator find(int fd) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [fd](const Entry& e) { return e.first == fd; });
  }
  bool count(int fd) const { return find(fd) != entries_.end(); }
  iterator erase(iterator it) { return entries_.erase(it); }
  // 1 when fd was in the set.
  size_t erase(int fd) {
    auto it = find(fd);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }
  void clear() { entries_.clear(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  bool Ok() const { return epollFd_ >= 0 && eventFd_ >= 0 && timerFd_ >= 0; }
  // The descriptor to wait on.
  int Fd() const { return epollFd_; }
  // From now on the set holds exactly these descriptors, for these events.
  void Watch(const WakeSet& want);
  // Out of the set before it is closed, so that the set never holds a
  // number the system hands out again.
  void Forget(int fd);
  // Readable while held is true.
  void Signal(bool held);
  // Readable from the monotonic ms due on (0: no deadline). Set again only
  // once it has expired or when it must fire sooner, not at every request:
  // it is never set for later than needed, and a wake-up it brings for
  // nothing costs the program one poll.
  void ArmAt(long long due, long long now);

 private:
  int epollFd_ = -1;
  int eventFd_ = -1;
  int timerFd_ = -1;
  long long armedDue_ = 0;  // the monotonic ms the timer is armed for, 0 when not
  bool eventSet_ = false;
  WakeSet watched_;  // what the epoll set holds now
};

}  // namespace lxdrv
