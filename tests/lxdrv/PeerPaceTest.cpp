// The receiving side against peers that do not keep the pace of a
// conversation: one that never reads its answers, one that stops sending,
// one that dribbles or falls silent, and one that knocks while the link is
// taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "DriverHarness.h"

namespace lxtest {
namespace {

// Short enough for a test, long against the engine's few milliseconds
// between polls here.
constexpr const char* kIdleTimeout = "0.4";
constexpr int kIdleMs = 400;

class PeerPaceTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    port_ = FreePort();
    room_ = tmp_.Path() + "/room";
    Settings s = GetParam() == Medium::Local
                     ? Settings{{"Room", room_}, {"Nickname", "alpha"}}
                     : Settings{{"Transport", "tcp"}, {"Listen", Loopback(port_)}};
    s["IdleTimeout"] = kIdleTimeout;
    dev_ = std::make_unique<Device>(s);
    rx_ = std::make_unique<Engine>(*dev_);
    ASSERT_EQ(rx_->Do(IR_OPEN_SERVER), 0u);
    peer_ = NewPeer();
    ASSERT_TRUE(peer_);
    ASSERT_TRUE(rx_->PollFor(IRF_INCOMING));
  }

  std::unique_ptr<RawPeer> NewPeer() {
    return GetParam() == Medium::Local ? RawPeer::ToRoom(room_, "raw") : RawPeer::ToTcp(port_);
  }

  // Polls (sleeping a millisecond between) for at most ms milliseconds;
  // false as soon as a poll brings a flag of `stop`.
  bool PollQuietly(int ms, uint32_t stop) {
    for (int i = 0; i < ms; ++i) {
      rx_->Poll();
      if (rx_->Flags() & stop) return false;
      SleepMs(1);
    }
    return true;
  }

  TempDir tmp_;
  uint16_t port_ = 0;
  std::string room_;
  std::unique_ptr<Device> dev_;
  std::unique_ptr<Engine> rx_;
  std::unique_ptr<RawPeer> peer_;
};

TEST_P(PeerPaceTest, APeerThatDoesNotReadGetsNoFurtherRequestsRead) {
  constexpr size_t kRequests = 2000, kAnswer = 30000;
  Bytes gets;
  for (size_t i = 0; i < kRequests; ++i) gets.insert(gets.end(), {0x83, 0x00, 0x03});
  peer_->Write(gets);
  Bytes answer = MakePacket(kAnswer, 7);
  answer[0] = 0x90;
  // Every request offered is answered at once, as the engine does, until
  // the link holds an answer it cannot hand over and offers nothing more.
  size_t answered = 0;
  int quiet = 0;
  for (int i = 0; i < 20000 && answered < kRequests && quiet < 100; ++i) {
    rx_->Poll();
    if (rx_->Flags() & IRF_DATA) {
      rx_->Do(IR_RECEIVE);
      ASSERT_EQ(rx_->block.count(), 3u);
      ASSERT_LE(rx_->Send(answer), 2u);
      ++answered;
      quiet = 0;
    } else {
      quiet += dev_->SendPending();
      SleepMs(1);
    }
  }
  EXPECT_TRUE(dev_->SendPending());
  EXPECT_LT(answered, kRequests) << "requests were read while answers piled up";
  // Once the peer reads, the rest are served, each exactly once.
  std::atomic<size_t> read{0};
  std::thread reader([&] {
    while (read < kRequests * kAnswer) {
      size_t n = peer_->Read(1, 5000).size();
      if (n == 0) break;
      read += n;
    }
  });
  for (int i = 0; i < 200000 && answered < kRequests; ++i) {
    rx_->Poll();
    if (!(rx_->Flags() & IRF_DATA)) {
      SleepMs(1);
      continue;
    }
    rx_->Do(IR_RECEIVE);
    ASSERT_LE(rx_->Send(answer), 2u);
    ++answered;
  }
  for (int i = 0; i < 10000 && dev_->SendPending(); ++i) {
    rx_->Poll();
    SleepMs(1);
  }
  reader.join();
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(read, kRequests * kAnswer);
}

