/*
 * Pins the byte layout of window message frames and the way FrameReader rebuilds them from a
 * stream. A frame is a 32-byte header followed by a payload of at most 4096 bytes. The tests
 * encode frames, feed the bytes to a reader and call Next, which gives one frame at a time or
 * reports a malformed header.
 */
#include "control/WindowMessages.h"

#include <gtest/gtest.h>

using namespace lumi;

namespace {

// Patches encoded bytes so that a header can claim values its frame does not have. Flags go to
// byte 4, the length to 24 and the reserved word to 28, low byte first: 4097 is 0x1001, so bytes
// 24 and 25 become 0x01 and 0x10.
std::vector<uint8_t> Header(uint32_t msg, uint32_t flags, uint32_t len, uint32_t zero = 0) {
  WindowFrame f;
  f.message = msg;
  f.flags = 0;
  auto bytes = EncodeFrame(f);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = uint8_t(flags >> (8 * i));
    bytes[24 + i] = uint8_t(len >> (8 * i));
    bytes[28 + i] = uint8_t(zero >> (8 * i));
  }
  return bytes;
}

}  // namespace

TEST(WindowFrames, HeaderLayoutIsLittleEndian) {
  WindowFrame f{WM_QUEUE_FILE, 0, -2, 0x0102030405060708, {'a', 'b'}};
  auto b = EncodeFrame(f);
  ASSERT_EQ(b.size(), 34u);
  // The -2 fills bytes 8 to 15 in two's complement, and the payload length 2 stands at byte 24.
  const std::vector<uint8_t> head = {0x07, 0x04, 0,    0,    0,    0,    0,    0,
                                     0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                     0x02, 0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 32), head);
  EXPECT_EQ(b[32], 'a');
}

TEST(WindowFrames, FramesSplitAnywhereAreReassembledInOrder) {
  std::vector<uint8_t> stream;
  // Payloads of 0, 100 and 200 bytes, so a frame that is only a header is covered too.
  for (uint32_t i = 0; i < 3; ++i) {
    WindowFrame f{WM_REMOTE_QUERY + i, kFrameWantsResult, i, -int64_t(i),
                  std::vector<uint8_t>(i * 100, uint8_t(i))};
    auto b = EncodeFrame(f);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  FrameReader r;
  std::vector<WindowFrame> got;
  for (uint8_t byte : stream) {
    // One byte at a time puts a break at every place in the stream, inside headers as well as
    // payloads.
    r.Feed(std::span<const uint8_t>(&byte, 1));
    WindowFrame f;
    while (r.Next(f) == FrameReader::Status::Frame) got.push_back(f);
  }
  ASSERT_EQ(got.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].message, WM_REMOTE_QUERY + i);
    EXPECT_TRUE(got[i].WantsResult());
    EXPECT_EQ(got[i].lParam, -int64_t(i));
    EXPECT_EQ(got[i].payload.size(), i * 100);
  }
  EXPECT_EQ(r.Buffered(), 0u);
}

TEST(WindowFrames, MalformedHeadersAreFinal) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"payload over 4096", Header(WM_QUEUE_FILE, 0, 4097)},
      {"reserved word not zero", Header(WM_QUEUE_FILE, 0, 0, 1)},
      {"unknown flag bits", Header(WM_QUEUE_FILE, 2, 0)},
  };
  for (auto& c : cases) {
    // A new reader for each case, because the malformed state lasts.
    FrameReader r;
    r.Feed(c.bytes);
    WindowFrame f;
    EXPECT_EQ(r.Next(f), FrameReader::Status::Malformed) << c.what;
    // Nothing after a malformed frame is taken, even a good frame.
    auto good = EncodeFrame(WindowFrame{WM_CLOSE, 0, 0, 0, {}});
    r.Feed(good);
    EXPECT_EQ(r.Next(f), FrameReader::Status::Malformed) << c.what;
  }
}

TEST(WindowFrames, PayloadOfExactlyTheLimitIsAccepted) {
  WindowFrame f{WM_QUEUE_FILE, 0, 0, 0, std::vector<uint8_t>(4096, 'x')};
  FrameReader r;
  r.Feed(EncodeFrame(f));
  WindowFrame out;
  ASSERT_EQ(r.Next(out), FrameReader::Status::Frame);
  EXPECT_EQ(out.payload.size(), 4096u);
  // One byte over the limit makes the encoder return nothing, not a shortened frame.
  EXPECT_TRUE(EncodeFrame(WindowFrame{0, 0, 0, 0, std::vector<uint8_t>(4097)}).empty());
}

TEST(WindowFrames, ResultRoundTrips) {
  uint8_t b[8];
  EncodeResult(-4, b);
  // -4 is 0xFFFFFFFFFFFFFFFC, sent low byte first.
  EXPECT_EQ(b[0], 0xFC);
  EXPECT_EQ(b[7], 0xFF);
  EXPECT_EQ(DecodeResult(b), -4);
}
