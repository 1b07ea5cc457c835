/*
 * Holds the program's message texts in one constant table and finds them by id. Lookup is a binary
 * search, so the table has to be in ascending id order; a list of the ids is derived from it at
 * compile time, and the build stops if that list is out of order. Formatting looks up a text in
 * the same way and uses it as a printf format, while the id list is also handed out for callers
 * that walk through all texts.
 */
#include "uicore/MessageTexts.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace lumi {

namespace {

// One row of the table. The text is a string literal, so pointers to it stay valid for the whole
// run and must not be freed. Some texts hold printf conversions, which makes their number, type
// and order part of the contract with the callers: MSG_OPEN_FAILED takes a C string, then an
// unsigned long.
struct Entry {
  int id;
  const char* text;
};

// Kept sorted by id: lookups search it and MessageIds() hands it out in order.
constexpr Entry kTexts[] = {
    {MSG_WINDOW_X, "200"},
    {MSG_WINDOW_Y, "200"},
    {MSG_WINDOW_WIDTH, "445"},
    {MSG_WINDOW_HEIGHT, "245"},
    {MSG_APP_TITLE, "Lumisend"},
    {MSG_BOX_TITLE, "Lumisend Message"},
    {MSG_SEND_FILES_TITLE, "Send Files"},
    {MSG_REPLACE_FILE_TITLE, "Replace File"},
    {MSG_ADD_READYSEND_TITLE, "Add ReadySend Files"},
    {MSG_CONFIRM_DELETE_TITLE, "Confirm Delete"},
    {MSG_CONFIRM_DELETE, "Are you sure you want to delete the selected item(s)?"},
    {MSG_KEEP_ON_TOP, "&Keep Lumisend on top of other applications"},
    {MSG_NOT_ON_TOP, "Do not &keep Lumisend on top"},
    {MSG_VIEW_RECEIVED, "&View Received Items"},
    {MSG_SEND_FILES, "Send &Files..."},
    {MSG_READYSEND, "&ReadySend..."},
    {MSG_OPEN_CAPTION, "&Open"},
    {MSG_SEND_CAPTION, "&Send"},
    {MSG_ADD_CAPTION, "&Add"},
    {MSG_SEARCHING, "Lumisend is searching for someone to send to..."},
    {MSG_RECEIVING_CONNECTION, "Lumisend is receiving a connection..."},
    {MSG_WAITING_FOR_PERMISSION, "Lumisend is waiting for permission to transfer data..."},
    {MSG_SENDING_TO, "Sending to: "},
    {MSG_RECEIVING_FROM, "Receiving from: "},
    {MSG_TRANSFER_COMPLETE, "Transfer complete."},
    {MSG_BYTE, "byte"},
    {MSG_BYTES, "bytes"},
    {MSG_SIZE_UNKNOWN, "file size is unknown"},
    {MSG_MODIFIED_ON, "modified on "},
    {MSG_TIME_UNKNOWN, "modification date and time are unknown"},
    {MSG_CANNOT_SET_TIME, "Could not set timestamp on file:  "},
    {MSG_ALL_FILES_FILTER, "All Files (*.*) | *.* ||"},
    {MSG_NEW_NAME_TITLE, "Enter New Item Name"},
    {MSG_REPLACE_QUESTION, "This file already exists: %s\n\nWould you like to replace it?"},
    {MSG_CANNOT_CREATE, "Cannot create %s."},
    {MSG_CLOSE_WHILE_ACTIVE,
     "Closing while a connection is active is not recommended.\nDo you still want to close "
     "Lumisend?"},
    {MSG_NO_MEMORY, "Insufficient memory to complete operation."},
    {MSG_CANNOT_CONNECT, "Lumisend cannot connect.\nMake sure other side is ready and try again."},
    {MSG_TERMINATED_BY_PEER, "Transfer was terminated by other side."},
    {MSG_TERMINATED, "Transfer terminated."},
    {MSG_REFUSED, "Lumisend transfer refused."},
    {MSG_READ_ERROR, "Error while reading item being sent; Lumisend will skip over it."},
    {MSG_LAST_ITEM_FAILED, "Transfer of last item failed."},
    {MSG_NO_REGISTRY_ENTRY,
     "Cannot find Infrared entry in registry.\nPlease exit, re-install or run LinkSentry,\nthen "
     "run Lumisend again."},
    {MSG_CANNOT_START_MONITOR,
     "Cannot start Monitor.\nPlease exit, run LinkSentry, then run Lumisend again."},
    {MSG_READYSEND_FULL, "ReadySend List is full.\nDelete some items before you add more."},
    {MSG_CANNOT_INIT_ADAPTER, "Cannot initialize infrared adapter."},
    {MSG_PORT_IN_USE, "Infrared COM port is in use elsewhere or unavailable."},
    {MSG_REINSTALL, "Please re-install Lumisend before continuing."},
    {MSG_INBOX_UNUSABLE, "Unable to create or access Ir_Inbox directory."},
    {MSG_INVALID_PATH, "Invalid directory path."},
    {MSG_UNRECOGNIZED_OPERATION, "Unrecognized operation."},
    {MSG_SESSION_LIST_FAILED, "Cannot open or create session list file."},
    {MSG_FILE_SELECTION_ERROR, "File selection error, probably too many files."},
    {MSG_NO_TIMER, "Unable to obtain a timer."},
    {MSG_CANNOT_LAUNCH_VIEWER, "Cannot launch IR Inbox viewer."},
    {MSG_CANNOT_CREATE_ITEM, "Could not create item, transfer terminated."},
    {MSG_PROTOCOL_FAILURE, "Received data is not in expected format."},
    {MSG_CANNOT_WRITE_ITEM,
     "Lumisend is unable to write out data for this item.\nTransfer terminated."},
    {MSG_ITEM_TOO_LARGE, "Received item is larger than expected."},
    {MSG_CANNOT_CLOSE_ITEM, "Unable to close the item just received.\nLumisend will continue."},
    {MSG_CANNOT_COMPLETE,
     "Lumisend cannot complete the requested operation.\nPlease restart IR or reboot and try "
     "again."},
    {MSG_DISCOVERY_FAILED, "Discovery failed\nMake sure other side is ready and try again."},
    {MSG_BAD_HANDLE, "Invalid connection handle\nPlease reboot or restart IR and try again."},
    {MSG_CANNOT_SEND, "Unable to send data."},
    {MSG_DRIVERS_NOT_RUNNING, "IrDA drivers not running. Please\nstart them and try again."},
    {MSG_CANNOT_OPEN_ITEM,
     "Cannot open this item - it may be missing or in use by another application."},
    {MSG_NO_LOADER, "Unable to open VxD loader."},
    {MSG_LOAD_FAILED, "Error while dynamically loading %s."},
    {MSG_NO_CONTROL, "Unable to open %s.\nDevice does not support DeviceIOCTL."},
    {MSG_OPEN_FAILED, "Unable to open %s.\nError code:  %lx"},
    {MSG_UNLOAD_FAILED, "Error while dynamically unloading %s."},
    {MSG_DRIVER_NOT_LOADED, "LXDRV.VXD is not loaded."},
    {MSG_MEDIUM_BUSY, "The infrared medium is in use by another connection.\n\nRetry?"},
    {MSG_PEER_KEY_CHANGED,
     "This peer is not the one you know by that name: it shows another key.\nNothing was sent "
     "to it."},
    {MSG_NEW_PEER_CODE,
     "%s is new to you. Its code is %s.\nWhen it asks about your files, it shows the same code "
     "if it is who it says."},
    {MSG_TIP_VIEW_RECEIVED, "\nView Received Items"},
    {MSG_TIP_READYSEND, "\nReadySend"},
    {MSG_TIP_SEND_FILES, "\nSend Files"},
};

constexpr size_t kCount = sizeof(kTexts) / sizeof(kTexts[0]);

// Copies the ids out of the table in table order, so that index i means the same row in both.
// Being constexpr, it lets the order check below run during compilation.
constexpr std::array<int, kCount> MakeIds() {
  std::array<int, kCount> ids{};
  for (size_t i = 0; i < kCount; ++i) ids[i] = kTexts[i].id;
  return ids;
}

constexpr std::array<int, kCount> kIds = MakeIds();
// Equal neighbours count as sorted, so this check does not catch an id entered twice; the lookup
// would then find the first of the two.
static_assert(std::is_sorted(kIds.begin(), kIds.end()), "string table must stay sorted by id");

}  // namespace

