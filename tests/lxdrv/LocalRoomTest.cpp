// The local medium's room: discovery, one link at a time, leftovers of dead
// programs, and rooms that are not safe to use.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "DriverHarness.h"

namespace lxtest {
namespace {

namespace fs = std::filesystem;

// Gives each test its own room path inside a temporary directory. The room itself is not created
// here: the driver does that when a side is opened.
class LocalRoomTest : public ::testing::Test {
 protected:
  // No Peer is set, so a connect may take any receiving side in the room other than the device's
  // own.
  std::unique_ptr<Device> Make(const std::string& nick) {
    return std::make_unique<Device>(Settings{{"Room", room_}, {"Nickname", nick}});
  }
  TempDir tmp_;
  // Must stay below tmp_: members are initialised in order of declaration, and this one uses its
  // path.
  std::string room_ = tmp_.Path() + "/room";
};

// Polls both ends in turn from one thread until each has reported the link. The flags are gathered
// over the rounds, since the two ends need not report it in the same one. Gives up after 3000
// rounds, at least 3 seconds.
bool Linked(Engine& tx, Engine& rx) {
  bool connected = false, incoming = false;
  for (int i = 0; i < 3000 && !(connected && incoming); ++i) {
    rx.Poll();
    incoming |= (rx.Flags() & IRF_INCOMING) != 0;
    tx.Poll();
    connected |= (tx.Flags() & IRF_CONNECTED) != 0;
    SleepMs(1);
  }
  return connected && incoming;
}

TEST_F(LocalRoomTest, OwnReceivingSideIsNoPeer) {
  auto a = Make("alpha");
  Engine rx(*a), tx(*a);
  ASSERT_EQ(rx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(tx.Do(IR_OPEN_CLIENT), 0u);
  // The only socket in the room is the device's own, so 256, no peer found, shows that it was
  // passed over.
  EXPECT_EQ(tx.Do(IR_CONNECT), 256u);
  struct stat st;
  ASSERT_EQ(stat(room_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 lets in the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a new room is private";
}

// The room's receiving sides are the peers listed, by nickname; Peer picks
// one of them, read again at each connect, and one not in the room is no peer.
TEST_F(LocalRoomTest, PeerPicksAReceivingSideByNickname) {
  auto a = Make("alpha"), b = Make("beta"), c = Make("gamma");
  Engine aRx(*a), bRx(*b), cTx(*c);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(cTx.Do(IR_OPEN_CLIENT), 0u);
  const std::string list = c->PeerList();
  EXPECT_NE(list.find("alpha\tlocal\t"), std::string::npos) << list;
  EXPECT_NE(list.find("beta\tlocal\t"), std::string::npos) << list;
  EXPECT_EQ(list.find("gamma"), std::string::npos) << "never itself: " << list;

  for (const char* name : {"beta", "alpha"}) {
    // The file is written as a whole, so Room and Nickname are repeated. The device stays open,
    // and the connect below must pick up the new Peer by itself.
    c->Rewrite({{"Room", room_}, {"Nickname", "gamma"}, {"Peer", name}});
    EXPECT_NE(c->PeerList().find(std::string(name) + "\tlocal\trx-"), std::string::npos);
    // 2 means the connect is under way; the link is up only when the flags say so.
    ASSERT_EQ(cTx.Do(IR_CONNECT), 2u) << name;
    Engine& rx = std::string(name) == "beta" ? bRx : aRx;
    ASSERT_TRUE(Linked(cTx, rx)) << name;
    EXPECT_EQ(cTx.PeerName(), name);
    cTx.Do(IR_DISCONNECT);
    ASSERT_TRUE(rx.PollFor(IRF_LINK_DOWN)) << name;
  }
  c->Rewrite({{"Room", room_}, {"Nickname", "gamma"}, {"Peer", "delta"}});
  // Alpha and beta are both free at this point, yet a Peer that is not in the room gives 256:
  // there is no falling back to another receiving side.
  EXPECT_EQ(cTx.Do(IR_CONNECT), 256u);
}

// B may link to alpha or to gamma, as no Peer is set, and the test has to hold for both outcomes.
TEST_F(LocalRoomTest, RoomCarriesOneLinkAtATime) {
  auto a = Make("alpha"), b = Make("beta"), c = Make("gamma");
  Engine aRx(*a), bTx(*b), cRx(*c), cTx(*c);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(cRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(cTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(bTx.PollFor(IRF_CONNECTED));
  // The room is busy for C now; when B's link is to C's own receiving side,
  // C finds no peer instead (waiting for the medium would hold up B's link).
  const uint32_t busy = bTx.PeerName() == "gamma" ? 256u : 23u;
  // Asked before either receiving side has been polled: the room counts as taken from the connect
  // on, not from the moment the receiver notices.
  EXPECT_EQ(cTx.Do(IR_CONNECT), busy);
  bool up = false;
  for (int i = 0; i < 3000 && !up; ++i) {
    aRx.Poll();
    cRx.Poll();
    // Either receiving side may be the one B reached, so the flags of both are combined.
    up = ((aRx.Flags() | cRx.Flags()) & IRF_INCOMING) != 0;
    SleepMs(1);
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(cTx.Do(IR_CONNECT), busy);
  bTx.Do(IR_DISCONNECT);
  // The room is free as soon as B hangs up, without a poll by the receiving side in between. Alpha
  // is the only candidate left: B has no receiving side, and C does not link to itself.
  EXPECT_EQ(cTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(Linked(cTx, aRx)) << "C never reached A";
  EXPECT_EQ(cTx.PeerName(), "alpha");
  EXPECT_EQ(aRx.PeerName(), "gamma");
}

TEST_F(LocalRoomTest, ALinkIsUpWithoutAStepOfThePeer) {
  auto a = Make("alpha"), b = Make("beta");
  Engine aRx(*a), bTx(*b);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  // A's program is busy elsewhere: nothing polls its receiving side.
  ASSERT_TRUE(bTx.PollFor(IRF_CONNECTED, {}, 2000));
  EXPECT_EQ(bTx.PeerName(), "alpha");
  const Bytes packet = MakePacket(300);
  // Sent before A has polled even once, so the packet has to wait for it behind the link's
  // opening.
  EXPECT_EQ(bTx.Send(packet), 0u);
  // Its next poll finds the link, the peer's name and the packet waiting.
  ASSERT_TRUE(aRx.PollFor(IRF_INCOMING));
  EXPECT_EQ(aRx.PeerName(), "beta");
  Bytes got;
  ASSERT_TRUE(aRx.ReceivePacket(got));
  EXPECT_EQ(got, packet);
}

// Both devices have both sides open, so each could link to the other. A connects first, and B's
// own attempt must neither block nor disturb that link.
TEST_F(LocalRoomTest, AConnectWhileAPeerLinksToUsFindsNoPeerYet) {
  auto a = Make("alpha"), b = Make("beta");
  Engine aRx(*a), aTx(*a), bRx(*b), bTx(*b);
  for (Engine* rx : {&aRx, &bRx}) ASSERT_EQ(rx->Do(IR_OPEN_SERVER), 0u);
  for (Engine* tx : {&aTx, &bTx}) ASSERT_EQ(tx->Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(aTx.Do(IR_CONNECT), 2u);
  // B's own receiving side holds the medium's link, not yet polled: waiting
  // for the medium would hold that link up, so B is told to try again later.
  EXPECT_EQ(bTx.Do(IR_CONNECT), 256u);
  ASSERT_TRUE(bRx.PollFor(IRF_INCOMING));
  EXPECT_EQ(bRx.PeerName(), "alpha");
  // Polling has made the link known to B's receiving side, but the answer stays 256, not the 23
  // that a busy room gives an outsider.
  EXPECT_EQ(bTx.Do(IR_CONNECT), 256u);
  aTx.Do(IR_DISCONNECT);
  // B's receiving side sees the end of the link before B connects again; then the same request
  // succeeds in the other direction.
  EXPECT_TRUE(bRx.PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(Linked(bTx, aRx));
  EXPECT_EQ(bTx.PeerName(), "alpha");
}

TEST_F(LocalRoomTest, PeerGoingDownFreesTheRoom) {
  auto a = Make("alpha"), b = Make("beta"), c = Make("gamma");
  Engine aRx(*a), bTx(*b), cTx(*c);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(cTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(Linked(bTx, aRx));
  // The receiving side ends the link here, and B never disconnects by itself: it only polls and
  // sees the link go down. That must be enough for C to get 2 instead of 23.
  aRx.Do(IR_DISCONNECT);
  ASSERT_TRUE(bTx.PollFor(IRF_LINK_DOWN));
  EXPECT_EQ(cTx.Do(IR_CONNECT), 2u) << "a link that went down still holds the room";
}

TEST_F(LocalRoomTest, SocketsOfDeadProgramsAreSkippedAndRemoved) {
  auto b = Make("beta");
  Engine bTx(*b);
  // Opening comes before the bind below because it creates the room directory; the fixture only
  // names it.
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  std::string stale = room_ + "/rx-999999-1.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the array holds, into a zeroed address, keeps the path terminated.
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  // Bound but never listened on: the name looks like a receiving side's, but a connect to it is
  // refused.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, as after a crash
  EXPECT_EQ(bTx.Do(IR_CONNECT), 256u);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(LocalRoomTest, ReceivingSideWhoseSocketVanishedAsksToBeOpenedAgain) {
  auto a = Make("alpha"), b = Make("beta");
  Engine aRx(*a), bTx(*b);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  EXPECT_EQ(aRx.Poll(), 0u);
  pollfd wake{a->WakeFd(), POLLIN, 0};
  // The descriptor has to be quiet first, or the wake-up after the removal would prove nothing.
  EXPECT_EQ(poll(&wake, 1, 200), 0);
  for (const auto& e : fs::directory_iterator(room_)) {
    if (e.path().filename().string().rfind("rx-", 0) == 0) fs::remove(e.path());
  }
  // A program asleep with nothing under way is woken to find it out.
  EXPECT_EQ(poll(&wake, 1, 5000), 1) << "the socket's removal does not wake the program";
  // 45 asks for the side to be opened again. It is polled twice because the answer must last until
  // that is done, not be given once and lost.
  EXPECT_EQ(aRx.Poll(), 45u);
  EXPECT_EQ(aRx.Poll(), 45u);
  // The same engine opens again without closing first, and the link below shows that the new
  // socket can be found.
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  EXPECT_TRUE(Linked(bTx, aRx));
}

TEST_F(LocalRoomTest, ClosedReceivingSideLeavesNoSocket) {
  auto a = Make("alpha");
  Engine aRx(*a);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  // The device is still open at this point, so the socket has to go with IR_CLOSE itself and not
  // only with the device.
  aRx.Do(IR_CLOSE);
  for (const auto& e : fs::directory_iterator(room_))
    EXPECT_NE(e.path().filename().string().rfind("rx-", 0), 0u) << e.path();
}

// Each case prepares one kind of room that the driver must turn down, and both the receiving and
// the sending side have to answer 42.
TEST_F(LocalRoomTest, UnsafeRoomsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  std::vector<Case> cases = {
      {"writable by others",
       [](const std::string& r) {
         fs::create_directories(r);
         // The mode is set separately because the umask cuts what create_directories asks for:
         // with 022, 0777 would become 0755 and the case would test nothing.
         chmod(r.c_str(), 0777);
       }},
      {"group-writable",
       [](const std::string& r) {
         fs::create_directories(r);
         chmod(r.c_str(), 0770);
       }},
      {"a file", [](const std::string& r) { std::ofstream(r) << "x"; }},
      {"a symlink",
       [this](const std::string& r) {
         fs::create_directories(tmp_.Path() + "/real");
         // The target gets the mode a good room has, so the link itself is the only reason left to
         // refuse it.
         chmod((tmp_.Path() + "/real").c_str(), 0700);
         fs::create_directory_symlink(tmp_.Path() + "/real", r);
       }},
      {"relative", [](const std::string&) {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Compared as std::string, since == on two char pointers would compare addresses. The relative
    // case gets the bare name "room"; the others get r0 to r3 in the temporary directory, so none
    // meets another's leftovers.
    std::string room =
        c.what == std::string("relative") ? "room" : tmp_.Path() + "/r" + std::to_string(n++);
    c.make(room);
    Device d(Settings{{"Room", room}});
    Engine rx(d), tx(d);
    EXPECT_EQ(rx.Do(IR_OPEN_SERVER), 42u) << c.what;
    EXPECT_EQ(tx.Do(IR_OPEN_CLIENT), 42u) << c.what;
  }
}

TEST_F(LocalRoomTest, SettingsComeFromFileAndEnvironment) {
  // Neither device names a Room, so both must arrive at the same default below this directory.
  setenv("XDG_RUNTIME_DIR", tmp_.Path().c_str(), 1);
  setenv("LXDRV_NICKNAME", "from-the-environment-and-far-too-long", 1);
  auto a = std::make_unique<Device>(Settings{{"Nickname", "from-file"}});
  // Removed before b is made, so the variable reaches a alone, where it has to win over the file's
  // nickname, and b keeps the one from its file.
  unsetenv("LXDRV_NICKNAME");
  auto b = std::make_unique<Device>(
      Settings{{"Nickname", "b"}, {"LinkSpeed", "115200"}, {"DataSize", "512"}});
  // Gone before either side is opened: the default room must have been settled when the devices
  // were made.
  unsetenv("XDG_RUNTIME_DIR");
  Engine aRx(*a), bTx(*b);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  ASSERT_EQ(bTx.Do(IR_OPEN_CLIENT), 0u);
  EXPECT_TRUE(fs::is_directory(tmp_.Path() + "/lumisend-room")) << "default room";
  ASSERT_EQ(bTx.Do(IR_CONNECT), 2u);
  ASSERT_TRUE(Linked(bTx, aRx));
  // The 20 bytes of "from-the-environment" plus "-a" make 22, and the rest of the variable is
  // dropped.
  EXPECT_EQ(bTx.PeerName(), "from-the-environment-a") << "cut to 22 bytes";
  EXPECT_EQ(bTx.block.linkSpeed(), 115200u);
  EXPECT_EQ(bTx.block.dataSize(), 512u);
  // A's file sets no speed, so its block shows the default: B's 115200 stays B's own and does not
  // cross the link.
  EXPECT_EQ(aRx.block.linkSpeed(), 4000000u);
}

TEST_F(LocalRoomTest, BadHelloIsNeverAnIncomingLink) {
  auto a = Make("alpha");
  Engine aRx(*a);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  // Only alpha receives in this room, so the one rx- entry is its socket.
  std::string path;
  for (const auto& e : fs::directory_iterator(room_))
    if (e.path().filename().string().rfind("rx-", 0) == 0) path = e.path();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Bytes junk(37, 0x41);
  ASSERT_EQ(write(fd, junk.data(), junk.size()), 37);
  // Neither flag may show up: a peer that was never announced as a link must not be reported as a
  // lost one either.
  EXPECT_FALSE(aRx.PollFor(IRF_INCOMING | IRF_LINK_DOWN, {}, 300));
  // The driver hung up on it and takes the next peer.
  close(fd);
  auto peer = RawPeer::ToRoom(room_, "good");
  ASSERT_TRUE(peer);
  EXPECT_TRUE(aRx.PollFor(IRF_INCOMING));
  EXPECT_EQ(aRx.PeerName(), "good");
}

TEST_F(LocalRoomTest, PeerThatNeverSaysHelloIsDropped) {
  auto a = Make("alpha");
  Engine aRx(*a);
  ASSERT_EQ(aRx.Do(IR_OPEN_SERVER), 0u);
  std::string path;
  for (const auto& e : fs::directory_iterator(room_))
    if (e.path().filename().string().rfind("rx-", 0) == 0) path = e.path();
  // Kept open to the end of the test, so that the driver's deadline, not a hang-up, is what gets
  // rid of this peer.
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  aRx.Poll();  // takes the silent one
  // Nothing comes on any socket, and nothing but the driver's own deadline
  // wakes the program: it need not poll meanwhile.
  pollfd wake{a->WakeFd(), POLLIN, 0};
  // Quiet for 200 ms and then awake within 8 seconds: the wake-up has to come from the deadline,
  // not from the connect that the poll above has already dealt with.
  EXPECT_EQ(poll(&wake, 1, 200), 0);
  EXPECT_EQ(poll(&wake, 1, 8000), 1) << "the hello's deadline does not wake the program";
  // This poll lets the driver deal with the expired deadline; afterwards the descriptor must be
  // quiet again, or a sleeping program would spin.
  aRx.Poll();
  wake.revents = 0;
  EXPECT_EQ(poll(&wake, 1, 200), 0) << "the expired deadline keeps waking the program";
  // A new peer must get through although the silent one still holds its end of the socket open.
  auto peer = RawPeer::ToRoom(room_, "patient");
  ASSERT_TRUE(peer);
  EXPECT_TRUE(aRx.PollFor(IRF_INCOMING, {}, 8000));
  EXPECT_EQ(aRx.PeerName(), "patient");
  close(silent);
}

}  // namespace
}  // namespace lxtest
