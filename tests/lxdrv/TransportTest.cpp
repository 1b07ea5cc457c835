// Both transports in one process: a receiving device and a sending device,
// each with its own engine block, talking over real sockets.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <iterator>

#include "DriverHarness.h"

namespace lxtest {
namespace {

// Whether the wake-up descriptor signals news within waitMs: news that is due
// is waited for generously, and a descriptor that must stay quiet briefly.
constexpr int kNewsMs = 5000;
constexpr int kQuietMs = 200;
bool Readable(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, waitMs) == 1;
}

// Device A receives, device B sends; each also holds the other side, as the
// program does.
class TransportTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    portA_ = FreePort();
    uint16_t portB = FreePort();
    std::string room = tmp_.Path() + "/room";
    if (GetParam() == Medium::Local) {
      a_ = std::make_unique<Device>(Settings{{"Room", room}, {"Nickname", "alpha"}});
      b_ = std::make_unique<Device>(Settings{{"Room", room}, {"Nickname", "beta"}});
    } else {
      a_ = std::make_unique<Device>(Settings{{"Transport", "tcp"}, {"Listen", Loopback(portA_)}});
      b_ = std::make_unique<Device>(
          Settings{{"Transport", "tcp"}, {"Listen", Loopback(portB)}, {"Peers", Loopback(portA_)}});
      if (GetParam() == Medium::Tls) b_->Know(a_->Fingerprint(), Loopback(portA_));
    }
    ASSERT_TRUE(a_->Opened() && b_->Opened());
    rx_ = std::make_unique<Engine>(*a_);
    tx_ = std::make_unique<Engine>(*b_);
    bRx_ = std::make_unique<Engine>(*b_);
    ASSERT_EQ(rx_->Do(IR_OPEN_SERVER), 0u);
    ASSERT_EQ(bRx_->Do(IR_OPEN_SERVER), 0u);
    ASSERT_EQ(tx_->Do(IR_OPEN_CLIENT), 0u);
  }

  void Link() {
    ASSERT_EQ(tx_->Do(IR_CONNECT), 2u);
    bool connected = false, incoming = false;
    for (int i = 0; i < 5000 && !(connected && incoming); ++i) {
      EXPECT_EQ(rx_->Poll(), 0u);
      if (rx_->Flags() & IRF_INCOMING) incomingFlags_ = rx_->Flags();
      incoming |= (rx_->Flags() & IRF_INCOMING) != 0;
      EXPECT_EQ(tx_->Poll(), 0u);
      connected |= (tx_->Flags() & IRF_CONNECTED) != 0;
      SleepMs(1);
    }
    ASSERT_TRUE(connected) << "never connected";
    ASSERT_TRUE(incoming) << "no incoming link";
  }

  TempDir tmp_;
  uint16_t portA_ = 0;
  uint32_t incomingFlags_ = 0;  // of the poll that reported the incoming link
  std::unique_ptr<Device> a_, b_;
  std::unique_ptr<Engine> rx_, tx_, bRx_;
};

