#pragma once
// Pieces shared by the fault-injection tests: a raw TCP peer that speaks (or
// mangles) OBEX by hand, and the check that a Lumisend still serves the next
// transfer after a fault.
#include <gtest/gtest.h>
#include <cstdint>

#include <string>

#include "Harness.h"

namespace lumi::faults {

using namespace lumi::interop;

// One TCP connection to a loopback port, or one accepted from a listener.
class RawPeer {
 public:
  RawPeer() = default;
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connect(int port);
  // Listens on a free loopback port and returns it.
  int Listen();
  // Takes the next connection made to listener's port.
  bool AcceptFrom(RawPeer& listener, std::chrono::milliseconds limit);

  bool Write(const std::string& bytes);
  // One OBEX packet (code and the 16-bit length first); empty on timeout or
  // when the connection ended.
  std::string ReadPacket(std::chrono::milliseconds limit);
  // True when the other end has closed the connection.
  bool Closed(std::chrono::milliseconds limit);
  // Half-close: nothing more is sent, answers can still be read.
  void EndSending();
  void Close();

 private:
  int fd_ = -1, listener_ = -1;
  std::string buffered_;
};

// OBEX packets as a client would write them.
std::string ObexPacket(uint8_t code, const std::string& body);
std::string ConnectRequest(uint16_t maxPacket = 0x2000);
std::string NameHeader(const std::string& ascii);  // UTF-16BE with terminator
std::string LengthHeader(uint32_t length);
std::string BodyHeader(uint8_t id, const std::string& bytes);  // 0x48 body, 0x49 end

// obexftp pushes a small file and Lumisend stores it: the proof that it still
// serves transfers. The file is removed from the inbox again.
::testing::AssertionResult ServesAPush(Lumi& lumi, int port, const fs::path& scratch);

// A file of that size that takes no room on the disk.
bool SparseFile(const fs::path& path, off_t size);

// Makes the profile's key before its first start, as Lumisend would (P-256,
// mode 0600, in its data folder), with the openssl tool, and returns its
// fingerprint (the SHA-256 of the public key); empty when that failed.
std::string MakeIdentity(const Lumi& lumi);
// The profile knows the peer of that fingerprint, last reached at address.
void Know(const Lumi& lumi, const std::string& fingerprint, const std::string& address,
          const std::string& nickname);

// The inbox holds exactly these names (no partial or temporary file).
std::string InboxNames(const Lumi& lumi);
// Some file in the inbox has bytes: an object is being written.
bool Partial(const Lumi& lumi);

}  // namespace lumi::faults
