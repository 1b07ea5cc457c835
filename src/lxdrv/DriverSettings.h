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

  // Registered transport names, lower case, in the order the sending side
  // tries them.
  std::vector<std::string> transports{"local"};
  std::string nickname;  // at most kMaxNickname bytes
  uint32_t linkSpeed = 4000000;
  uint32_t dataSize = 2048;
  std::string room;                       // local medium
  std::string listen = "127.0.0.1:6500";  // TCP receiving side
  // Sending side, tried in order; each transport takes the entries of its
  // own form (address:port for TCP, AA:BB:CC:DD:EE:FF for Bluetooth).
  std::vector<std::string> peers;
  uint16_t btChannel = 9;     // Bluetooth: RFCOMM channel of the receiving side
  bool btRequireAuth = true;  // Bluetooth: only paired devices may push
  bool announce = true;       // TCP receiving side: announced on the network (not on loopback)
  std::string peer;           // the one peer to connect to (its name as listed); empty: any
  // A receiving link whose peer keeps us waiting this long is ended (0: never).
  uint32_t idleTimeoutMs = 30000;
  bool valid = true;    // false: a value could not be used
  std::string problem;  // which value, and why, when not valid
  std::string path;     // the settings file read (empty: the default one)
};

// Reads the file (empty path: the program's default settings file) and the
// environment.
DriverSettings ReadDriverSettings(const std::string& settingsPath);

// True for a Bluetooth device address as the settings give it:
// six pairs of hex digits separated by colons.
bool IsBluetoothAddress(const std::string& text);

// Splits a comma-separated list, trimming blanks and leaving out empty items.
std::vector<std::string> SplitList(const std::string& text);

// The setting Peer as it is now (the program changes it while the device is
// open).
std::string ReadChosenPeer(const DriverSettings& settings);

// Cuts a name to at most max bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t max);

}  // namespace lxdrv
