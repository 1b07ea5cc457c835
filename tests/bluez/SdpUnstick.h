// Keeps the rig's bluetoothd from sitting in its SDP server's accept().
//
// bluetoothd 5.66 takes an incoming service search with a blocking accept()
// once its listening socket is readable. When that search goes away before
// it is taken (in this rig, both controllers are on one daemon, whose own
// searches from hci0 to hci1 end when their idle link drops), accept()
// waits for the next search, and the daemon serves nothing meanwhile: no
// connection is handed to any profile, no D-Bus call is answered. A phone
// beside a desktop makes a search before each connection, which frees it;
// the tests' own raw peers and named-channel pushes do not always.
//
// While one of these lives, a thread looks at bluetoothd's current system
// call; found in accept() twice in a row, the daemon is given one search of
// hci1 from hci0, which accept() takes and the daemon then serves.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace lumi::interop {

class SdpUnstick {
 public:
  explicit SdpUnstick(std::string searchAddress);
  ~SdpUnstick();
  SdpUnstick(const SdpUnstick&) = delete;
  SdpUnstick& operator=(const SdpUnstick&) = delete;

  // How many searches it made so far.
  int Searches() const { return searches_; }

 private:
  void Run();

  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> searches_{0};
  std::thread thread_;
};

// "bluetoothd waits in WCHAN (system call N ...)", for a failure's message.
std::string BluetoothdWaits();

}  // namespace lumi::interop
