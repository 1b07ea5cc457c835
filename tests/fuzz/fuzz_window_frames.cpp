// The main window's socket frames: any byte stream, cut anywhere, must give
// frames or a final Malformed, never a read past what arrived.
#include <cstddef>
#include <cstdint>

#include "control/WindowMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  lumi::FrameReader reader;
  size_t cut = data[0] % 64 + 1;
  size_t pos = 1;
  while (pos < size) {
    size_t n = cut < size - pos ? cut : size - pos;
    reader.Feed(std::span<const uint8_t>(data + pos, n));
    pos += n;
    lumi::WindowFrame f;
    lumi::FrameReader::Status s;
    while ((s = reader.Next(f)) == lumi::FrameReader::Status::Frame) {
      if (f.payload.size() > lumi::kFrameMaxPayload) __builtin_trap();
    }
    if (s == lumi::FrameReader::Status::Malformed) break;
  }
  return 0;
}