TEST_P(TransportTest, ConnectSwapsDeviceInfoAndReportsIncomingOnce) {
  Link();
  // Only the local medium's hello shows a Lumisend at the other end; a TCP
  // peer is an address, whatever listens there.
  const uint32_t mark = GetParam() == Medium::Local ? uint32_t(IRF_PEER_LUMISEND) : 0u;
  // A TLS server proved it holds a Lumisend's key; its client is reported
  // before the handshake, with no mark yet.
  const uint32_t txMark = GetParam() == Medium::Tcp ? 0u : uint32_t(IRF_PEER_LUMISEND);
  EXPECT_EQ(incomingFlags_ & ~IRF_DATA, IRF_INCOMING | mark);
  if (GetParam() == Medium::Local) {
    EXPECT_EQ(tx_->PeerName(), "alpha");
    EXPECT_EQ(rx_->PeerName(), "beta");
    EXPECT_EQ(tx_->block.devInfo()[0], 0x04);
  } else {
    EXPECT_EQ(tx_->PeerName(), Loopback(portA_));
    EXPECT_EQ(rx_->PeerName().rfind("127.0.0.1:", 0), 0u) << rx_->PeerName();
    EXPECT_EQ(tx_->block.devInfo()[0], 0x00);
  }
  EXPECT_EQ(tx_->block.devInfo()[1], 0x00);
  EXPECT_EQ(rx_->block.dataSize(), 2048u);
  EXPECT_EQ(rx_->block.linkSpeed(), 4000000u);
  EXPECT_EQ(tx_->block.linkSpeed(), 4000000u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rx_->Poll(), 0u);
    EXPECT_EQ(rx_->Flags() & IRF_INCOMING, 0u) << "incoming reported twice";
    EXPECT_EQ(tx_->Poll(), 0u);
    EXPECT_EQ(tx_->Flags(), IRF_CONNECTED | txMark);
  }
  // B's own receiving side saw nothing of it.
  EXPECT_EQ(bRx_->Poll(), 0u);
  EXPECT_EQ(bRx_->Flags(), 0u);
}

// What the program learns of each link to decide whether to ask its user:
// a peer on loopback is taken as local whatever it speaks; through TLS each
// side has the other's key and the code both users would compare.
TEST_P(TransportTest, EachSideIsToldWhoThePeerIs) {
  Link();
  ASSERT_EQ(tx_->Send(MakePacket(300)), 0u);
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got, {tx_.get()}));
  const std::string rx = a_->Query("link receiving");
  const std::string tx = b_->Query("link sending");
  const std::string fp = a_->Fingerprint();
  ASSERT_EQ(fp.size(), 64u);
  switch (GetParam()) {
    case Medium::Local:
      EXPECT_EQ(rx, "");
      EXPECT_FALSE(a_->Trust("link receiving"));
      break;
    case Medium::Tcp:
      EXPECT_NE(rx.find("secure\t0\n"), std::string::npos) << rx;
      EXPECT_NE(rx.find("trust\tlocal\n"), std::string::npos) << rx;
      EXPECT_EQ(rx.find("fingerprint"), std::string::npos) << rx;
      EXPECT_FALSE(a_->Trust("link receiving")) << "a plain client proves nothing";
      break;
    case Medium::Tls: {
      // Both devices of this process share its profile, and so its key.
      EXPECT_NE(rx.find("secure\t1\n"), std::string::npos) << rx;
      EXPECT_NE(rx.find("fingerprint\t" + b_->Fingerprint() + "\n"), std::string::npos) << rx;
      EXPECT_NE(rx.find("trust\tlocal\n"), std::string::npos) << rx;
      EXPECT_NE(rx.find("code\t"), std::string::npos) << rx;
      EXPECT_NE(tx.find("secure\t1\n"), std::string::npos) << tx;
      EXPECT_NE(tx.find("fingerprint\t" + fp + "\n"), std::string::npos) << tx;
      EXPECT_TRUE(a_->Trust("link receiving"));
      std::ifstream known(a_->Dir() + "/known-peers.ini");
      std::string text((std::istreambuf_iterator<char>(known)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find(b_->Fingerprint() + "=127.0.0.1:"), std::string::npos) << text;
      break;
    }
  }
}

