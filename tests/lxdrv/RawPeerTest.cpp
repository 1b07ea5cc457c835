// The receiving side against a peer that writes chosen bytes in chosen
// pieces: framing, reassembly and malformed packet heads.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "DriverHarness.h"

namespace lxtest {
namespace {

class RawPeerTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    uint16_t port = FreePort();
    room_ = tmp_.Path() + "/room";
    if (GetParam() == Medium::Local) {
      dev_ = std::make_unique<Device>(Settings{{"Room", room_}, {"Nickname", "alpha"}});
    } else {
      dev_ = std::make_unique<Device>(Settings{{"Transport", "tcp"}, {"Listen", Loopback(port)}});
    }
    rx_ = std::make_unique<Engine>(*dev_);
    ASSERT_EQ(rx_->Do(IR_OPEN_SERVER), 0u);
    peer_ = GetParam() == Medium::Local ? RawPeer::ToRoom(room_, "raw") : RawPeer::ToTcp(port);
    ASSERT_TRUE(peer_);
    ASSERT_TRUE(rx_->PollFor(IRF_INCOMING));
  }

  // Reads what has arrived into the engine's packet as the engines do; true
  // once the packet is complete.
  bool ReadArrived(Bytes& out) {
    for (int i = 0; i < 50; ++i) {
      rx_->Poll();
      if (!(rx_->Flags() & IRF_DATA)) {
        SleepMs(1);
        continue;
      }
      rx_->Do(IR_RECEIVE);
      uint32_t total = rx_->block.count() + rx_->block.countBefore();
      rx_->pieces.push_back(rx_->block.count());
      const uint8_t* p = rx_->block.packet();
      if (total >= 3 && total >= (uint32_t(p[1]) << 8 | p[2])) {
        out.assign(p, p + total);
        rx_->block.setCountBefore(0);
        return true;
      }
      rx_->block.setCountBefore(total);
    }
    return false;
  }

  // Members are destroyed in reverse order: the peer first, then the engine before its device, and
  // the directory last.
  TempDir tmp_;
  std::string room_;
  std::unique_ptr<Device> dev_;
  std::unique_ptr<Engine> rx_;
  std::unique_ptr<RawPeer> peer_;
};

TEST_P(RawPeerTest, PiecesAreReassembledExactly) {
  Bytes packet = MakePacket(5000, 9), got;
  // One or two bytes cannot tell the packet's length: nothing is offered yet.
  peer_->Write(Bytes(packet.begin(), packet.begin() + 2));
  SleepMs(20);
  rx_->Poll();
  EXPECT_EQ(rx_->Flags() & IRF_DATA, 0u);
  size_t at = 2;
  bool done = false;
  for (size_t chunk : {1u, 1u, 1u, 500u, 997u, 1500u, 2000u}) {
    chunk = std::min(chunk, packet.size() - at);
    peer_->Write(Bytes(packet.begin() + long(at), packet.begin() + long(at + chunk)));
    at += chunk;
    SleepMs(5);
    done = ReadArrived(got);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(got, packet);
  EXPECT_GT(rx_->pieces.size(), 3u);
}

TEST_P(RawPeerTest, AReadNeverTakesBytesOfTheNextPacket) {
  Bytes first = MakePacket(300, 1), second = MakePacket(57260, 2), both = first, got;
  both.insert(both.end(), second.begin(), second.end());
  peer_->Write(both);
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, first);
  // A single read of exactly 300: it stopped at the packet's end although the second packet was
  // written right behind it.
  EXPECT_EQ(rx_->pieces, std::vector<uint32_t>{300});
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, second);
}

