#pragma once
// Status records of remote mode: what the engines, the notification code and the
// remote-control handlers share while a controller drives Lumisend.
#include <array>
#include <cstdint>
#include <string>

namespace lumi {

enum class Side { Client, Server };  // sending side, receiving side

enum RemoteStateValue : uint32_t {
  RS_NONE = 0,
  RS_ERROR = 1,
  RS_INCOMING = 2,
  RS_CONNECTED = 3,
  RS_ITEM = 4,
  RS_DONE = 5,
};

// Status codes written into errorCode.
enum RemoteCode : uint32_t {
  RC_MEDIUM_BUSY = 1,
  RC_NO_PEER = 2,
  RC_TERMINATED_BY_PEER = 3,
  RC_TERMINATED = 4,
  RC_REFUSED = 5,
  RC_INBOX = 6,
  RC_CANNOT_OPEN = 7,
  RC_READ_ERROR = 8,
  RC_EXISTS = 9,
  RC_CANNOT_CREATE = 10,
  RC_PROTOCOL = 11,
  RC_MEMORY = 12,
  RC_CANNOT_COMPLETE = 13,
  RC_LAST_ITEM_FAILED = 14,
  RC_OTHER = 15,
};

// The 308-byte record, little-endian, read and written through accessors.
class StatusBlock {
 public:
  static constexpr size_t kSize = 308;
  static constexpr size_t kItemTextOffset = 0, kItemTextSize = 260;
  static constexpr size_t kPeerNameOffset = 260, kPeerNameSize = 32;
  static constexpr size_t kStateOffset = 292, kErrorCodeOffset = 296;
  static constexpr size_t kItemSizeOffset = 300, kItemBytesOffset = 304;

  void Clear() { bytes_.fill(0); }
  std::string itemText() const { return ReadText(kItemTextOffset, kItemTextSize); }
  std::string peerName() const { return ReadText(kPeerNameOffset, kPeerNameSize); }
  // Texts are cut so that their terminating zero always fits.
  void setItemText(const std::string& s) { WriteText(kItemTextOffset, kItemTextSize, s); }
  void setPeerName(const std::string& s) { WriteText(kPeerNameOffset, kPeerNameSize, s); }
  uint32_t state() const { return Read32(kStateOffset); }
  void setState(uint32_t v) { Write32(kStateOffset, v); }
  uint32_t errorCode() const { return Read32(kErrorCodeOffset); }
  void setErrorCode(uint32_t v) { Write32(kErrorCodeOffset, v); }
  uint32_t itemSize() const { return Read32(kItemSizeOffset); }
  void setItemSize(uint32_t v) { Write32(kItemSizeOffset, v); }
  uint32_t itemBytes() const { return Read32(kItemBytesOffset); }
  void setItemBytes(uint32_t v) { Write32(kItemBytesOffset, v); }

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

 private:
  std::string ReadText(size_t off, size_t size) const;
  void WriteText(size_t off, size_t size, const std::string& s);
  uint32_t Read32(size_t off) const;
  void Write32(size_t off, uint32_t v);
  std::array<uint8_t, kSize> bytes_{};
};

// Where published records go while a controller is attached: the shared views
// and the named events. The remote-control layer implements it; tests record.
class ISharedStatus {
 public:
  virtual ~ISharedStatus() = default;
  virtual void WriteView(Side side, const StatusBlock& block) = 0;
  virtual bool HasEvent(Side side) const = 0;
  virtual void SetEvent(Side side) = 0;
};

// The process-wide remote-mode values, owned by the application and passed to
// every layer that reports through them.
struct RemoteState {
  bool RemoteAttached = false;
  bool LastStepWasClient = false;
  StatusBlock ClientStatus;
  StatusBlock ServerStatus;
  bool ClientStatusPublished = false;
  bool ServerStatusPublished = false;
  ISharedStatus* shared = nullptr;  // set while attached

  StatusBlock& Record(Side s) { return s == Side::Client ? ClientStatus : ServerStatus; }
  bool& Published(Side s) {
    return s == Side::Client ? ClientStatusPublished : ServerStatusPublished;
  }
};

// Sets RS_ERROR with the code, publishes and sets the side's event; nothing
// while no controller is attached.
void ReportRemoteError(RemoteState& remote, Side side, uint32_t code);
// Marks the side published and copies its record into the shared view.
void PublishStatus(RemoteState& remote, Side side);
// RS_DONE: set the state, publish, then set the event if it is open.
void PublishDone(RemoteState& remote, Side side);

}  // namespace lumi
