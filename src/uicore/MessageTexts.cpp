#include "uicore/MessageTexts.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace lumi {

namespace {

struct Entry {
  int id;
  const char* text;
};

// Kept sorted by id: lookups search it and MessageIds() hands it out in order.
constexpr Entry kTexts[] = {
    {3000, "200"},
    {3001, "200"},
    {3002, "445"},
    {3003, "245"},
    {3004, "Lumisend"},
    {3005, "Lumisend Message"},
    {3006, "Send Files"},
    {3007, "Replace File"},
    {3008, "Add ReadySend Files"},
    {3009, "Confirm Delete"},
    {3010, "Are you sure you want to delete the selected item(s)?"},
    {3011, "&Keep Lumisend on top of other applications"},
    {3012, "Do not &keep Lumisend on top"},
    {3013, "&View Received Items"},
    {3014, "Send &Files..."},
    {3015, "&ReadySend..."},
    {3016, "&Open"},
    {3017, "&Send"},
    {3018, "&Add"},
    {3019, "Lumisend is searching for someone to send to..."},
    {3020, "Lumisend is receiving a connection..."},
    {3021, "Lumisend is waiting for permission to transfer data..."},
    {3022, "Sending to: "},
    {3023, "Receiving from: "},
    {3024, "Transfer complete."},
    {3025, "byte"},
    {3026, "bytes"},
    {3027, "file size is unknown"},
    {3028, "modified on "},
    {3029, "modification date and time are unknown"},
    {3030, "Could not set timestamp on file:  "},
    {3032, "All Files (*.*) | *.* ||"},
    {3033, "Enter New Item Name"},
    {3034, "This file already exists: %s\n\nWould you like to replace it?"},
    {3035, "Cannot create %s."},
    {3036,
     "Closing while a connection is active is not recommended.\nDo you still want to close "
     "Lumisend?"},
    {3037, "Insufficient memory to complete operation."},
    {3038, "Lumisend cannot connect.\nMake sure other side is ready and try again."},
    {3039, "Transfer was terminated by other side."},
    {3040, "Transfer terminated."},
    {3041, "Lumisend transfer refused."},
    {3042, "Error while reading item being sent; Lumisend will skip over it."},
    {3043, "Transfer of last item failed."},
    {3044,
     "Cannot find Infrared entry in registry.\nPlease exit, re-install or run LinkSentry,\nthen "
     "run Lumisend again."},
    {3045, "Cannot start Monitor.\nPlease exit, run LinkSentry, then run Lumisend again."},
    {3046, "ReadySend List is full.\nDelete some items before you add more."},
    {3047, "Cannot initialize infrared adapter."},
    {3048, "Infrared COM port is in use elsewhere or unavailable."},
    {3049, "Please re-install Lumisend before continuing."},
    {3050, "Unable to create or access Ir_Inbox directory."},
    {3051, "Invalid directory path."},
    {3052, "Unrecognized operation."},
    {3053, "Cannot open or create session list file."},
    {3054, "File selection error, probably too many files."},
    {3055, "Unable to obtain a timer."},
    {3056, "Cannot launch IR Inbox viewer."},
    {3057, "Could not create item, transfer terminated."},
    {3058, "Received data is not in expected format."},
    {3059, "Lumisend is unable to write out data for this item.\nTransfer terminated."},
    {3060, "Received item is larger than expected."},
    {3061, "Unable to close the item just received.\nLumisend will continue."},
    {3062,
     "Lumisend cannot complete the requested operation.\nPlease restart IR or reboot and try "
     "again."},
    {3063, "Discovery failed\nMake sure other side is ready and try again."},
    {3064, "Invalid connection handle\nPlease reboot or restart IR and try again."},
    {3065, "Unable to send data."},
    {3066, "IrDA drivers not running. Please\nstart them and try again."},
    {3067, "Cannot open this item - it may be missing or in use by another application."},
    {3068, "Unable to open VxD loader."},
    {3069, "Error while dynamically loading %s."},
    {3070, "Unable to open %s.\nDevice does not support DeviceIOCTL."},
    {3071, "Unable to open %s.\nError code:  %lx"},
    {3072, "Error while dynamically unloading %s."},
    {3073, "LXDRV.VXD is not loaded."},
    {3075, "The infrared medium is in use by another connection.\n\nRetry?"},
    {36864, "\nView Received Items"},
    {36880, "\nReadySend"},
    {36896, "\nSend Files"},
};

constexpr size_t kCount = sizeof(kTexts) / sizeof(kTexts[0]);

constexpr std::array<int, kCount> MakeIds() {
  std::array<int, kCount> ids{};
  for (size_t i = 0; i < kCount; ++i) ids[i] = kTexts[i].id;
  return ids;
}

constexpr std::array<int, kCount> kIds = MakeIds();
static_assert(std::is_sorted(kIds.begin(), kIds.end()), "string table must stay sorted by id");

}  // namespace

const char* MessageText(int id) {
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                             [](const Entry& e, int v) { return e.id < v; });
  return it != std::end(kTexts) && it->id == id ? it->text : "";
}

std::string FormatMessageText(int id, ...) {
  const char* format = MessageText(id);
  va_list args;
  va_start(args, id);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

std::span<const int> MessageIds() {
  return kIds;
}

}  // namespace lumi