TEST_P(TransportTest, PacketsOfEverySizeArriveExactlyBothWays) {
  Link();
  std::vector<size_t> sizes;
  // From the bare three-byte head up to the limit of 57260, with the steps around powers of two
  // taken one by one.
  for (size_t n = 3; n <= 300; ++n) sizes.push_back(n);
  for (size_t n : {1023u, 1024u, 2047u, 2048u, 2049u, 4096u, 16384u, 32767u, 32768u, 32769u, 50000u,
                   57259u, 57260u})
    sizes.push_back(n);
  for (size_t n : sizes) {
    Bytes sent = MakePacket(n, uint8_t(n)), got;
    // Both 0 and 2 are fine: 2 means part of the packet is still waiting in the driver.
    // ReceivePacket is given the sending engine too, so that side gets the requests that move the
    // rest.
    ASSERT_LE(tx_->Send(sent), 2u);
    ASSERT_TRUE(rx_->ReceivePacket(got, {tx_.get()})) << "size " << n;
    ASSERT_EQ(got, sent) << "size " << n;
    // The second argument differs from that of the packet sent, 45 against 44 for n = 300, so the
    // answer is not built like the request.
    Bytes answer = MakePacket(n, uint8_t(n + 1));
    ASSERT_LE(rx_->Send(answer), 2u);
    ASSERT_TRUE(tx_->ReceivePacket(got, {rx_.get()})) << "answer size " << n;
    ASSERT_EQ(got, answer) << "answer size " << n;
  }
}

TEST_P(TransportTest, BackToBackPacketsAreDeliveredOneAtATime) {
  Link();
  std::vector<Bytes> sent = {MakePacket(3), MakePacket(57260, 1), MakePacket(10, 2),
                             MakePacket(4000, 3)};
  // All four are sent before the first is read, so the receiver has to find the borders between
  // them itself.
  for (const Bytes& p : sent) ASSERT_LE(tx_->Send(p), 2u);
  for (const Bytes& p : sent) {
    Bytes got;
    ASSERT_TRUE(rx_->ReceivePacket(got, {tx_.get()}));
    EXPECT_EQ(got, p);
  }
}

TEST_P(TransportTest, PartialSendIsFlushedAtLaterRequests) {
  Link();
  std::vector<Bytes> sent;
  uint32_t status = 0;
  // Nobody reads during this loop, so the socket fills up. The bound of 400 packets, some 23 MB,
  // ends it if that never happens.
  while (status != 2 && sent.size() < 400) {
    sent.push_back(MakePacket(57260, uint8_t(sent.size())));
    status = tx_->Send(sent.back());
  }
  ASSERT_EQ(status, 2u) << "the socket never filled";
  EXPECT_TRUE(b_->SendPending());
  // The packet that returned 2 was accepted like the others and is expected here as the last one.
  for (size_t i = 0; i < sent.size(); ++i) {
    Bytes got;
    ASSERT_TRUE(rx_->ReceivePacket(got, {tx_.get()})) << "packet " << i;
    ASSERT_EQ(got, sent[i]) << "packet " << i;
  }
  EXPECT_FALSE(b_->SendPending());
}

TEST_P(TransportTest, SendsPendingForAPeerThatLeftAreDropped) {
  Link();
  uint32_t status = 0;
  for (int i = 0; i < 400 && status != 2; ++i) status = tx_->Send(MakePacket(57260));
  ASSERT_EQ(status, 2u);
  ASSERT_TRUE(b_->SendPending());
  rx_->Do(IR_DISCONNECT);
  ASSERT_TRUE(tx_->PollFor(IRF_LINK_DOWN));
  EXPECT_FALSE(b_->SendPending());
  // Nothing is left to wake the program for.
  EXPECT_FALSE(Readable(b_->WakeFd(), kQuietMs));
}

