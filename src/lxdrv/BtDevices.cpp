/*
 * Translates between the Bluetooth daemon's D-Bus messages and plain device records. A
 * GetManagedObjects reply is walked into a list sorted by path, and a second pass gives the
 * devices their adapter's address. Picking a device from that list follows the peer addresses or,
 * when there are none, looks for a paired device with Object Push. For receiving, the service
 * record is built as XML and packed with the other options into a RegisterProfile message, which
 * the caller sends. No state is kept between calls.
 */
#include "lxdrv/BtDevices.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "lxdrv/BtBus.h"
#include "lxdrv/DriverSettings.h"

namespace lxdrv {

// Used both to recognise devices and to register our profile; the service record gives the same
// class in its short form, 0x1105.
const char* const kObjectPushUuid = "00001105-0000-1000-8000-00805f9b34fb";
const char* const kProfileName = "Lumisend Object Push";

namespace {

constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";

// The properties of one interface: a{sv}.
void ReadDeviceProps(DBusMessageIter* props, BtDevice& d) {
  DBusMessageIter entry;
  dbus_message_iter_recurse(props, &entry);
  while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter kv;
    dbus_message_iter_recurse(&entry, &kv);
    if (dbus_message_iter_get_arg_type(&kv) == DBUS_TYPE_STRING) {
      const char* key = nullptr;
      dbus_message_iter_get_basic(&kv, &key);
      // Steps from the key to its variant, where the readers below expect the iterator to stand.
      dbus_message_iter_next(&kv);
      std::string k = key ? key : "";
      if (k == "Address") {
        VariantString(&kv, d.address);
      } else if (k == "Alias") {
        VariantString(&kv, d.alias);
      } else if (k == "Adapter") {
        VariantString(&kv, d.adapter);
      } else if (k == "Paired") {
        VariantBool(&kv, d.paired);
      } else if (k == "Connected") {
        VariantBool(&kv, d.connected);
      } else if (k == "UUIDs") {
        std::vector<std::string> uuids;
        if (VariantStrings(&kv, uuids)) {
          // UUIDs are hexadecimal text, so upper and lower case must compare equal.
          d.objectPush = std::any_of(uuids.begin(), uuids.end(), [](const std::string& u) {
            return strcasecmp(u.c_str(), kObjectPushUuid) == 0;
          });
        }
      }
    }
    // Stands outside the key check, so that an entry with an unexpected key is skipped instead of
    // being read again forever.
    dbus_message_iter_next(&entry);
  }
}

}  // namespace

std::vector<BtDevice> ParseManagedObjects(DBusMessage* reply) {
  std::vector<BtDevice> devices;
  std::map<std::string, std::string> adapters;  // object path -> address
  DBusMessageIter top;
  // A missing reply, an error or an empty body gives an empty list, just as a daemon without
  // devices does.
  if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_iter_init(reply, &top) ||
      dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
    return devices;
  DBusMessageIter objects;
  dbus_message_iter_recurse(&top, &objects);
  // a{oa{sa{sv}}}: every step checks its type, as the reply comes from
  // another program.
  while (dbus_message_iter_get_arg_type(&objects) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter obj;
    dbus_message_iter_recurse(&objects, &obj);
    if (dbus_message_iter_get_arg_type(&obj) == DBUS_TYPE_OBJECT_PATH) {
      const char* path = nullptr;
      dbus_message_iter_get_basic(&obj, &path);
      dbus_message_iter_next(&obj);
      if (dbus_message_iter_get_arg_type(&obj) == DBUS_TYPE_ARRAY) {
        DBusMessageIter ifaces;
        dbus_message_iter_recurse(&obj, &ifaces);
        while (dbus_message_iter_get_arg_type(&ifaces) == DBUS_TYPE_DICT_ENTRY) {
          DBusMessageIter iface;
          dbus_message_iter_recurse(&ifaces, &iface);
          const char* name = nullptr;
          if (dbus_message_iter_get_arg_type(&iface) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&iface, &name);
          dbus_message_iter_next(&iface);
          if (name && std::strcmp(name, kDeviceIface) == 0 &&
              dbus_message_iter_get_arg_type(&iface) == DBUS_TYPE_ARRAY) {
            BtDevice d;
            d.path = path ? path : "";
            ReadDeviceProps(&iface, d);
            // Without an address a device could be neither matched against the peers nor dialled.
            if (!d.address.empty()) devices.push_back(d);
          } else if (name && std::strcmp(name, kAdapterIface) == 0 &&
                     dbus_message_iter_get_arg_type(&iface) == DBUS_TYPE_ARRAY) {
            BtDevice a;  // the same Address key, read the same way
            ReadDeviceProps(&iface, a);
            // Keyed by object path because a device's Adapter property holds that path, not the
            // address.
            if (path && IsBluetoothAddress(a.address)) adapters[path] = a.address;
          }
          dbus_message_iter_next(&ifaces);
        }
      }
    }
    dbus_message_iter_next(&objects);
  }
  // Done only after the whole reply is read, since an adapter may come after its devices.
  for (BtDevice& d : devices) {
    auto it = adapters.find(d.adapter);
    if (it != adapters.end()) d.adapterAddress = it->second;
  }
  // Makes the order independent of the reply's, so that picking the first match gives the same
  // device for the same set.
  std::sort(devices.begin(), devices.end(),
            [](const BtDevice& a, const BtDevice& b) { return a.path < b.path; });
  return devices;
}

