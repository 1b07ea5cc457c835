#include "FaultKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace lumi::faults {

RawPeer::~RawPeer() {
  Close();
  if (listener_ >= 0) close(listener_);
}

bool RawPeer::Connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Port 0 makes the kernel pick a free port, which getsockname can report only after bind. Returns
// 0 on failure.
int RawPeer::Listen() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

bool RawPeer::AcceptFrom(RawPeer& listener, std::chrono::milliseconds limit) {
  pollfd p{listener.listener_, POLLIN, 0};
  if (poll(&p, 1, int(limit.count())) <= 0) return false;
  fd_ = accept4(listener.listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd_ >= 0;
}

bool RawPeer::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into a false return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string RawPeer::ReadPacket(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (buffered_.size() >= 3) {
      const size_t len = (uint8_t(buffered_[1]) << 8) | uint8_t(buffered_[2]);
      // A length below 3 cannot cover its own head, so it never yields a packet and the call ends
      // empty at the limit or when the link ends. Bytes beyond len stay buffered for the next
      // call.
      if (len >= 3 && buffered_.size() >= len) {
        std::string packet = buffered_.substr(0, len);
        buffered_.erase(0, len);
        return packet;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return {};
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    buffered_.append(buf, size_t(n));
  }
}

// Data still arriving is read and thrown away until end of stream or an error such as a reset, so
// any answer of interest must be taken with ReadPacket first.
bool RawPeer::Closed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

void RawPeer::EndSending() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawPeer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string ObexPacket(uint8_t code, const std::string& body) {
  // The length counts the 3 head bytes: a 4-byte body gives 00 07. Bodies over 65532 bytes would
  // overflow the field.
  const size_t len = body.size() + 3;
  std::string p;
  p += char(code);
  p += char(len >> 8);
  p += char(len & 0xFF);
  return p + body;
}

std::string ConnectRequest(uint16_t maxPacket) {
  std::string data = {0x10, 0x00, char(maxPacket >> 8), char(maxPacket & 0xFF)};
  return ObexPacket(0x80, data);
}

// A zero high byte before each character is valid UTF-16BE for ASCII only. "a.txt" gives 10 bytes,
// 2 for the terminator and 3 for the head: length 15.
std::string NameHeader(const std::string& ascii) {
  std::string value;
  for (char c : ascii) {
    value += '\0';
    value += c;
  }
  value += std::string(2, '\0');
  const size_t len = value.size() + 3;
  return std::string{0x01, char(len >> 8), char(len & 0xFF)} + value;
}

std::string LengthHeader(uint32_t length) {
  return std::string{char(0xC3), char(length >> 24), char(length >> 16), char(length >> 8),
                     char(length)};
}

std::string BodyHeader(uint8_t id, const std::string& bytes) {
  const size_t len = bytes.size() + 3;
  return std::string{char(id), char(len >> 8), char(len & 0xFF)} + bytes;
}

::testing::AssertionResult ServesAPush(Lumi& lumi, int port, const fs::path& scratch) {
  // Without obexftp the check passes without testing anything.
  if (Which("obexftp").empty()) return ::testing::AssertionSuccess() << "no obexftp";
  if (!lumi.Running()) return ::testing::AssertionFailure() << "Lumisend has ended\n" << lumi.Log();
  const std::string bytes = RandomBytes(3000, 99);
  fs::create_directories(scratch);
  WriteFile(scratch / "next-one.bin", bytes);
  ObexftpRun run = Obexftp(port, {"-p", "next-one.bin"}, scratch);
  const fs::path got = lumi.Inbox() / "next-one.bin";
  if (!run.Done("next-one.bin") || ReadFile(got) != bytes)
    return ::testing::AssertionFailure() << "the next push failed:\n" << run.output << lumi.Log();
  fs::remove(got);
  return ::testing::AssertionSuccess();
}

bool SparseFile(const fs::path& path, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

std::string MakeIdentity(const Lumi& lumi) {
  const std::string openssl = Which("openssl");
  if (openssl.empty()) return {};
  const fs::path dir = lumi.Dir() / "data/lumisend", key = dir / "key.pem",
                 pub = lumi.Dir() / "public-key.der";
  fs::create_directories(dir);
  auto run = [](const std::vector<std::string>& argv) {
    Child c(argv, SpawnOptions{});
    std::string out = c.ReadAll(30s);
    return c.Wait(5s) == 0 ? out : std::string();
  };
  run({openssl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
       key.string()});
  if (chmod(key.c_str(), 0600) != 0) return {};
  run({openssl, "pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", pub.string()});
  const std::string digest = run({openssl, "dgst", "-sha256", "-r", pub.string()});
  return digest.size() > 64 ? digest.substr(0, 64) : std::string();
}

void Know(const Lumi& lumi, const std::string& fingerprint, const std::string& address,
          const std::string& nickname) {
  std::ofstream(lumi.SettingsFile().parent_path() / "known-peers.ini")
      << "[Known]\n"
      << fingerprint << "=" << address << "," << nickname << "\n";
}

std::string InboxNames(const Lumi& lumi) {
  std::set<std::string> names;
  std::error_code ec;
  // With the error_code overloads a missing inbox gives an empty string rather than an exception.
  // Subdirectories are listed too, and the set fixes the order for comparisons.
  for (auto it = fs::recursive_directory_iterator(lumi.Inbox(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.insert(fs::relative(it->path(), lumi.Inbox()).string());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

bool Partial(const Lumi& lumi) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(lumi.Inbox(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code gone;  // an entry renamed or removed meanwhile
    if (it->is_regular_file(gone) && it->file_size(gone) > 0 && !gone) return true;
  }
  return false;
}

}  // namespace lumi::faults
