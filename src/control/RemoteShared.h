#pragma once
// What Lumisend and a controller (lumisend-remote, tests, other programs)
// agree on: the names of the shared objects, the layout of the control block
// and the option bits. Status records have the StatusBlock layout; the
// message numbers and the socket frames are in WindowMessages.h.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/WindowMessages.h"
#include "status/StatusRecords.h"

namespace lumi {

// Base names. The names in use add the user id and random bits to them,
// fresh at each start of Lumisend (ObjectNames.h).
inline constexpr const char* kControlObject = "/Lumisend Control";
inline constexpr const char* kClientStatusObject = "/Lumisend Client Status";
inline constexpr const char* kServerStatusObject = "/Lumisend Server Status";
inline constexpr const char* kClientEventObject = "/Lumisend Client Event";
inline constexpr const char* kServerEventObject = "/Lumisend Server Event";

// Option bits of ControlBlock::options.
enum RemoteOption : uint32_t {
  RO_ONTOP = 0x1,
  RO_PROMPT_RCV = 0x2,
  RO_PROMPT_REPLACE = 0x4,
};

// The controller's request block, read and written in place in a mapped view
// of at least kSize bytes.
class ControlBlock {
 public:
  static constexpr size_t kSize = 264;
  static constexpr size_t kPathOffset = 0, kPathSize = 260;
  static constexpr size_t kOptionsOffset = 260;

  explicit ControlBlock(uint8_t* view) : view_(view) {}

  // Up to the first zero, never past the 260 bytes, so an unterminated path
  // cannot make a reader leave the block.
  std::string path() const;
  // Cut to 259 bytes; the rest of the field is zeroed.
  void setPath(const std::string& path);
  uint32_t options() const;
  void setOptions(uint32_t options);

 private:
  uint8_t* view_;
};

}  // namespace lumi