TEST_P(PeerPaceTest, APeerThatEndsItsSendingStillGetsEveryAnswer) {
  const Bytes first = MakePacket(500, 4), second = MakePacket(20, 5);
  peer_->Write(first);
  peer_->Write(second);
  ASSERT_EQ(shutdown(peer_->fd(), SHUT_WR), 0);
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, first);
  EXPECT_EQ(rx_->Send({0x90, 0x00, 0x03}), 0u);
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, second);
  EXPECT_EQ(rx_->Send({0xA0, 0x00, 0x03}), 0u);
  // The link ends after the last answer, and the peer has them all.
  ASSERT_TRUE(rx_->PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(peer_->Read(6), (Bytes{0x90, 0x00, 0x03, 0xA0, 0x00, 0x03}));
  EXPECT_TRUE(peer_->ClosedByPeer());
}

TEST_P(PeerPaceTest, ASilentOrDribblingPeerIsDroppedAfterTheIdleTime) {
  // Silent after the link came up.
  ASSERT_TRUE(rx_->PollFor(IRF_LINK_DOWN, {}, 20 * kIdleMs));
  EXPECT_TRUE(peer_->ClosedByPeer(2000));

  // A request at a byte every few milliseconds, far slower than the time.
  peer_ = NewPeer();
  ASSERT_TRUE(rx_->PollFor(IRF_INCOMING));
  const Bytes slow = MakePacket(2000, 6);
  bool down = false;
  for (size_t at = 0; at < slow.size() && !down; ++at) {
    peer_->Write({slow[at]});
    down = !PollQuietly(5, IRF_LINK_DOWN);
  }
  EXPECT_TRUE(down) << "the whole request went in";
  EXPECT_TRUE(peer_->ClosedByPeer(2000));
}

TEST_P(PeerPaceTest, TheTimeNeverRunsWhileTheEngineOwesTheAnswer) {
  const Bytes request = MakePacket(100, 8);
  peer_->Write(request);
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  // The engine asks its user, polling nothing meanwhile.
  SleepMs(3 * kIdleMs);
  EXPECT_TRUE(PollQuietly(kIdleMs / 2, IRF_LINK_DOWN));
  ASSERT_EQ(rx_->Send({0x90, 0x00, 0x03}), 0u);
  // Answered, and then away at the user again before the peer's next
  // request came: that absence does not count against the peer either.
  SleepMs(3 * kIdleMs);
  EXPECT_TRUE(PollQuietly(20, IRF_LINK_DOWN));
  EXPECT_EQ(peer_->Read(3), (Bytes{0x90, 0x00, 0x03}));
  // Now the peer owes the next request, and keeps it.
  EXPECT_TRUE(rx_->PollFor(IRF_LINK_DOWN, {}, 20 * kIdleMs));
}

TEST_P(PeerPaceTest, AWholeRequestTheEngineHasNotTakenYetKeepsNobodyWaiting) {
  // A small request, a large one that wants no answer, then a large one
  // again: the last one's body waits in the socket, not in the driver, until
  // the engine takes it. Either way the peer has sent all it owes.
  for (uint8_t i = 0; i < 3; ++i) {
    const Bytes request = MakePacket(i == 0 ? 100 : 57260, i);
    peer_->Write(request);
    EXPECT_TRUE(PollQuietly(2 * kIdleMs, IRF_LINK_DOWN)) << "request " << int(i);
    Bytes got;
    ASSERT_TRUE(rx_->ReceivePacket(got));
    EXPECT_EQ(got, request);
    const Bytes answer = i == 1 ? Bytes{} : Bytes{0xA0, 0x00, 0x03};
    ASSERT_EQ(rx_->Send(answer), 0u);
    EXPECT_EQ(peer_->Read(3, answer.empty() ? 20 : 2000), answer);
  }
}

