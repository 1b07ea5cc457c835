#pragma once
// The sending side's own way to a device's Object Push service: ask the
// device's SDP server for the RFCOMM channel of its Object Push record, then
// connect an RFCOMM socket of ours to that channel. Nothing of this goes
// through the Bluetooth daemon, so it works whether or not this program
// could register Object Push there (another program may serve it), and the
// link is always RFCOMM, which carries OBEX as a plain byte stream.
//
// Every step is non-blocking: Step() does what its socket allows and returns;
// Fd() and Events() say what to wait for in between.
#include <functional>
#include <string>
#include <vector>

namespace lxdrv {

class BtDial {
 public:
  enum class State { Searching, Asking, Connecting, Connected, Failed };
  // Closes a descriptor that may be in the wake-up set (and sets it to -1).
  using Closer = std::function<void(int&)>;

  // From the adapter with address local (empty: any) to the device at
  // remote. standinDir, when not empty, replaces the radio for tests on
  // machines without Bluetooth: the device's channel is the stream socket
  // standinDir/AA_BB_CC_DD_EE_FF, reached without a service search.
  BtDial(const std::string& local, const std::string& remote, const std::string& standinDir,
         Closer closer);
  ~BtDial();
  BtDial(const BtDial&) = delete;
  BtDial& operator=(const BtDial&) = delete;

  State state() const { return state_; }
  int Fd() const { return fd_; }
  // EPOLLOUT while a connect is under way, EPOLLIN while an answer is due.
  unsigned Events() const;
  void Step();
  // Connected: the RFCOMM socket (non-blocking, close on exec), given up.
  int TakeSocket();
  // Failed: why, in a few words.
  const std::string& Why() const { return why_; }
  const std::string& Remote() const { return remote_; }

 private:
  void StartSearch();
  void Ask();
  void TakeAnswer();
  void StartConnect(int channel);
  // The connect under way ended: 1 made, 0 not yet, -1 failed.
  int Connected();
  void Fail(const std::string& why);
  bool TimedOut();

  std::string local_;
  std::string remote_;
  Closer closer_;
  State state_ = State::Searching;
  int fd_ = -1;
  uint16_t transaction_ = 0;
  std::vector<uint8_t> lists_;
  std::vector<uint8_t> continuation_;
  long long deadline_ = 0;
  std::string why_;
};

// "AA:BB:CC:DD:EE:FF" as the six bytes of a Bluetooth socket address (least
// significant first); false when it is not such an address.
bool ToBdaddr(const std::string& text, uint8_t out[6]);

}  // namespace lxdrv
