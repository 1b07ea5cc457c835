/*
 * Packs a side's status into a fixed byte record and hands it to the controller. Both reporting
 * functions change the record, publish it and only then set the event, so a woken waiter finds the
 * new state in the view.
 */
#include "status/StatusRecords.h"

#include <algorithm>
#include <cstring>

namespace lumi {

std::string StatusBlock::ReadText(size_t off, size_t size) const {
  const uint8_t* p = bytes_.data() + off;
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void StatusBlock::WriteText(size_t off, size_t size, const std::string& s) {
  // One byte is kept for the zero: a 260-byte field takes at most 259, and the cut may fall inside
  // a UTF-8 character.
  size_t n = std::min(s.size(), size - 1);
  // Clearing the whole field supplies the terminator and removes the rest of a longer earlier
  // text.
  std::memset(bytes_.data() + off, 0, size);
  std::memcpy(bytes_.data() + off, s.data(), n);
}

uint32_t StatusBlock::Read32(size_t off) const {
  return uint32_t(bytes_[off]) | uint32_t(bytes_[off + 1]) << 8 | uint32_t(bytes_[off + 2]) << 16 |
         uint32_t(bytes_[off + 3]) << 24;
}

void StatusBlock::Write32(size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_[off + i] = uint8_t(v >> (8 * i));
}

void PublishStatus(RemoteState& remote, Side side) {
  remote.Published(side) = true;
  if (remote.shared) remote.shared->WriteView(side, remote.Record(side));
}

void ReportRemoteError(RemoteState& remote, Side side, uint32_t code) {
  if (!remote.RemoteAttached) return;
  StatusBlock& rec = remote.Record(side);
  rec.setState(RS_ERROR);
  rec.setErrorCode(code);
  PublishStatus(remote, side);
  if (remote.shared && remote.shared->HasEvent(side)) remote.shared->SetEvent(side);
}

void PublishDone(RemoteState& remote, Side side) {
  if (!remote.RemoteAttached) return;
  // Only the state changes; an error code reported earlier stays in the record.
  remote.Record(side).setState(RS_DONE);
  PublishStatus(remote, side);
  if (remote.shared && remote.shared->HasEvent(side)) remote.shared->SetEvent(side);
}

}  // namespace lumi
