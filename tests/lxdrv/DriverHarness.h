#pragma once
// Test access to the real driver module: its devices opened with their own
// settings files, engines that make requests the way the protocol engines do,
// and a raw peer that writes chosen bytes in chosen pieces.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/IrRequestBlock.h"

struct lxdrv_entry;
struct lxdrv_device;

namespace lxtest {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

// The media the transport tests run over, each as a test parameter.
// Tls: TCP between two devices, the sender holding the receiver to its key.
enum class Medium { Local, Tcp, Tls };
// The medium's name in test names.
inline std::string MediumName(Medium m) {
  return m == Medium::Local ? "Local" : m == Medium::Tcp ? "Tcp" : "Tls";
}

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One device of the module, opened with a settings file holding keys of
// section "lxdrv".
class Device : public lumi::IrDevice {
 public:
  explicit Device(const Settings& keys);
  ~Device() override;
  bool Request(uint32_t code, lumi::IrRequestBlock& block) override;
  int WakeFd() override;
  bool SendPending() override;
  bool Opened() const { return dev_ != nullptr; }
  // Writes the settings file anew, as the program does while the device is open.
  void Rewrite(const Settings& keys);
  // The module's peer list text.
  std::string PeerList();
  std::string Query(const std::string& what) override;
  bool Trust(const std::string& what) override;
  // The folder of its settings file (the list of known peers goes beside it).
  const std::string& Dir() const { return dir_.Path(); }
  // This profile's fingerprint.
  std::string Fingerprint();
  // Makes the peer of that fingerprint known at that address.
  void Know(const std::string& fingerprint, const std::string& address,
            const std::string& nickname = "peer");

 private:
  TempDir dir_;
  const lxdrv_entry* entry_;
  lxdrv_device* dev_ = nullptr;
};

// Requests made like an engine, through its own request block.
class Engine {
 public:
  explicit Engine(lumi::IrDevice& dev) : dev_(dev) {}
  lumi::IrRequestBlock block;

  uint32_t Do(uint32_t code);
  uint32_t Poll() { return Do(IR_POLL); }
  uint32_t Flags() const { return block.flags(); }
  uint32_t Send(const Bytes& packet);
  // Polls (also driving `others`) until the flags have one of `want`; false
  // after timeoutMs.
  bool PollFor(uint32_t want, const std::vector<Engine*>& others = {}, int timeoutMs = 5000);
  // Assembles one packet as the engines do, reading at each IRF_DATA; the
  // sizes of the pieces are kept in pieces.
  bool ReceivePacket(Bytes& out, const std::vector<Engine*>& others = {}, int timeoutMs = 5000);
  std::string PeerName() const;  // nickname after one hint byte and the charset
  std::vector<uint32_t> pieces;

 private:
  lumi::IrDevice& dev_;
};

// A packet with opcode 0x02, the given total length and a recognisable body.
Bytes MakePacket(size_t length, uint8_t seed = 0);

// A peer made of a bare socket: connects to a local room's receiving side
// (and sends the hello) or to a TCP address, then writes what it is told.
class RawPeer {
 public:
  static std::unique_ptr<RawPeer> ToRoom(const std::string& room, const std::string& nickname);
  static std::unique_ptr<RawPeer> ToTcp(uint16_t port);
  // A connected socket from elsewhere (taken).
  static std::unique_ptr<RawPeer> Adopt(int fd) {
    return std::unique_ptr<RawPeer>(new RawPeer(fd));
  }
  ~RawPeer();
  void Write(const Bytes& b);
  // Reads what has arrived within timeoutMs (at least `want` bytes if it can).
  Bytes Read(size_t want, int timeoutMs = 3000);
  void Close();
  // True when the other end has closed (waits up to timeoutMs for it).
  bool ClosedByPeer(int timeoutMs = 1000);
  int fd() const { return fd_; }

 private:
  explicit RawPeer(int fd) : fd_(fd) {}
  int fd_;
};

void SleepMs(int ms);
// A loopback port that nothing listened on a moment ago, so that runs of the
// tests from several build trees at once do not meet on fixed ports.
uint16_t FreePort();
// "127.0.0.1:<port>"
std::string Loopback(uint16_t port);
std::string ModulePath();

}  // namespace lxtest