TEST_P(TransportTest, PeerClosingIsLinkDownAfterItsLastPacket) {
  Link();
  Bytes last = MakePacket(700);
  ASSERT_LE(tx_->Send(last), 2u);
  EXPECT_EQ(tx_->Do(IR_DISCONNECT), 0u);
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, last);
  ASSERT_TRUE(rx_->PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(rx_->Flags() & IRF_DATA, 0u);

  // The receiving side takes the next peer.
  Link();
  EXPECT_EQ(rx_->Do(IR_DISCONNECT), 0u);
  ASSERT_TRUE(tx_->PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(tx_->Flags() & IRF_CONNECTED, 0u);
  EXPECT_EQ(tx_->Poll(), 0u);
  EXPECT_EQ(tx_->Flags(), IRF_LINK_DOWN) << "link down holds until the engine disconnects";
  EXPECT_EQ(tx_->Send(MakePacket(10)), 32u);
  EXPECT_EQ(rx_->Send(MakePacket(10)), 32u);
}

TEST_P(TransportTest, WakeDescriptorIsReadableWhenThereIsNews) {
  ASSERT_GE(a_->WakeFd(), 0);
  Link();
  rx_->Poll();
  tx_->Poll();
  EXPECT_FALSE(Readable(a_->WakeFd(), kQuietMs));
  ASSERT_LE(tx_->Send(MakePacket(100)), 2u);
  EXPECT_TRUE(Readable(a_->WakeFd(), kNewsMs));
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_FALSE(Readable(a_->WakeFd(), kQuietMs));
}

// With nothing under way the program sleeps on the wake-up descriptor alone:
// it stays quiet while no peer is there, and a peer knocking on the
// listening socket makes it readable.
TEST_P(TransportTest, AnOpenDeviceWithNoPeerIsQuietUntilOneKnocks) {
  rx_->Poll();
  EXPECT_FALSE(Readable(a_->WakeFd(), kQuietMs));
  ASSERT_EQ(tx_->Do(IR_CONNECT), 2u);
  EXPECT_TRUE(Readable(a_->WakeFd(), kNewsMs)) << "a peer knocking does not wake the receiver";
  ASSERT_TRUE(rx_->PollFor(IRF_INCOMING));
}

// The sending engine steps on the wake-up descriptor alone: the
// link it asked for must wake it, whether the connect completes later (TCP)
// or at once (a peer on this machine), until a poll has reported it.
TEST_P(TransportTest, ALinkBeingMadeWakesTheSenderUntilAPollReportsIt) {
  ASSERT_EQ(tx_->Do(IR_CONNECT), 2u);
  bool connected = false;
  for (int i = 0; i < 50 && !connected; ++i) {
    // A TLS handshake is a conversation: the receiving side answers too.
    if (GetParam() == Medium::Tls) rx_->Poll();
    ASSERT_TRUE(Readable(b_->WakeFd(), kNewsMs)) << "nothing wakes the sender for its link";
    EXPECT_EQ(tx_->Poll(), 0u);
    connected = (tx_->Flags() & IRF_CONNECTED) != 0;
  }
  ASSERT_TRUE(connected);
  EXPECT_FALSE(Readable(b_->WakeFd(), kQuietMs));
}

TEST_P(TransportTest, APacketReadAheadWakesTheProgramAfterTheOneBeforeIsTaken) {
  Link();
  rx_->Poll();
  tx_->Poll();
  // Both packets are in the socket before the receiving side reads: its one
  // read takes both, and the socket has nothing more to signal.
  const Bytes first = MakePacket(100, 1);
  const Bytes second = MakePacket(200, 2);
  ASSERT_LE(tx_->Send(first), 2u);
  ASSERT_LE(tx_->Send(second), 2u);
  ASSERT_TRUE(Readable(a_->WakeFd(), kNewsMs));
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, first);
  EXPECT_TRUE(Readable(a_->WakeFd(), kNewsMs)) << "the packet held by the driver is not announced";
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, second);
  EXPECT_FALSE(Readable(a_->WakeFd(), kQuietMs));
}

TEST_P(TransportTest, RequestsOfAnUnopenedBlockAreRefused) {
  Engine stranger(*a_);
  EXPECT_EQ(stranger.Poll(), 258u);
  EXPECT_EQ(stranger.Send(MakePacket(5)), 258u);
  Link();
  tx_->block.setCount(57261);
  EXPECT_EQ(tx_->Do(IR_SEND), 259u);
}

INSTANTIATE_TEST_SUITE_P(Media, TransportTest,
                         ::testing::Values(Medium::Local, Medium::Tcp, Medium::Tls),
                         [](const auto& info) { return MediumName(info.param); });

}  // namespace
}  // namespace lxtest
