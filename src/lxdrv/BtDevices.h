#pragma once
// What the Bluetooth daemon knows of remote devices, as its object manager
// lists them, the choice of the device to beam to, and the profile we
// register with it.
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lxdrv {

struct BtDevice {
  std::string path;  // the daemon's object for it
  std::string address;
  std::string alias;
  std::string adapter;         // the daemon's object for the adapter that knows it
  std::string adapterAddress;  // that adapter's address, empty when not known
  bool paired = false;
  bool connected = false;
  bool objectPush = false;  // its UUIDs include Object Push
};

extern const char* const kObjectPushUuid;
// The name our service record and registration carry.
extern const char* const kProfileName;

// The devices in a reply to GetManagedObjects, ordered by object path.
std::vector<BtDevice> ParseManagedObjects(DBusMessage* reply);

// The first of the Bluetooth entries in peers that the daemon knows; with no
// Bluetooth entry, the first paired Object Push device, connected ones first.
// nullptr when there is none.
const BtDevice* PickDevice(const std::vector<BtDevice>& known,
                           const std::vector<std::string>& peers);

// A ProfileManager1.RegisterProfile call for the Object Push server at path,
// on the RFCOMM channel, with authentication or not.
DBusMessage* RegisterProfileCall(const std::string& path, uint16_t channel, bool requireAuth);
// The service record it gives: Object Push on that RFCOMM channel alone.
// Left to itself the daemon would add an L2CAP PSM as well, and a peer that
// takes it hands us a packet socket, which this transport does not carry.
std::string ObjectPushRecord(uint16_t channel);

// The address in an object path such as /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF,
// or the path itself when it has none.
std::string AddressFromPath(const std::string& path);

}  // namespace lxdrv
