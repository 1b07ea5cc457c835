// The profile's identity, TLS over non-blocking sockets and the list of
// known peers, each on its own, without the driver around them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "lxdrv/Identity.h"
#include "lxdrv/KnownPeers.h"
#include "lxdrv/TlsStream.h"

namespace lxtest {
namespace {

using lxdrv::Identity;
using lxdrv::TlsContext;
using lxdrv::TlsStream;

std::string TempDir() {
  char tmpl[] = "/tmp/lumitls-XXXXXX";
  return mkdtemp(tmpl);
}

std::shared_ptr<Identity> Load(const std::string& dir, const std::string& nick) {
  std::string why;
  auto id = Identity::LoadOrMake(dir, nick, why);
  EXPECT_TRUE(id) << why;
  return id;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(IdentityTest, MadeOncePrivateAndKeptAcrossNicknames) {
  const std::string dir = TempDir() + "/data/lumisend";
  auto first = Load(dir, "alice");
  ASSERT_TRUE(first);
  EXPECT_TRUE(lxdrv::IsFingerprint(first->Fingerprint()));
  EXPECT_EQ(ModeOf(dir + "/key.pem"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/cert.pem"), 0600u);
  EXPECT_EQ(lxdrv::CommonNameOf(first->Certificate()), "alice");
  // The same key at the next start, under another nickname as well.
  auto again = Load(dir, "alice");
  auto renamed = Load(dir, "bob \xE2\x80\xAE");
  ASSERT_TRUE(again && renamed);
  EXPECT_EQ(again->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(renamed->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(lxdrv::CommonNameOf(renamed->Certificate()), "bob \xE2\x80\xAE");
  // Another profile is another identity.
  auto other = Load(TempDir(), "alice");
  ASSERT_TRUE(other);
  EXPECT_NE(other->Fingerprint(), first->Fingerprint());
}

TEST(IdentityTest, KeyThatOthersMayReadIsRefused) {
  const std::string dir = TempDir();
  ASSERT_TRUE(Load(dir, "alice"));
  ASSERT_EQ(chmod((dir + "/key.pem").c_str(), 0640), 0);
  std::string why;
  EXPECT_FALSE(Identity::LoadOrMake(dir, "alice", why));
  EXPECT_NE(why.find("0600"), std::string::npos) << why;
  // The reason never carries the key.
  EXPECT_EQ(why.find("PRIVATE"), std::string::npos) << why;
}

TEST(IdentityTest, PairCodeIsTheSameOnBothSides) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  const std::string ab = lxdrv::PairCode(a, b);
  EXPECT_EQ(ab.size(), 6u);
  EXPECT_EQ(ab.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(lxdrv::PairCode(b, a), ab);
  EXPECT_EQ(lxdrv::PairCode(std::string(64, 'B'), a), ab);
  EXPECT_NE(lxdrv::PairCode(a, c), ab);
}

// Two ends of a TLS stream over a socket pair with small buffers, so that
// reads and writes stop half way as they do on a busy network.
class TlsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = Load(TempDir(), "alice");
    bob_ = Load(TempDir(), "bob");
    std::string why;
    aliceCtx_ = TlsContext::Make(alice_, why);
    bobCtx_ = TlsContext::Make(bob_, why);
    ASSERT_TRUE(aliceCtx_ && bobCtx_) << why;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
    for (int fd : fds_) {
      int small = 4096;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    for (int fd : fds_) close(fd);
  }

  // Steps both handshakes until neither goes on; each side's result.
  std::pair<int, int> Handshake(const std::string& pin) {
    client_ = std::make_unique<TlsStream>(aliceCtx_, fds_[0], TlsStream::Role::Client, pin);
    server_ = std::make_unique<TlsStream>(bobCtx_, fds_[1], TlsStream::Role::Server);
    int c = 0, s = 0;
    for (int i = 0; i < 1000 && (c == 0 || s == 0); ++i) {
      if (c == 0) c = client_->Handshake();
      if (s == 0) s = server_->Handshake();
      if (c == 0 || s == 0) Wait();
    }
    return {c, s};
  }
  void Wait() {
    pollfd p[2] = {{fds_[0], POLLIN | POLLOUT, 0}, {fds_[1], POLLIN, 0}};
    poll(p, 2, 100);
  }

  std::shared_ptr<Identity> alice_, bob_;
  std::shared_ptr<TlsContext> aliceCtx_, bobCtx_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<TlsStream> client_, server_;
};

TEST_F(TlsPair, BothSidesLearnWhoTheOtherIs) {
  ASSERT_EQ(Handshake(bob_->Fingerprint()), std::make_pair(1, 1));
  EXPECT_EQ(client_->PeerFingerprint(), bob_->Fingerprint());
  EXPECT_EQ(client_->PeerName(), "bob");
  EXPECT_EQ(server_->PeerFingerprint(), alice_->Fingerprint());
  EXPECT_EQ(server_->PeerName(), "alice");
}

TEST_F(TlsPair, ClientRefusesServerWithAnotherKey) {
  auto [c, s] = Handshake(std::string(64, '0'));
  EXPECT_EQ(c, -1);
  EXPECT_TRUE(client_->Mismatch());
  EXPECT_EQ(s, -1);  // told by the client's alert, or by the stream ending
}

TEST_F(TlsPair, PlainBytesAreNoHandshake) {
  server_ = std::make_unique<TlsStream>(bobCtx_, fds_[1], TlsStream::Role::Server);
  const uint8_t connect[] = {0x80, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00};
  ASSERT_EQ(write(fds_[0], connect, sizeof connect), ssize_t(sizeof connect));
  int s = 0;
  for (int i = 0; i < 100 && s == 0; ++i) s = server_->Handshake();
  EXPECT_EQ(s, -1);
  EXPECT_FALSE(server_->Mismatch());
}

// A megabyte each way through 4 KiB socket buffers: writes taken in part
// and retried from another buffer, reads cut inside records, and bytes the
// stream holds decrypted that the socket no longer announces.
TEST_F(TlsPair, BytesArriveWholeThroughPartialWritesAndReads) {
  ASSERT_EQ(Handshake(bob_->Fingerprint()), std::make_pair(1, 1));
  std::vector<uint8_t> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 251);
  std::vector<uint8_t> got;
  std::vector<uint8_t> pending;  // what the writer still has to hand over, as a link keeps it
  size_t next = 0;
  bool sawBuffered = false;
  for (int round = 0; round < 200000 && got.size() < sent.size(); ++round) {
    if (pending.empty() && next < sent.size()) {
      const size_t n = std::min<size_t>(57000, sent.size() - next);
      pending.assign(sent.begin() + long(next), sent.begin() + long(next + n));
      next += n;
    }
    // What a write took but the socket did not goes out as the socket
    // takes it, as a link hands it over at its next request.
    client_->FlushOut();
    if (!pending.empty()) {
      ssize_t w = client_->Write(pending.data(), pending.size());
      if (w > 0)
        pending.erase(pending.begin(), pending.begin() + w);
      else
        ASSERT_EQ(errno, EAGAIN);
    }
    uint8_t buf[1000];  // smaller than a record
    ssize_t r = server_->Read(buf, sizeof buf);
    if (r > 0) {
      got.insert(got.end(), buf, buf + r);
      sawBuffered |= server_->Buffered() > 0;
    } else {
      ASSERT_EQ(r, -1);
      ASSERT_EQ(errno, EAGAIN);
      Wait();
    }
  }
  EXPECT_TRUE(got == sent);
  EXPECT_TRUE(sawBuffered);
  // The end of the stream reads as a peer that closed.
  client_.reset();
  close(fds_[0]);
  fds_[0] = -1;
  uint8_t b;
  ssize_t r = -1;
  for (int i = 0; i < 100 && r < 0; ++i) {
    r = server_->Read(&b, 1);
    if (r < 0) Wait();
  }
  EXPECT_EQ(r, 0);
}

TEST(KnownPeersTest, RemembersByFingerprintWithAnyNickname) {
  const std::string dir = TempDir();
  lxdrv::KnownPeers known(dir + "/lumisend.ini");
  EXPECT_EQ(known.Path(), dir + "/known-peers.ini");
  const std::string fa(64, 'a'), fb(64, 'b');
  const std::string odd = "al=ice, [x]%;\n\xE2\x80\xAE ";
  ASSERT_TRUE(known.Remember({fa, odd, "192.0.2.1:6500"}));
  ASSERT_TRUE(known.Remember({fb, "bob", "192.0.2.2:6500"}));
  auto a = known.ByFingerprint(std::string(64, 'A'));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nickname, odd);
  EXPECT_EQ(a->address, "192.0.2.1:6500");
  ASSERT_EQ(known.ByNickname(odd).size(), 1u);
  // Reached at a new address: the entry follows; the address it took over
  // no longer names the other peer.
  ASSERT_TRUE(known.Remember({fb, "bob", "192.0.2.1:6500"}));
  EXPECT_EQ(known.ByAddress("192.0.2.1:6500")->fingerprint, fb);
  EXPECT_EQ(known.ByFingerprint(fa)->address, "");
  EXPECT_EQ(known.All().size(), 2u);
  EXPECT_FALSE(known.Remember({"not-a-fingerprint", "x", ""}));
}

}  // namespace
}  // namespace lxtest
