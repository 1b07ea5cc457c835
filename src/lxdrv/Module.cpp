// The module's entry-point table: the only symbol the loader looks for.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "lxdrv/Device.h"
#include "lxdrv/abi/lxdrv_abi.h"

// The handle callers hold is this wrapper with the Device inside it by value, so deleting the
// handle also runs the Device's destructor.
struct lxdrv_device {
  lxdrv::Device device;
};

namespace {

int ModuleStart() {
  return 0;
}
int ModuleStop() {
  return 0;
}

// Writes *error only when it returns null, so a caller looks at it only then. The dummy lets a
// caller pass no error pointer at all.
lxdrv_device* OpenDevice(const char* name, const char* settingsPath, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  if (!name || std::strcmp(name, LXDRV_DEVICE_NAME) != 0) {
    *error = LXDRV_ERR_NO_DEVICE;
    return nullptr;
  }
  auto* dev = new (std::nothrow)
      lxdrv_device{lxdrv::Device(lxdrv::ReadDriverSettings(settingsPath ? settingsPath : ""))};
  // A failed allocation and a device that is not Ok end the same way, as delete does nothing on
  // null.
  if (!dev || !dev->device.Ok()) {
    delete dev;
    *error = LXDRV_ERR_NO_MEMORY;
    return nullptr;
  }
  return dev;
}

int DeviceRequest(lxdrv_device* dev, uint32_t code, uint8_t* block, uint32_t size) {
  return dev ? dev->device.Request(code, block, size) : 0;
}

int DeviceWakeFd(lxdrv_device* dev) {
  return dev ? dev->device.WakeFd() : -1;
}

int DeviceSendPending(lxdrv_device* dev) {
  return dev && dev->device.SendPending() ? 1 : 0;
}

void CloseDevice(lxdrv_device* dev) {
  delete dev;
}

// Whole lines of text into buf, at most size bytes; the length of the whole.
uint32_t WholeLines(const std::string& text, char* buf, uint32_t size) {
  // Whole lines only: a reader given a short buffer never sees half a peer.
  size_t fits = 0;
  // Counts on every line ending in a newline, the last one too, since it moves on by the position
  // after it. With "ab\ncd\n" and size 4, the first line ends at 3 and fits, the second at 6 does
  // not: 3 bytes are copied and 6 returned, which tells the caller the size to ask with.
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line) + 1;
    if (end > size) break;
    fits = end;
    line = end;
  }
  if (buf && fits) std::memcpy(buf, text.data(), fits);
  return uint32_t(text.size());
}

// Unlike WholeLines this may cut the text anywhere. No terminating zero is written, so the reader
// goes by the smaller of size and the returned length.
uint32_t DeviceProblem(lxdrv_device* dev, char* buf, uint32_t size) {
  if (!dev) return 0;
  const std::string& text = dev->device.Problem();
  if (buf) std::memcpy(buf, text.data(), std::min<size_t>(size, text.size()));
  return uint32_t(text.size());
}

uint32_t DevicePeers(lxdrv_device* dev, char* buf, uint32_t size) {
  return dev ? WholeLines(dev->device.PeerList(), buf, size) : 0;
}

uint32_t DeviceQuery(lxdrv_device* dev, const char* what, char* buf, uint32_t size) {
  return dev && what ? WholeLines(dev->device.Query(what), buf, size) : 0;
}

// 0 means success here, and a null argument counts as failure.
int DeviceTrust(lxdrv_device* dev, const char* what) {
  return dev && what && dev->device.Trust(what) ? 0 : 1;
}

// Filled by position: the order must stay that of lxdrv_entry's fields, where DevicePeers comes
// before DeviceProblem.
const lxdrv_entry kTable = {
    LXDRV_ABI_VERSION, LXDRV_BLOCK_SIZE, ModuleStart,       ModuleStop,  OpenDevice,
    DeviceRequest,     DeviceWakeFd,     DeviceSendPending, CloseDevice, DevicePeers,
    DeviceProblem,     DeviceQuery,      DeviceTrust,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const lxdrv_entry* lxdrv_entry_table() {
  return &kTable;
}
