/*
 * Builds the byte sequences a test expects on the wire, and the files and engine that should
 * produce them. Header builders each yield one length-prefixed block; these are concatenated and
 * wrapped by Packet, whose length covers its own three-byte head. EngineRig connects the engine to
 * its doubles, after which a test scripts the peer, queues paths, starts the client and steps it
 * until idle.
 */
#include "SendFixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumi::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumisend-send-XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl holds the real directory name afterwards.
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Taking an error_code keeps remove_all from reporting a failed removal by exception, which
  // would end the program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static void SetFixtureTime(const std::string& path) {
  const timespec times[2] = {{kFixtureTime, 0}, {kFixtureTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  {
    // The inner scope closes the stream before the time is set; a later flush would change the
    // modification time again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  SetFixtureTime(path);
}

void MakeDir(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  // i * 7 alone repeats every 256 bytes; i / 251 breaks that, so byte 0 is 0 but byte 256 is 1.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + i / 251) & 0xFF);
  return b;
}

size_t OpenDescriptors() {
  // The count includes "." and ".." and the descriptor of this scan, so only differences between
  // two calls mean anything.
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

Bytes NameHeader(const std::string& name) {
  // Two bytes per character plus a two-byte terminator: "x.bin" gives 3 + 2 * 6 = 15.
  const size_t len = 3 + 2 * (name.size() + 1);
  Bytes h{0x01, uint8_t(len >> 8), uint8_t(len)};
  for (char c : name) {
    h.push_back(0);
    h.push_back(uint8_t(c));
  }
  h.push_back(0);
  h.push_back(0);
  return h;
}

Bytes LengthHeader(uint32_t n) {
  return {0xC3, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

Bytes TimeHeader(const std::string& text) {
  const size_t len = 3 + text.size();
  return Cat({{0x44, uint8_t(len >> 8), uint8_t(len)}, Ascii(text)});
}

Bytes BodyHeader(const Bytes& data, bool end) {
  // 442 data bytes give 445, stored high byte first as 01 BD.
  const size_t len = 3 + data.size();
  return Cat({{uint8_t(end ? 0x49 : 0x48), uint8_t(len >> 8), uint8_t(len)}, data});
}

Bytes Packet(uint8_t code, const Bytes& data) {
  const size_t len = 3 + data.size();
  return Cat({{code, uint8_t(len >> 8), uint8_t(len)}, data});
}

Bytes FileHeaderPacket(const std::string& name, uint32_t size) {
  return Packet(
      0x02, Cat({NameHeader(name), LengthHeader(size), TimeHeader(kFixtureTimeUtc), kSrmOffer}));
}

Bytes SetPathIn(const std::string& name) {
  return Packet(0x85, Cat({{0x00, 0x00}, NameHeader(name)}));
}

Bytes SetPathOut() {
  return Hex("85 00 05 01 00");
}

const Bytes kConnectFast = Hex("80 00 07 10 00 DF AC");
const Bytes kConnectSlow = Hex("80 00 07 10 00 37 EB");
const Bytes kConnectOk = Hex("A0 00 07 10 00 FF FF");
const Bytes kContinue = Hex("90 00 03");
const Bytes kSrmOffer = Hex("97 01");
const Bytes kSrmConfirmed = Hex("90 00 05 97 01");
const Bytes kOk = Hex("A0 00 03");

EngineRig::EngineRig() {
  dev.SetPeerLumisend(true);
  settings.SendUTC = 1;
  client.Open();
}

void EngineRig::Queue(const std::string& path) {
  queue.AddTail(std::make_unique<CSquirtOb>(path));
}

bool EngineRig::RunToIdle(int maxSteps) {
  for (steps = 1; steps <= maxSteps; ++steps) {
    client.Step();
    // A client can be idle with its start still pending, so idleness alone does not end the run.
    if (client.IsIdle() && !client.m_startPending) return true;
  }
  return false;
}

}  // namespace lumi::test
