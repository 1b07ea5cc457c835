#pragma once
// Messages other programs send to the main window, and the frames that carry
// them over the main window's local socket. Integers are little-endian.
//
// A frame is a 32-byte header -- u32 message, u32 flags (bit 0: the sender
// waits for the result), i64 wParam, i64 lParam, u32 payload length (at most
// 4096), u32 zero -- followed by the payload. A frame that waits is answered
// with its i64 result (8 bytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumi {

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_CANCEL_SEND = WM_USER + 5;
constexpr uint32_t WM_CANCEL_RECEIVE = WM_USER + 6;
constexpr uint32_t WM_QUEUE_FILE = WM_USER + 7;
constexpr uint32_t WM_REMOTE_ATTACH = WM_USER + 10;
constexpr uint32_t WM_REMOTE_DETACH = WM_USER + 11;
constexpr uint32_t WM_REMOTE_QUERY = WM_USER + 12;
constexpr uint32_t WM_REMOTE_GET_OPTIONS = WM_USER + 13;
constexpr uint32_t WM_REMOTE_SET_OPTIONS = WM_USER + 14;
constexpr uint32_t WM_REMOTE_GET_INBOX = WM_USER + 15;
constexpr uint32_t WM_REMOTE_SET_INBOX = WM_USER + 16;
constexpr uint32_t WM_REMOTE_SEND_FILE = WM_USER + 17;
constexpr uint32_t WM_REMOTE_CANCEL_SEND = WM_USER + 18;
constexpr uint32_t WM_REMOTE_CANCEL_RECEIVE = WM_USER + 19;
constexpr uint32_t WM_REMOTE_GET_CLIENT_STATUS = WM_USER + 20;
constexpr uint32_t WM_REMOTE_GET_SERVER_STATUS = WM_USER + 21;
constexpr uint32_t WM_REMOTE_CLOSE = WM_USER + 22;

// What the remote-control requests answer.
enum RemoteResult : int64_t {
  REMOTE_OK = 0,
  REMOTE_FAILED = 1,  // not attached, blocks cannot be opened, bad directory, no memory
  REMOTE_BUSY = 4,    // a session is open (or, for options and inbox, a receiving one)
};

// Command ids that arrive in WM_COMMAND's wParam from other programs.
constexpr int64_t ID_EXPLORE_PEER = 36944;

constexpr uint32_t kFrameWantsResult = 0x1;
constexpr size_t kFrameHeaderSize = 32;
constexpr size_t kFrameMaxPayload = 4096;
constexpr size_t kFrameResultSize = 8;

struct WindowFrame {
  uint32_t message = 0;
  uint32_t flags = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
  std::vector<uint8_t> payload;
  bool WantsResult() const { return flags & kFrameWantsResult; }
};

// Encodes a frame (header and payload); empty when the payload is too long.
std::vector<uint8_t> EncodeFrame(const WindowFrame& frame);
void EncodeResult(int64_t result, uint8_t out[kFrameResultSize]);
int64_t DecodeResult(const uint8_t in[kFrameResultSize]);

// Reassembles frames from a byte stream that arrives in arbitrary pieces.
class FrameReader {
 public:
  enum class Status { NeedMore, Frame, Malformed };
  // Appends received bytes.
  void Feed(std::span<const uint8_t> bytes);
  // Takes the next complete frame out of what was fed. Malformed is final:
  // the connection is to be closed and nothing of the frame acted on.
  Status Next(WindowFrame& out);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace lumi
