// Length, Time and Body headers, the Time text, and the header walk.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "obex/Obex.h"

namespace lumi::obex {

namespace {

// Writes id, the 2-byte whole-header length and the value.
int WriteSequenceHeader(std::span<uint8_t> out, uint8_t id, std::span<const uint8_t> value) {
  // The length field covers the id and its own two bytes, so a 5-byte value gives 8 and the
  // longest value that fits is 65532 bytes. The sum stays in size_t until it is checked, because
  // the cast to 16 bits would silently cut it.
  const size_t total = 3 + value.size();
  if (total > 0xFFFF || out.size() < total) return -1;
  out[0] = id;
  PutBE16(&out[1], uint16_t(total));
  std::copy(value.begin(), value.end(), out.begin() + 3);
  return int(total);
}

}  // namespace

int WriteLengthHeader(std::span<uint8_t> out, uint32_t length) {
  if (out.size() < 5) return -1;
  out[0] = HI_LENGTH;
  PutBE32(&out[1], length);
  return 5;
}

int WriteTimeHeader(std::span<uint8_t> out, std::string_view timeText) {
  auto text = std::span(reinterpret_cast<const uint8_t*>(timeText.data()), timeText.size());
  return WriteSequenceHeader(out, HI_TIME, text);
}

// Empty data is accepted and gives a bare 3-byte header.
int WriteBodyHeader(std::span<uint8_t> out, std::span<const uint8_t> data, bool endOfBody) {
  return WriteSequenceHeader(out, endOfBody ? HI_END_OF_BODY : HI_BODY, data);
}

std::string FormatTimeText(int64_t unixTime, bool utc) {
  const time_t t = time_t(unixTime);
  struct tm tm {};
  // The conversion yields null when the year does not fit struct tm; the result is then an empty
  // string.
  if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return {};
  char buf[64];
  const char* format = utc ? "%4d%02d%02dT%02d%02d%02dZ" : "%4d%02d%02dT%02d%02d%02d";
  // struct tm counts years from 1900 and months from 0, so unixTime 0 in UTC becomes
  // "19700101T000000Z".
  const int n = std::snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n < 0 || size_t(n) >= sizeof buf) return {};
  return std::string(buf, size_t(n));
}

bool HeaderReader::Next(Header& out) {
  // An error sticks: every later call returns false too, and error() tells it apart from a plain
  // end.
  if (error_ != WalkError::None || rest_.empty()) return false;
  const uint8_t id = rest_[0];
  size_t size = 0;
  Header h;
  h.id = id;
  switch (id & HI_FORM_MASK) {
    case HI_FORM_UNICODE:
    case HI_FORM_BYTES:
      if (rest_.size() < 3) {
        error_ = WalkError::Truncated;
        return false;
      }
      size = GetBE16(&rest_[1]);
      // The length includes the 3-byte head, so a smaller value would make size - 3 wrap below.
      // Exactly 3 is an empty value.
      if (size < 3) {
        error_ = WalkError::LengthBelowThree;
        return false;
      }
      if (size > rest_.size()) {
        error_ = WalkError::Truncated;
        return false;
      }
      // A view into the caller's packet, not a copy, so it is good only while those bytes stay in
      // place.
      h.value = rest_.subspan(3, size - 3);
      break;
    case HI_FORM_BYTE1:
      size = 2;
      if (rest_.size() < size) {
        error_ = WalkError::Truncated;
        return false;
      }
      h.number = rest_[1];
      break;
    default:  // HI_FORM_BYTE4
      size = 5;
      if (rest_.size() < size) {
        error_ = WalkError::Truncated;
        return false;
      }
      h.number = GetBE32(&rest_[1]);
      break;
  }
  // Reached only by a whole header, so a failed call leaves out, rest_ and consumed_ as they were.
  out = h;
  rest_ = rest_.subspan(size);
  consumed_ += size;
  return true;
}

}  // namespace lumi::obex
