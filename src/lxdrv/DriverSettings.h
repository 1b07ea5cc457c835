#pragma once
// What the driver reads from section "lxdrv" of the settings file; each key
// can be overridden by the environment variable LXDRV_<KEY IN UPPER CASE>.
#include <cstdint>
#include <string>
#include <vector>

namespace lxdrv {

struct DriverSettings {
  static constexpr uint16_t kDefaultPort = 6500;
  static constexpr size_t kMaxNickname = 22;

  std::string transport = "local";  // a transport's registered name, lower case
  std::string nickname;             // at most kMaxNickname bytes
  uint32_t linkSpeed = 4000000;
  uint32_t dataSize = 2048;
  std::string room;                       // local medium
  std::string listen = "127.0.0.1:6500";  // TCP receiving side
  std::vector<std::string> peers;         // TCP sending side, tried in order
  bool announce = true;  // TCP receiving side: announced on the network (not on loopback)
  std::string peer;      // the one peer to connect to (its name as listed); empty: any
  // A receiving link whose peer keeps us waiting this long is ended (0: never).
  uint32_t idleTimeoutMs = 30000;
  bool valid = true;  // false: a value could not be used
};

// Reads the file (empty path: the program's default settings file) and the
// environment.
DriverSettings ReadDriverSettings(const std::string& settingsPath);

// Cuts a name to at most max bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t max);

}  // namespace lxdrv