// lower_bound stops at the first row whose id is not below the one asked for. For an unknown id
// that is the next higher row or the end of the table, hence both tests, with the end tested first
// because it must not be dereferenced. An unknown id gives an empty text, not a null pointer.
const char* MessageText(int id) {
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                             [](const Entry& e, int v) { return e.id < v; });
  return it != std::end(kTexts) && it->id == id ? it->text : "";
}

// Formats in two passes, one to measure and one to write, so no length limit applies.
// MSG_CANNOT_CREATE with "a.txt" measures 20 characters, is written into 21 and cut back to 20.
// The arguments are not checked against the text: they must match its conversions exactly, and a
// std::string has to be passed as c_str().
std::string FormatMessageText(int id, ...) {
  const char* format = MessageText(id);
  va_list args;
  va_start(args, id);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy of its own, taken before the
  // first call.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // Zero comes from an empty text, as for an unknown id, and a negative value from a formatting
  // error; both return an empty string.
  if (n > 0) {
    // vsnprintf also writes a terminating zero and needs room for it; the second resize takes it
    // off again so that size() counts the text alone.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(size_t(n));
  }
  // Each va_copy needs its own va_end, so this stands outside the if and runs on both paths.
  va_end(again);
  return out;
}

// The span views the static array without copying it, so it stays valid for the whole run. The ids
// come in ascending order.
std::span<const int> MessageIds() {
  return kIds;
}

}  // namespace lumi
