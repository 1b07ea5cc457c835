/*
 * Bundles many wake-up sources into one epoll descriptor. Watch compares the wanted descriptors
 * with watched_ and passes on only the differences. Signal and ArmAt likewise skip system calls
 * when the remembered state already fits.
 */
#include "lxdrv/WakeUp.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace lxdrv {

WakeUp::WakeUp() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epollFd_ < 0) return;
  // These two stay out of watched_, so Watch never removes them.
  for (int fd : {eventFd_, timerFd_}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  }
}

WakeUp::~WakeUp() {
  if (eventFd_ >= 0) close(eventFd_);
  if (timerFd_ >= 0) close(timerFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

void WakeUp::Watch(const WakeSet& want) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!want.count(it->first)) {
      epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [fd, ev] : want) {
    auto it = watched_.find(fd);
    if (it != watched_.end() && it->second == ev) continue;
    epoll_event e{};
    e.events = ev;
    e.data.fd = fd;
    // Recorded only on success, so a failed change is tried again at the next Watch.
    if (epoll_ctl(epollFd_, it == watched_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e) == 0)
      watched_[fd] = ev;
  }
}

void WakeUp::Forget(int fd) {
  if (watched_.erase(fd)) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void WakeUp::Signal(bool held) {
  // Skipping repeats keeps the counter at 0 or 1, so one read clears it.
  if (!Ok() || held == eventSet_) return;
  uint64_t v = 1;
  if (held) {
    ssize_t w = write(eventFd_, &v, sizeof v);
    (void)w;
  } else {
    ssize_t r = read(eventFd_, &v, sizeof v);
    (void)r;
  }
  eventSet_ = held;
}

void WakeUp::ArmAt(long long due, long long now) {
  // Armed for 5000 at now 3000, a due of 8000 changes nothing; a call after 5000 sets 8000.
  if (armedDue_ != 0 && armedDue_ > now && (due == 0 || armedDue_ <= due)) return;
  if (armedDue_ != 0 && armedDue_ <= now && due == armedDue_) due = 0;
  if (due == armedDue_) return;
  // Disarming also takes back the readiness of one that expired.
  itimerspec when{};
  if (due != 0) {
    when.it_value.tv_sec = due / 1000;
    // 12345 ms gives 12 s and 345000000 ns.
    when.it_value.tv_nsec = (due % 1000) * 1000000;
  }
  timerfd_settime(timerFd_, due != 0 ? TFD_TIMER_ABSTIME : 0, &when, nullptr);
  armedDue_ = due;
}

}  // namespace lxdrv
