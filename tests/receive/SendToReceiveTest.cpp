// Lumisend's own sending engine pushes files and a tree into the receiving
// engine through an in-process link pair: every request of the sender must
// get exactly the response it expects, and the bytes and times must arrive.
#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

#include "ServerFixture.h"
#include "send/ObexClient.h"

namespace lumi::test {
namespace {

// The medium between the two sides: whole packets in each direction.
struct Air {
  bool serverOpen = false;
  bool linkUp = false;
  bool incoming = false;       // the server has not yet seen the new link
  bool clientDropped = false;  // the server sees the link go down once
  bool serverDropped = false;  // the client sees the link go down once
  std::deque<Bytes> toServer, toClient;
  std::vector<Bytes> clientSent, serverSent;
};

class PairSide : public IrDevice {
 public:
  PairSide(Air& air, bool server) : air_(air), server_(server) {}

  bool Request(uint32_t code, IrRequestBlock& b) override {
    b.setStatus(0);
    auto& inbox = server_ ? air_.toServer : air_.toClient;
    auto& outbox = server_ ? air_.toClient : air_.toServer;
    switch (code) {
      case IR_OPEN_SERVER:
        air_.serverOpen = true;
        break;
      case IR_CONNECT:
        if (!air_.serverOpen) {
          b.setStatus(256);
          break;
        }
        air_.linkUp = air_.incoming = true;
        WriteLink(b);
        b.setFlags(IRF_PEER_LUMISEND);  // each side is a Lumisend
        break;
      case IR_POLL: {
        uint32_t flags = 0;
        // The sending side's flag only.
        if (air_.linkUp && !server_) flags |= IRF_CONNECTED | IRF_PEER_LUMISEND;
        if (server_ && air_.incoming) {
          flags |= IRF_INCOMING | IRF_PEER_LUMISEND;
          air_.incoming = false;
          WriteLink(b);
        }
        if (!inbox.empty()) flags |= IRF_DATA;
        bool& dropped = server_ ? air_.clientDropped : air_.serverDropped;
        if (dropped) {
          flags |= IRF_LINK_DOWN;
          dropped = false;
        }
        b.setFlags(flags);
        break;
      }
      case IR_SEND:
        if (!air_.linkUp) {
          b.setStatus(32);
          break;
        }
        // An empty send puts nothing on the air, as the driver's does.
        if (b.count() > 0) outbox.emplace_back(b.packet(), b.packet() + b.count());
        (server_ ? air_.serverSent : air_.clientSent)
            .emplace_back(b.packet(), b.packet() + b.count());
        break;
      case IR_RECEIVE: {
        size_t n = 0;
        if (!inbox.empty()) {
          n = inbox.front().size();
          std::copy(inbox.front().begin(), inbox.front().end(), b.packet() + b.countBefore());
          inbox.pop_front();
        }
        b.setCount(uint32_t(n));
        break;
      }
      case IR_DISCONNECT:
        if (air_.linkUp) (server_ ? air_.serverDropped : air_.clientDropped) = true;
        air_.linkUp = false;
        air_.toServer.clear();
        air_.toClient.clear();
        break;
      default:
        break;
    }
    return true;
  }