TEST_P(PeerPaceTest, AnEmptySendAnswersNothingAndTheTimeRunsForThePeerAgain) {
  // A peer whose requests want no answer, sending for longer than the time
  // in all: each one handled restarts its time, none is answered.
  for (uint8_t i = 0; i < 8; ++i) {
    peer_->Write(MakePacket(100, i));
    Bytes got;
    ASSERT_TRUE(rx_->ReceivePacket(got));
    EXPECT_EQ(got, MakePacket(100, i));
    ASSERT_EQ(rx_->Send({}), 0u);
    EXPECT_TRUE(PollQuietly(kIdleMs / 4, IRF_LINK_DOWN));
  }
  EXPECT_EQ(peer_->Read(1, 50), Bytes{});
  // Then it falls silent: nothing is owed to it, so it is dropped.
  EXPECT_TRUE(rx_->PollFor(IRF_LINK_DOWN, {}, 20 * kIdleMs));
}

TEST_P(PeerPaceTest, AGonePeersBytesThatNobodyTakesDoNotKeepTheLink) {
  peer_->Write(MakePacket(40, 3));
  peer_->Close();
  // Polled, never read: an engine that serves no connection on this link.
  EXPECT_TRUE(rx_->PollFor(IRF_LINK_DOWN, {}, 20 * kIdleMs));
  auto next = NewPeer();
  ASSERT_TRUE(next);
  EXPECT_TRUE(rx_->PollFor(IRF_INCOMING));
}

TEST_P(PeerPaceTest, APeerKnockingWhileTheLinkIsUpIsRefusedAtOnce) {
  auto late = NewPeer();
  ASSERT_TRUE(late);
  // Within a second, while the first peer still holds the link.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    rx_->Poll();
    EXPECT_EQ(rx_->Flags() & (IRF_INCOMING | IRF_LINK_DOWN), 0u);
    late->Read(1, 10);  // a short wait: nothing comes before the close
    closed = late->ClosedByPeer(0);
  }
  EXPECT_TRUE(closed) << "the knocking peer waits in the backlog";
  // The first peer still has its link: it is served.
  peer_->Write(MakePacket(10, 1));
  Bytes got;
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, MakePacket(10, 1));
  // Once the silent first peer is dropped, the next one is served.
  ASSERT_TRUE(rx_->Send({0xA0, 0x00, 0x03}) == 0u);
  ASSERT_TRUE(rx_->PollFor(IRF_LINK_DOWN, {}, 20 * kIdleMs));
  auto next = NewPeer();
  ASSERT_TRUE(next);
  ASSERT_TRUE(rx_->PollFor(IRF_INCOMING));
  next->Write(MakePacket(12, 2));
  ASSERT_TRUE(rx_->ReceivePacket(got));
  EXPECT_EQ(got, MakePacket(12, 2));
}

INSTANTIATE_TEST_SUITE_P(Media, PeerPaceTest, ::testing::Values(Medium::Local, Medium::Tcp),
                         [](const auto& info) { return MediumName(info.param); });

