/*
 * Converts window frames and results to bytes and back. Values are built with explicit shifts, so
 * the bytes do not depend on the host's byte order. FrameReader collects received bytes in
 * buffer_, with start_ marking the first unread one; a caller feeds it, then calls Next until that
 * stops returning Frame. A bad header sets broken_, after which Feed ignores input and Next keeps
 * answering Malformed.
 */
#include "control/WindowMessages.h"

#include <cstring>

namespace lumi {

namespace {

// Lowest byte first: 0x0407 becomes 07 04 00 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const WindowFrame& frame) {
  if (frame.payload.size() > kFrameMaxPayload) return {};
  std::vector<uint8_t> out(kFrameHeaderSize + frame.payload.size());
  Put32(&out[0], frame.message);
  Put32(&out[4], frame.flags);
  Put64(&out[8], uint64_t(frame.wParam));
  Put64(&out[16], uint64_t(frame.lParam));
  Put32(&out[24], uint32_t(frame.payload.size()));
  Put32(&out[28], 0);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!frame.payload.empty())
    std::memcpy(out.data() + kFrameHeaderSize, frame.payload.data(), frame.payload.size());
  return out;
}

void EncodeResult(int64_t result, uint8_t out[kFrameResultSize]) {
  Put64(out, uint64_t(result));
}

int64_t DecodeResult(const uint8_t in[kFrameResultSize]) {
  return int64_t(Get64(in));
}

void FrameReader::Feed(std::span<const uint8_t> bytes) {
  if (broken_) return;
  // Drop what earlier frames used before growing, so a long-lived connection
  // never accumulates consumed bytes.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 64 * 1024) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameReader::Status FrameReader::Next(WindowFrame& out) {
  if (broken_) return Status::Malformed;
  size_t avail = buffer_.size() - start_;
  if (avail < kFrameHeaderSize) return Status::NeedMore;
  const uint8_t* h = buffer_.data() + start_;
  uint32_t flags = Get32(h + 4);
  uint32_t length = Get32(h + 24);
  uint32_t zero = Get32(h + 28);
  // Checked as soon as the header is in, so an oversized length is refused before its payload is
  // awaited. Unknown flag bits are refused too.
  if (length > kFrameMaxPayload || zero != 0 || (flags & ~kFrameWantsResult) != 0) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return Status::Malformed;
  }
  // Nothing has been consumed or written to out yet, so the call after the next Feed simply reads
  // the header again.
  if (avail < kFrameHeaderSize + length) return Status::NeedMore;
  out.message = Get32(h);
  out.flags = flags;
  out.wParam = int64_t(Get64(h + 8));
  out.lParam = int64_t(Get64(h + 16));
  out.payload.assign(h + kFrameHeaderSize, h + kFrameHeaderSize + length);
  // With 40 bytes buffered and a 5-byte payload, this frame takes 37; the next call finds 3 and
  // returns NeedMore.
  start_ += kFrameHeaderSize + length;
  return Status::Frame;
}

}  // namespace lumi
