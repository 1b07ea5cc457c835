// Random request streams, well-formed and not: the engine must never crash,
// never touch anything outside the inbox and never leave a link in it
// followed. Run under the sanitizers this also checks every length it reads.
#include <random>

#include "ServerFixture.h"

namespace lumi::test {
namespace {

class RandomPeer {
 public:
  explicit RandomPeer(unsigned seed) : gen_(seed) {}

  Bytes Request() {
    static const uint8_t kOps[] = {0x02, 0x82, 0x82, 0x02, 0x85, 0x83, 0x03,
                                   0xFF, 0x81, 0x80, 0x04, 0x7F, 0x05};
    uint8_t op = Pick(10) == 0 ? uint8_t(gen_()) : kOps[Pick(sizeof kOps)];
    Bytes body;
    if ((op & 0x7F) == 0x05) body = {uint8_t(Pick(4)), 0x00};
    if ((op & 0x7F) == 0x00) body = {0x10, 0x00, uint8_t(Pick(256)), uint8_t(Pick(256))};
    for (size_t n = Pick(5); n > 0; --n) body = Cat({body, Header()});
    size_t length = body.size() + 3;
    if (Pick(50) == 0) length = Pick(70000);  // a length field that lies
    return Cat({Bytes{op, uint8_t(length >> 8), uint8_t(length)}, body});
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }

  Bytes Header() {
    static const char* kNames[] = {"a.txt", "b",   "..", ".",  "../x",      "a/b",        "/etc/x",
                                   "link",  "dir", "",   "x@", "index.txt", "caf\xC3\xA9"};
    switch (Pick(16)) {
      case 0:
      case 1:
      case 2:
        if (Pick(8) == 0) {  // raw units: odd counts, lone surrogates, inner zeros
          Bytes units;
          for (size_t n = Pick(12); n > 0; --n) units.push_back(uint8_t(gen_()));
          return Cat({Bytes{0x01, 0, uint8_t(units.size() + 3)}, units});
        }
        return NameH(kNames[Pick(sizeof kNames / sizeof *kNames)]);
      case 3:
        return LengthH(uint32_t(gen_()));
      case 4:
        return TimeH(Pick(2) ? "19980615T103000Z" : "99999999T999999");
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
        return BodyH(std::string(Pick(600), 'b'), false);
      case 10:
      case 11:
        return BodyH(std::string(Pick(40), 'e'), true);
      case 12: {  // a header whose length field is wrong
        uint16_t len = uint16_t(Pick(8));
        return Bytes{uint8_t(Pick(2) ? 0x48 : 0x42), uint8_t(len >> 8), uint8_t(len), 0x00};
      }
      default:
        return Bytes{uint8_t(gen_()), 0x00, 0x05, 0x01, 0x02};
    }
  }

  std::mt19937 gen_;
};

TEST_F(ServerTest, RandomRequestsStayInsideTheInbox) {
  fs::create_directory_symlink(home.Outside(), home.Inbox() / "link");
  TempHome::Write(home.Inbox() / "index.txt", std::string(3000, 'i'));
  prefs.promptOnReplace = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RandomPeer peer(seed);
    for (int i = 0; i < 400; ++i) {
      if (server.m_state == CObexServer::STATE_LISTENING) {
        dev.QueuePoll(IRF_INCOMING);
        dev.QueuePacket(kConnect);
        server.Step();
      }
      dev.QueuePacket(peer.Request(), {size_t(1 + i % 7), 100});
      for (int s = 0; s < 6 && dev.DataWaiting(); ++s) server.Step();
      // A packet the engine gave up on is drained as the peer's loss.
      IrRequestBlock scratch;
      while (dev.DataWaiting()) dev.Request(IR_RECEIVE, scratch);
    }
    server.Cancel();
  }
  EXPECT_TRUE(TempHome::Tree(home.Outside()).empty());
  EXPECT_TRUE(fs::is_symlink(home.Inbox() / "link"));
  for (const auto& entry : fs::recursive_directory_iterator(home.Inbox())) {
    if (entry.path() == home.Inbox() / "link" || entry.path().filename() == "x@") continue;
    EXPECT_TRUE(entry.is_regular_file() || entry.is_directory()) << entry.path();
    EXPECT_NE(entry.path().filename().string().back(), '@') << entry.path();  // no temporary left
  }
}

}  // namespace
}  // namespace lumi::test