// The result points into known and is valid only until that vector changes. The order of peers
// outranks the order of known.
const BtDevice* PickDevice(const std::vector<BtDevice>& known,
                           const std::vector<std::string>& peers) {
  bool listed = false;
  for (const std::string& p : peers) {
    if (!IsBluetoothAddress(p)) continue;
    listed = true;
    // A listed device is taken even when it is unpaired or shows no Object Push; only the fallback
    // below asks for those.
    for (const BtDevice& d : known)
      if (strcasecmp(d.address.c_str(), p.c_str()) == 0) return &d;
  }
  // One Bluetooth address among the peers rules out the fallback, so an unlisted device is never
  // picked in place of a listed one.
  if (listed) return nullptr;
  // Connected devices win over the order of known: with A idle and B connected, both paired with
  // Object Push, the first pass returns B.
  for (bool connected : {true, false}) {
    for (const BtDevice& d : known)
      if (d.paired && d.objectPush && d.connected == connected) return &d;
  }
  return nullptr;
}

// Returns a message the caller owns, or nullptr when none could be created. The arguments go in
// the order object path, UUID, options.
DBusMessage* RegisterProfileCall(const std::string& path, uint16_t channel, bool requireAuth) {
  DBusMessage* m = dbus_message_new_method_call("org.bluez", "/org/bluez",
                                                "org.bluez.ProfileManager1", "RegisterProfile");
  if (!m) return nullptr;
  DBusMessageIter it;
  DBusMessageIter dict;
  dbus_message_iter_init_append(m, &it);
  const char* p = path.c_str();
  const char* uuid = kObjectPushUuid;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &p);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &uuid);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  const char* name = kProfileName;
  const char* role = "server";
  const std::string record = ObjectPushRecord(channel);
  const char* rec = record.c_str();
  // libdbus reads basic values through a pointer at their D-Bus width, and a boolean is 32 bits
  // there, so a C++ bool cannot be passed directly.
  dbus_uint16_t ch = channel;
  dbus_bool_t auth = requireAuth;
  AppendEntry(&dict, "Name", DBUS_TYPE_STRING, &name);
  AppendEntry(&dict, "Role", DBUS_TYPE_STRING, &role);
  AppendEntry(&dict, "Channel", DBUS_TYPE_UINT16, &ch);
  AppendEntry(&dict, "RequireAuthentication", DBUS_TYPE_BOOLEAN, &auth);
  AppendEntry(&dict, "ServiceRecord", DBUS_TYPE_STRING, &rec);
  dbus_message_iter_close_container(&it, &dict);
  return m;
}

std::string ObjectPushRecord(uint16_t channel) {
  char ch[8];
  // The record holds the channel as a uint8, hence the mask: 12 becomes "0x0c", always four
  // characters.
  std::snprintf(ch, sizeof ch, "0x%02x", unsigned(channel & 0xff));
  // Service class Object Push; L2CAP, RFCOMM on the channel, OBEX; the
  // public browse group; profile Object Push 1.0; our name; any format.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><record>"
             "<attribute id=\"0x0001\"><sequence><uuid value=\"0x1105\" /></sequence>"
             "</attribute>"
             "<attribute id=\"0x0004\"><sequence>"
             "<sequence><uuid value=\"0x0100\" /></sequence>"
             "<sequence><uuid value=\"0x0003\" /><uint8 value=\"") +
         ch +
         "\" /></sequence>"
         "<sequence><uuid value=\"0x0008\" /></sequence>"
         "</sequence></attribute>"
         "<attribute id=\"0x0005\"><sequence><uuid value=\"0x1002\" /></sequence>"
         "</attribute>"
         "<attribute id=\"0x0009\"><sequence><sequence><uuid value=\"0x1105\" />"
         "<uint16 value=\"0x0100\" /></sequence></sequence></attribute>"
         "<attribute id=\"0x0100\"><text value=\"" +
         kProfileName +
         "\" /></attribute>"
         "<attribute id=\"0x0303\"><sequence><uint8 value=\"0xff\" /></sequence>"
         "</attribute></record>";
}

std::string AddressFromPath(const std::string& path) {
  size_t at = path.rfind("/dev_");
  if (at == std::string::npos) return path;
  // Skips the five characters of "/dev_": "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" gives
  // "AA:BB:CC:DD:EE:FF". Anything that does not form an address comes back as the unchanged path,
  // so the caller still has something to show.
  std::string a = path.substr(at + 5);
  std::replace(a.begin(), a.end(), '_', ':');
  return IsBluetoothAddress(a) ? a : path;
}

}  // namespace lxdrv
