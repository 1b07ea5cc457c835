#pragma once
// A relay on loopback between a sending program and a receiving one that
// lets a set number of the sender's bytes through and then holds the rest
// back: a transfer stops in the middle of an object for as long as the test
// wants, however fast both programs are, and the test does its harm there
// (kills a side, changes the file being sent). Each connection made to
// Port() is relayed to the target's port, one at a time; the receiver's
// answers always pass. When either side's connection ends, the relay ends
// the other one, dropping what it held, as a killed program's socket would.
#include <atomic>
#include <mutex>
#include <thread>

namespace lumi::faults {

class Gate {
 public:
  static constexpr long long kOpen = -1;

  explicit Gate(int targetPort);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  int Port() const { return port_; }
  // From now on, `bytes` more of the sender's bytes pass, or all with kOpen.
  void Allow(long long bytes);
  // Where the next connection is relayed to.
  void SetTarget(int port);
  // The sender has sent more than was let through: the transfer waits here.
  bool Holding() const { return holding_; }

 private:
  void Wake();
  void Run();
  void Relay(int sender);

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // tells the relay that a setting changed or it is to end
  std::atomic<int> target_;
  std::atomic<long long> allowed_{kOpen};
  std::atomic<bool> holding_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumi::faults