TEST_P(RawPeerTest, LargePacketsReassembleWhereverThePeerCutsTheNextHead) {
  // In a stream of large packets the read of one body also takes the next
  // packet's head. The peer's bytes stop before that head, inside it, right
  // after it or inside the next body, and the rest comes later.
  uint8_t tag = 0;
  auto next = [&tag] { return MakePacket(57260, ++tag); };
  Bytes got, warmUp = next();
  peer_->Write(warmUp);
  ASSERT_TRUE(rx_->ReceivePacket(got));
  for (size_t cut : {0u, 1u, 2u, 3u, 4u, 30000u}) {
    const Bytes first = next(), second = next();
    Bytes sent = first;
    sent.insert(sent.end(), second.begin(), second.begin() + long(cut));
    peer_->Write(sent);
    ASSERT_TRUE(rx_->ReceivePacket(got)) << "cut " << cut;
    EXPECT_EQ(got, first) << "cut " << cut;
    peer_->Write(Bytes(second.begin() + long(cut), second.end()));
    ASSERT_TRUE(rx_->ReceivePacket(got)) << "cut " << cut;
    EXPECT_EQ(got, second) << "cut " << cut;
  }
}

TEST_P(RawPeerTest, AnOverlongPacketIsCutAtThePacketSize) {
  // The head announces 0xFFFF = 65535 bytes and that many are sent, so only the limit of 57260
  // keeps this packet from completing.
  Bytes huge(65535, 0x55);
  huge[0] = 0x02;
  huge[1] = 0xFF;
  huge[2] = 0xFF;
  Bytes next = MakePacket(40, 3), got;
  peer_->Write(huge);
  peer_->Write(next);
  EXPECT_FALSE(rx_->ReceivePacket(got)) << "an overlong packet cannot complete";
  EXPECT_EQ(got.size(), 57260u);
  // The 8275 bytes of huge beyond the limit must have been skipped, or this packet would begin
  // inside them.
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, next);
}

TEST_P(RawPeerTest, ALengthBelowThreeIsTheLinkGoingDown) {
  Bytes good = MakePacket(10), got;
  peer_->Write(good);
  peer_->Write({0x02, 0x00, 0x02});
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, good);
  ASSERT_TRUE(rx_->PollFor(IRF_LINK_DOWN));
  EXPECT_TRUE(peer_->ClosedByPeer()) << "the link was not closed";
}

TEST_P(RawPeerTest, PeerClosingMidPacketIsLinkDown) {
  Bytes packet = MakePacket(1000);
  peer_->Write(Bytes(packet.begin(), packet.begin() + 400));
  peer_->Close();
  Bytes got;
  EXPECT_FALSE(rx_->ReceivePacket(got));
  EXPECT_NE(rx_->Flags() & IRF_LINK_DOWN, 0u);
  uint32_t delivered = 0;
  for (uint32_t n : rx_->pieces) delivered += n;
  EXPECT_EQ(delivered, 400u);
}

TEST_P(RawPeerTest, RandomSplitsOfAStreamReassembleExactly) {
  std::mt19937 rng(1234);
  std::vector<Bytes> packets;
  Bytes stream;
  for (int i = 0; i < 120; ++i) {
    size_t n = i % 10 == 0 ? 57260 : 3 + rng() % (i % 3 == 0 ? 57258 : 300);
    packets.push_back(MakePacket(n, uint8_t(i)));
    stream.insert(stream.end(), packets.back().begin(), packets.back().end());
  }
  // The peer writes from its own thread, so that a full socket cannot stall
  // the reader.
  std::thread writer([&] {
    size_t at = 0;
    try {
      while (at < stream.size()) {
        size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 9000);
        peer_->Write(Bytes(stream.begin() + long(at), stream.begin() + long(at + n)));
        at += n;
        if (rng() % 4 == 0) SleepMs(1);
      }
    } catch (const std::exception&) {
      // The reader gave up and hung up; its failure is the one reported.
    }
  });
  size_t matched = 0;
  for (; matched < packets.size(); ++matched) {
    Bytes got;
    if (!rx_->ReceivePacket(got, {}, 10000) || got != packets[matched]) break;
  }
  if (matched < packets.size()) rx_->Do(IR_DISCONNECT);
  writer.join();
  EXPECT_EQ(matched, packets.size()) << "the first packet that differed";
}

INSTANTIATE_TEST_SUITE_P(Media, RawPeerTest, ::testing::Values(Medium::Local, Medium::Tcp),
                         [](const auto& info) { return MediumName(info.param); });

}  // namespace
}  // namespace lxtest