 private:
  void WriteLink(IrRequestBlock& b) const {
    b.setLinkSpeed(4000000);
    b.setDataSize(server_ ? 2048 : 64);  // small pieces: many body packets
    Bytes info = ScriptedDevice::DevInfoWithName(server_ ? "Sender" : "Receiver");
    std::copy(info.begin(), info.end(), b.devInfo());
    b.setDevInfoLen(uint8_t(info.size()));
  }
  Air& air_;
  bool server_;
};

void PushFilesAndATree(int singleResponse) {
  TempHome home;
  home.settings.SingleResponse = singleResponse;
  RemoteState remote;
  RecordingDisplay display;
  CTransferUi ui{display, remote};
  Preferences prefs;
  Air air;
  PairSide serverSide(air, true), clientSide(air, false);
  EngineContext serverCtx{&serverSide, ui, remote, home.settings, prefs, [](int) {}};
  EngineContext clientCtx{&clientSide, ui, remote, home.settings, prefs, [](int) {}};
  SendQueue queue;
  CObexServer server(serverCtx);
  CObexClient client(clientCtx, queue);
  ASSERT_EQ(server.Open(), 0);
  ASSERT_EQ(client.Open(), 0);

  const fs::path src = home.Root() / "src";
  fs::create_directories(src / "tree" / "sub");
  fs::create_directories(src / "tree" / "empty");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += char(i * 7);
  TempHome::Write(src / "big.bin", big);
  TempHome::Write(src / "empty.txt", "");
  TempHome::Write(src / "tree" / "a.txt", "a");
  TempHome::Write(src / "tree" / "sub" / "b.txt", std::string(58, 'b'));  // one piece exactly
  struct timespec times[2] = {{897906600, 0}, {897906600, 0}};
  utimensat(AT_FDCWD, (src / "big.bin").c_str(), times, 0);
  for (const char* top : {"big.bin", "empty.txt", "tree"})
    queue.AddTail(std::make_unique<CSquirtOb>((src / top).string(), false));

  const fs::path mark = home.Root() / "dispatched";
  const fs::path prog = DispatchProgramPath(home.settings);
  fs::create_directories(prog.parent_path());
  TempHome::Write(prog, "#!/bin/sh\n: > " + mark.string() + "\n");
  fs::permissions(prog, fs::perms::owner_all);

  client.Start();
  for (int i = 0; i < 5000 && !(client.IsIdle() && queue.IsEmpty() &&
                                server.m_state == CObexServer::STATE_LISTENING && i > 2);
       ++i) {
    client.Step();
    server.Step();
  }
  EXPECT_TRUE(client.IsIdle());
  EXPECT_EQ(server.m_state, CObexServer::STATE_LISTENING);

  // Every request had its response, or in Single Response Mode the empty
  // send that answers nothing; the sender got only the ones it waits for.
  size_t unanswered = 0;
  for (const Bytes& r : air.serverSent) {
    if (r.empty()) {
      ++unanswered;
      continue;
    }
    EXPECT_TRUE(r[0] == 0x90 || r[0] == 0xA0) << HexDump(r);
  }
  EXPECT_EQ(air.serverSent.size(), air.clientSent.size());
  if (singleResponse) {
    // big.bin's body goes in three packets: the two before its last are
    // unanswered.
    EXPECT_EQ(unanswered, 2u);
  } else {
    EXPECT_EQ(unanswered, 0u);
  }
  // PUT requests: big.bin's header and three bodies, then a header and a
  // body for each small file, or, once big.bin's offer was confirmed, each
  // small file whole in one.
  size_t puts = 0;
  for (const Bytes& r : air.clientSent) puts += (r[0] & 0x7F) == 0x02;
  EXPECT_EQ(puts, singleResponse ? 4u + 3u : 4u + 2u * 3u);
  EXPECT_EQ(display.BoxTexts(), std::vector<std::string>{});

  EXPECT_EQ(TempHome::Tree(home.Inbox()),
            (std::vector<std::string>{"big.bin", "empty.txt", "tree", "tree/a.txt", "tree/empty",
                                      "tree/sub", "tree/sub/b.txt"}));
  EXPECT_TRUE(TempHome::Read(home.Inbox() / "big.bin") == big);
  EXPECT_EQ(TempHome::Read(home.Inbox() / "tree" / "sub" / "b.txt"), std::string(58, 'b'));
  struct stat st;
  ASSERT_EQ(stat((home.Inbox() / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 897906600);
  EXPECT_TRUE(WaitForPath(mark));  // the sender drops the link: dispatch runs
}

TEST(SendToReceiveTest, OwnSenderPushesFilesAndATreeIntoTheInboxInSingleResponseMode) {
  PushFilesAndATree(1);
}

TEST(SendToReceiveTest, OwnSenderPushesFilesAndATreeIntoTheInboxLockStep) {
  PushFilesAndATree(0);
}

}  // namespace
}  // namespace lumi::test
