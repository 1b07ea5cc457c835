#include "app/LinkWake.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>

#include <QEvent>

#include "link/IrRequestBlock.h"

namespace lumi {

namespace {

bool SeveralProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

LinkWake::LinkWake(IrDevice* device, QObject* parent)
    : QObject(parent), device_(device), spinnable_(SeveralProcessors()) {}

LinkWake::~LinkWake() = default;

int LinkWake::WakeFd() {
  return device_ ? device_->WakeFd() : -1;
}

bool LinkWake::SendPending() {
  return device_ && device_->SendPending();
}

bool LinkWake::Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  // Only bytes waiting count: a descriptor in error would keep reporting it,
  // and the next pair would then be due at once for ever.
  return r > 0 && (p.revents & POLLIN) != 0;
}

bool LinkWake::Spin(int fd, std::chrono::microseconds window) {
  if (!spinnable_ || fd < 0) return false;
  const auto end = std::chrono::steady_clock::now() + window;
  do {
    if (Readable(fd)) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void LinkWake::Watch(int fd) {
  if (!notifier_ || notifier_->socket() != fd) {
    // The old one may be the notifier whose event is being handled now.
    if (notifier_) {
      notifier_->setEnabled(false);
      notifier_.release()->deleteLater();
    }
    notifier_ = std::make_unique<Notifier>(fd, *this);
  }
  // Toggling a notifier wakes the event loop, so an enabled one is left alone.
  if (!notifier_->isEnabled()) notifier_->setEnabled(true);
}

void LinkWake::Unwatch() {
  if (notifier_ && notifier_->isEnabled()) notifier_->setEnabled(false);
}

bool LinkWake::Notifier::event(QEvent* e) {
  if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose)
    return QSocketNotifier::event(e);
  owner_.Activated();
  return true;
}

void LinkWake::Activated() {
  // A modal box inside a step runs its own event loop: the descriptor stays
  // readable until the step returns, so the notifier rests till then.
  if (!loop_ || !loop_->OnWake()) Unwatch();
}

}  // namespace lumi
