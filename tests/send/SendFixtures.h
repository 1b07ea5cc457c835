#pragma once
// Fixtures for the sending tests: a temporary directory, files with fixed
// contents and times, the header bytes a packet should hold, and an engine
// wired to a scripted peer and a recording display.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteCompare.h"
#include "RecordingDisplay.h"
#include "ScriptedDevice.h"
#include "engine/EngineContext.h"
#include "send/ObexClient.h"
#include "send/SendQueue.h"

namespace lumi::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// 2020-01-02 03:04:05 UTC, given to every fixture file.
constexpr int64_t kFixtureTime = 1577934245;
constexpr const char* kFixtureTimeUtc = "20200102T030405Z";

// Writes bytes to path and sets its modification time to kFixtureTime.
void WriteFile(const std::string& path, const Bytes& bytes);
void MakeDir(const std::string& path);
// n bytes of a pattern that differs from piece to piece.
Bytes Pattern(size_t n);
// The descriptors this process holds open, to show that none was left open.
size_t OpenDescriptors();

// Headers and packets as the peer must see them (ASCII names only).
Bytes NameHeader(const std::string& name);
Bytes LengthHeader(uint32_t n);
Bytes TimeHeader(const std::string& text);
Bytes BodyHeader(const Bytes& data, bool end);
Bytes Packet(uint8_t code, const Bytes& data);
Bytes FileHeaderPacket(const std::string& name, uint32_t size);  // PUT, UTC time
Bytes SetPathIn(const std::string& name);
Bytes SetPathOut();

extern const Bytes kConnectFast;  // our CONNECT on a fast link
extern const Bytes kConnectSlow;  // our CONNECT on a 115200 bit/s link
extern const Bytes kConnectOk;    // the peer accepts, offering 0xFFFF
extern const Bytes kContinue;
extern const Bytes kSrmOffer;      // the SRM header of a first PUT packet
extern const Bytes kSrmConfirmed;  // CONTINUE taking it up
extern const Bytes kOk;

// One sending engine with its doubles. Open() has been made. The scripted
// peer is a Lumisend, offered Single Response Mode, unless a test says not.
struct EngineRig {
  ScriptedDevice dev;
  RecordingDisplay display;
  RemoteState remote;
  CTransferUi ui{display, remote};
  AppSettings settings;
  Preferences prefs;
  std::vector<int> sleeps;
  EngineContext ctx{&dev, ui, remote, settings, prefs, [this](int ms) { sleeps.push_back(ms); }};
  SendQueue queue;
  CObexClient client{ctx, queue};

  EngineRig();
  void Queue(const std::string& path);
  // Steps until the engine rests idle again; false after maxSteps.
  bool RunToIdle(int maxSteps = 2000);
  // Steps that ran in the last RunToIdle.
  int steps = 0;
  std::vector<int> BoxIds() const { return display.BoxIds(); }
};

}  // namespace lumi::test