// A crowd that knocks at once while the link is taken: every one of them is
// turned away at the same look at the listener, none left for a later one
// (and none left waiting in the system's queue or its connect retries).
TEST(PeerCrowd, EveryKnockingPeerIsTurnedAwayAtOneLook) {
  const uint16_t port = FreePort();
  Device dev({{"Transport", "tcp"}, {"Listen", Loopback(port)}});
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  auto holder = RawPeer::ToTcp(port);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> crowd;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    crowd.push_back(fd);
  }
  // Waits (for at most ms in all) until each of the crowd has `events`; the
  // number of those that have not.
  auto waitAll = [&crowd](short events, int ms) {
    std::vector<pollfd> p;
    for (int fd : crowd) p.push_back({fd, events, 0});
    for (int left = ms; left > 0; left -= 10) {
      poll(p.data(), p.size(), 0);
      size_t missing = 0;
      for (const pollfd& q : p) missing += (q.revents & (events | POLLERR | POLLHUP)) == 0;
      if (missing == 0) return size_t(0);
      SleepMs(10);
      if (left <= 10) return missing;
    }
    return p.size();
  };
  waitAll(POLLOUT, 2000);  // the connects are through, as far as the system takes them
  SleepMs(150);            // past the interval between looks
  rx.Poll();
  EXPECT_EQ(rx.Flags() & (IRF_INCOMING | IRF_LINK_DOWN), 0u);
  // Closed on by the driver: the end (or a reset) comes without another poll.
  EXPECT_EQ(waitAll(POLLIN | POLLRDHUP, 2000), 0u) << "of " << crowd.size() << " knocking peers";
  for (int fd : crowd) close(fd);
}

// The one receiving link is not held against a peer that knocks by one that
// crawls: a peer that keeps the link from its time-out with a small request
// now and then (every one answered) is ended as stalled once it has kept
// below the floor for a while, and the knocking peer is served. Until then
// a knocking peer is turned away, as ever.
class PeerFloorTest : public ::testing::TestWithParam<Medium> {};

TEST_P(PeerFloorTest, AKnockingPeerTakesTheLinkOfOneThatCrawls) {
  TempDir tmp;
  const uint16_t port = FreePort();
  const std::string room = tmp.Path() + "/room";
  Settings s = GetParam() == Medium::Local
                   ? Settings{{"Room", room}, {"Nickname", "alpha"}}
                   : Settings{{"Transport", "tcp"}, {"Listen", Loopback(port)}};
  s["IdleTimeout"] = "30";
  Device dev(s);
  Engine rx(dev);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  auto newPeer = [&] {
    return GetParam() == Medium::Local ? RawPeer::ToRoom(room, "raw") : RawPeer::ToTcp(port);
  };
  auto crawler = newPeer();
  ASSERT_TRUE(crawler);
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING));
  // A few bytes every 200 ms, each request answered, for longer than the
  // floor is judged over.
  auto crawl = [&](int ms) {
    for (int i = 0; i < ms / 200; ++i) {
      crawler->Write(MakePacket(13, uint8_t(i)));
      Bytes got;
      ASSERT_TRUE(rx.ReceivePacket(got));
      ASSERT_EQ(rx.Send({0x90, 0x00, 0x03}), 0u);
      ASSERT_EQ(crawler->Read(3), (Bytes{0x90, 0x00, 0x03}));
      SleepMs(200);
    }
  };
  crawl(1000);
  auto early = newPeer();
  ASSERT_TRUE(early);
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    rx.Poll();
    EXPECT_EQ(rx.Flags() & (IRF_INCOMING | IRF_LINK_DOWN), 0u);
    closed = early->ClosedByPeer(10);
  }
  EXPECT_TRUE(closed) << "a peer that has not crawled for long yet keeps the link";
  crawl(5000);

  auto knocker = newPeer();
  ASSERT_TRUE(knocker);
  ASSERT_TRUE(rx.PollFor(IRF_LINK_DOWN, {}, 3000));
  EXPECT_TRUE(crawler->ClosedByPeer(2000));
  ASSERT_TRUE(rx.PollFor(IRF_INCOMING, {}, 3000));
  knocker->Write(MakePacket(12, 2));
  Bytes got;
  ASSERT_TRUE(rx.ReceivePacket(got));
  EXPECT_EQ(got, MakePacket(12, 2));
}

INSTANTIATE_TEST_SUITE_P(Media, PeerFloorTest, ::testing::Values(Medium::Local, Medium::Tcp),
                         [](const auto& info) { return MediumName(info.param); });

}  // namespace
}  // namespace lxtest
