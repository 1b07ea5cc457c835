// The sending side's service search as a device answers it: the answers
// taken in turn as the dial takes them, and the RFCOMM channel read from
// what they gathered. Nothing may read past what arrived, the gathered lists
// stay within their bound, a continuation state is carried only with a
// partial answer and fits the request, and a channel is one RFCOMM has.
//
// Input: records of a two-byte big-endian length and that many bytes, each
// one response PDU, the first to transaction 1 and each next to the one
// after (a request per answer, as the dial asks). The whole input is also
// read as gathered attribute lists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lxdrv/BtSdp.h"

namespace {

void CheckChannel(int channel) {
  if (channel < 0 || channel > 30) __builtin_trap();
}

// The request carries the continuation state whole, after its length, and
// its parameter length is what follows the head.
void CheckRequest(const std::vector<uint8_t>& pdu, const std::vector<uint8_t>& continuation) {
  if (pdu.size() < 6 || pdu[0] != 0x06) __builtin_trap();
  if (size_t(pdu[3] << 8 | pdu[4]) != pdu.size() - 5) __builtin_trap();
  const size_t cont = continuation.size();
  if (pdu[pdu.size() - cont - 1] != cont) __builtin_trap();
  if (!std::equal(continuation.begin(), continuation.end(), pdu.end() - long(cont)))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  CheckChannel(lxdrv::SdpRfcommChannel(in));

  std::vector<uint8_t> lists, continuation;
  uint16_t transaction = 0;
  size_t pos = 0;
  while (size - pos >= 2) {
    const size_t n = size_t(data[pos] << 8 | data[pos + 1]);
    pos += 2;
    if (n > size - pos) break;
    CheckRequest(lxdrv::SdpObjectPushRequest(++transaction, continuation), continuation);
    const lxdrv::SdpAnswer answer =
        lxdrv::SdpTakeResponse(in.subspan(pos, n), transaction, lists, continuation);
    pos += n;
    if (lists.size() > lxdrv::kSdpMaxLists) __builtin_trap();
    if (answer == lxdrv::SdpAnswer::More) {
      if (continuation.empty() || continuation.size() > 16) __builtin_trap();
      continue;
    }
    if (!continuation.empty()) __builtin_trap();
    if (answer == lxdrv::SdpAnswer::Done) CheckChannel(lxdrv::SdpRfcommChannel(lists));
    break;
  }
  return 0;
}
