#pragma once
// Loading the link driver module and opening its device. The loaded device is
// the IrDevice both engines make their requests on.
#include <cstdint>
#include <string>
#include <vector>

#include "link/IrRequestBlock.h"
#include "uicore/UserDisplay.h"

struct lxdrv_entry;
struct lxdrv_device;

namespace lumi {

// Result words of loading and unloading (0 = success).
enum LoaderResult : uint16_t {
  LDR_OK = 0,
  LDR_NO_MEMORY = 1,
  LDR_NOT_FOUND = 3,       // the driver file does not exist
  LDR_READ_ERROR = 4,      // it exists but cannot be loaded
  LDR_ALREADY_LOADED = 5,  // this process holds it already
  LDR_NOT_VALID = 6,       // no entry points, or another ABI version
  LDR_REFUSES = 7,         // its own start-up (or shut-down) failed
  LDR_DEVICE_NOT_FOUND = 8,
};

// A peer the driver knows, as it lists them between requests.
struct DriverPeer {
  std::string name;       // what the setting Peer names it by
  std::string transport;  // "local", "tcp", "bluetooth"
  std::string address;
  std::string source;   // "discovered", "peers", "paired"
  bool chosen = false;  // the one the setting Peer names
  // A network peer: its key's fingerprint, "known", "new" or "changed", and
  // the code of a first contact (lxdrv_abi.h).
  std::string fingerprint = {};
  std::string trust = {};
  std::string code = {};
};

// The module's peer list text, one peer a line; lines that are not five or
// eight tab-separated fields are left out.
std::vector<DriverPeer> ParsePeerList(const std::string& text);

// Whether the peer is the receiving side of that process on the local medium,
// whose address names its receiver in the room: "rx-PID-SERIAL.sock".
bool IsLocalReceiverOf(const DriverPeer& peer, long pid);

struct LinkDriverOptions {
  // Where to look for "lxdrv.so"; empty: the executable's directory, then
  // <that>/../lib/lumisend, then the installed library directory.
  std::string libraryDir;
  // The settings file the driver reads; empty: the driver's default.
  std::string settingsPath;
};

class LinkDriver : public IrDevice {
 public:
  static constexpr const char* kFileName = "lxdrv.so";

  explicit LinkDriver(IUserDisplay& display, LinkDriverOptions options = {});
  ~LinkDriver() override;
  LinkDriver(const LinkDriver&) = delete;
  LinkDriver& operator=(const LinkDriver&) = delete;

  // 1 when the device is open, else 0 after showing why.
  int LoadLinkDriver();
  // Closes the device and unloads the module; failures are shown.
  void UnloadLinkDriver();

  bool Request(uint32_t code, IrRequestBlock& block) override;
  int WakeFd() override;
  bool SendPending() override;
  std::string Problem() override;
  std::string Query(const std::string& what) override;
  bool Trust(const std::string& what) override;

  bool IsOpen() const { return device_ != nullptr; }
  // What the open device knows now; empty when no device is open.
  std::vector<DriverPeer> Peers();
  uint16_t LastResult() const { return result_; }
  // The file the loader chose, and the name its messages show.
  const std::string& DriverPath() const { return path_; }

  // The files looked for, in order; LUMISEND_DRIVER, when set, is the only one.
  static std::vector<std::string> Candidates(const std::string& libraryDir);

 private:
  uint16_t LoadModule();
  void ShowLoaderBoxes(int firstMessage, const std::string& name, uint16_t result, bool unloading);
  void ShowBox(int messageId, const std::string& text);

  IUserDisplay& display_;
  LinkDriverOptions options_;
  std::string path_;
  void* module_ = nullptr;
  const lxdrv_entry* entry_ = nullptr;
  lxdrv_device* device_ = nullptr;
  uint16_t result_ = 0;
};

// Second box of a failed load or unload, by result word.
std::string LoaderResultText(uint16_t result, bool unloading);

}  // namespace lumi
