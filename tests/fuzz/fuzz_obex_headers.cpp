// A received packet's headers: the walk must stop with an error on any bad
// length and never hand out a value reaching past the packet; names decode.
#include <cstddef>
#include <cstdint>

#include "obex/Obex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  lumi::obex::ReadPacketLength(in);
  if (size >= 4) lumi::obex::ReadConnectData(in.subspan(0, 4));
  lumi::obex::HeaderReader reader(in);
  lumi::obex::Header h;
  while (reader.Next(h)) {
    if (!h.value.empty() &&
        (h.value.data() < data || h.value.data() + h.value.size() > data + size))
      __builtin_trap();
    if ((h.id & lumi::obex::HI_FORM_MASK) == lumi::obex::HI_FORM_UNICODE) {
      auto name = lumi::obex::DecodeName(h.value);
      // What decodes must encode again without failing.
      uint8_t out[4096];
      lumi::obex::WriteNameHeader(out, name.text);
    }
  }
  if (reader.consumed() > size) __builtin_trap();
  return 0;
}
