#pragma once
// The receiving engine against a scripted peer, a recording display and a
// throw-away home directory, with the request and response packets the
// tests exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "ByteCompare.h"
#include "RecordingDisplay.h"
#include "ScriptedDevice.h"
#include "TempHome.h"
#include "inbox/InboxFs.h"
#include "obex/Obex.h"
#include "receive/ObexServer.h"
#include "receive/SessionList.h"

namespace lumi::test {

// Responses.
inline const Bytes kContinue = Hex("90 00 03");
inline const Bytes kOk = Hex("A0 00 03");
inline const Bytes kFailure = Hex("80 00 03");
inline const Bytes kBadRequest = Hex("C0 00 03");
inline const Bytes kForbidden = Hex("C3 00 03");
inline const Bytes kTooLarge = Hex("CD 00 03");
inline const Bytes kInternalError = Hex("D0 00 03");
// CONNECT from a peer that accepts 8 KiB packets, and our answers to it.
inline const Bytes kConnect = Hex("80 00 07 10 00 20 00");
inline const Bytes kConnectOkFast = Hex("A0 00 07 10 00 DF AC");
inline const Bytes kConnectOkSlow = Hex("A0 00 07 10 00 37 EB");
inline const Bytes kConnectRefused = Hex("C3 00 07 10 00 DF AC");
inline const Bytes kDisconnect = Hex("81 00 03");
inline const Bytes kAbort = Hex("FF 00 03");
inline const Bytes kSetPathBack = Hex("85 00 05 01 00");
inline const Bytes kSetPathRoot = Hex("85 00 05 00 00");
inline const Bytes kEmptyEndOfBody = Hex("82 00 06 49 00 03");

inline Bytes NameH(std::string_view name) {
  Bytes out(2100);
  int n = obex::WriteNameHeader(out, name);
  out.resize(n < 0 ? 0 : size_t(n));
  return out;
}
inline Bytes LengthH(uint32_t v) {
  return Cat({Hex("C3"), Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}});
}
inline Bytes TimeH(std::string_view t) {
  return Cat({Bytes{0x44, 0, uint8_t(t.size() + 3)}, Ascii(t)});
}
inline Bytes BodyH(std::string_view data, bool end = false) {
  size_t n = data.size() + 3;
  return Cat({Bytes{uint8_t(end ? 0x49 : 0x48), uint8_t(n >> 8), uint8_t(n)}, Ascii(data)});
}
// A request: opcode, big-endian length, then the parts.
inline Bytes Req(uint8_t opcode, std::initializer_list<Bytes> parts = {}) {
  Bytes body = Cat(parts);
  size_t n = body.size() + 3;
  return Cat({Bytes{opcode, uint8_t(n >> 8), uint8_t(n)}, body});
}
inline Bytes SetPathInto(std::string_view name, uint8_t flags = 0x00) {
  return Req(0x85, {Bytes{flags, 0x00}, NameH(name)});
}

// Waits (bounded) for a file that a started program writes; the programs
// write elsewhere and rename into place, so a file that is there is whole.
inline bool WaitForPath(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

// A file of /proc, empty when it cannot be read. The scan below reads those
// of every process on the machine, and one that ends meanwhile fails the read
// (ESRCH), which a stream buffer would throw at.
inline std::string ProcText(const fs::path& p) {
  std::string text;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fd);
  return text;
}

// True while a process started from `program` runs (a script shows its path
// in its command line), or once it has written `mark`: a program that was
// started is seen one way or the other as soon as the start has returned.
inline bool StartedProgram(const fs::path& program, const fs::path& mark) {
  if (fs::exists(mark)) return true;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (ProcText(it->path() / "cmdline").find(program.string()) != std::string::npos) return true;
  }
  return fs::exists(mark);
}

// Records what the engine publishes while a controller is attached.
class RecordingShared : public ISharedStatus {
 public:
  void WriteView(Side side, const StatusBlock& block) override {
    if (side == Side::Server) view = block;
  }
  bool HasEvent(Side) const override { return true; }
  void SetEvent(Side side) override {
    events += side == Side::Server;
    if (onEvent) onEvent();
  }
  StatusBlock view;
  int events = 0;
  std::function<void()> onEvent;  // what a controller does when it is told
};

// A receiving engine in a temporary home, with a scripted peer, a recording
// display and its waits recorded instead of slept.
struct ServerRig {
  TempHome home;
  RemoteState remote;
  RecordingDisplay display;
  CTransferUi ui{display, remote};
  Preferences prefs;
  ScriptedDevice dev;
  std::vector<int> sleeps;
  EngineContext ctx{&dev,          ui,    remote,
                    home.settings, prefs, [this](int ms) { sleeps.push_back(ms); }};
  CObexServer server{ctx};
};

class ServerTest : public ::testing::Test, protected ServerRig {
 protected:
  void SetUp() override {
    dev.SetLink(2048, 4000000, ScriptedDevice::DevInfoWithName("Peer"));
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(EnsureInbox(home.settings), 0);
    display.Clear();
  }

  // A peer connects and its CONNECT is accepted, all in one step.
  void Connect(const Bytes& answer = kConnectOkFast) {
    dev.QueuePoll(IRF_INCOMING);
    dev.QueuePacket(kConnect);
    dev.ExpectSent(answer);
    server.Step();
    ASSERT_EQ(server.m_state, CObexServer::STATE_CONNECTED);
  }
  // One request answered with one expected response, in one step.
  void Exchange(const Bytes& request, const Bytes& response) {
    dev.QueuePacket(request);
    dev.ExpectSent(response);
    server.Step();
  }
  // A request that gets no response.
  void Deliver(const Bytes& request, std::vector<size_t> pieces = {}) {
    dev.QueuePacket(request, std::move(pieces));
    server.Step();
  }
  // Steps while the peer has something waiting (bounded).
  void StepWhileData() {
    for (int i = 0; i < 200 && dev.DataWaiting(); ++i) server.Step();
  }
  void LinkDown() {
    dev.QueuePoll(IRF_LINK_DOWN);
    server.Step();
  }
  size_t RequestsAfterLast(uint32_t code, uint32_t after) const {
    const auto& r = dev.requests();
    size_t at = r.size();
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i].code == after) at = i;
    size_t n = 0;
    for (size_t i = at; i < r.size(); ++i) n += r[i].code == code;
    return n;
  }
  // A dispatch program that leaves a mark when it runs.
  fs::path InstallDispatch() {
    const fs::path prog = DispatchProgramPath(home.settings);
    fs::create_directories(prog.parent_path());
    const fs::path mark = home.Root() / "dispatched";
    const std::string part = mark.string() + ".part";
    TempHome::Write(prog, "#!/bin/sh\ncp \"$LUMISEND_SESSION_LIST\" " + part +
                              " 2>/dev/null || : > " + part + "\nmv " + part + " " + mark.string() +
                              "\n");
    fs::permissions(prog, fs::perms::owner_all);
    return mark;
  }
  static bool WaitFor(const fs::path& p) { return WaitForPath(p); }
  // The dispatch program of InstallDispatch has run: its mark is taken away
  // once that run is over, so that a later run shows as a run of its own.
  bool Dispatched(const fs::path& mark) const {
    if (!WaitFor(mark)) return false;
    fs::remove(mark);
    const fs::path program = DispatchProgramPath(home.settings);
    for (int i = 0; i < 5000 && StartedProgram(program, mark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !StartedProgram(program, mark);
  }
  std::vector<std::string> Inbox() const { return TempHome::Tree(home.Inbox()); }
  std::string Prefix() const { return home.settings.InboxPrefix; }
};

}  // namespace lumi::test
