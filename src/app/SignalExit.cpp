#include "app/SignalExit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace lumi {

namespace {

// The pipe lives as long as the process: a handler may still run after the
// object is gone, and it must never write to a reused descriptor.
int g_pipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGINT};

void OnSignal(int sig) {
  const int saved = errno;
  const char byte = char(sig);
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

SignalExit::SignalExit() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;  // without the pipe a signal keeps its default: the process ends
  }
  for (int sig : kSignals) SetHandler(sig, OnSignal, SA_RESTART | SA_RESETHAND);
}

SignalExit::~SignalExit() {
  notifier_.reset();
  for (int sig : kSignals) SetHandler(sig, SIG_DFL, 0);
}

void SignalExit::Watch(std::function<void()> onSignal) {
  onSignal_ = std::move(onSignal);
  if (g_pipe[0] < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalExit::OnReadable);
}

void SignalExit::OnReadable() {
  char bytes[16];
  bool received = false;
  while (read(g_pipe[0], bytes, sizeof bytes) > 0) received = true;
  if (received && onSignal_) onSignal_();
}

}  // namespace lumi
