/*
 * Gives the tests their handles on the built driver module, which is loaded once per process and
 * shared by the devices. A Device owns a settings folder and the device opened from it; an Engine
 * holds a request block and passes it through lumi::IrControl to its Device. A RawPeer is a plain
 * socket with no driver behind it, for checking the exact bytes on a link. An engine's flags are
 * looked at after a poll, so the waiting loops here poll, test and sleep until a deadline.
 */
#include "DriverHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "lxdrv/abi/lxdrv_abi.h"

namespace lxtest {

namespace {

const lxdrv_entry* Table() {
  // The static runs this once, so start is called a single time however many devices are opened.
  // If it throws, nothing is kept and the next call tries again.
  static const lxdrv_entry* table = [] {
    void* m = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) throw std::runtime_error(dlerror());
    auto fn = reinterpret_cast<lxdrv_entry_fn>(dlsym(m, LXDRV_ENTRY_SYMBOL));
    if (!fn) throw std::runtime_error("no entry table");
    const lxdrv_entry* t = fn();
    t->start();
    return t;
  }();
  return table;
}

long long NowMs() {
  using namespace std::chrono;
  // A steady clock keeps a change of the system time from stretching or cutting the time-outs.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ModulePath() {
  return LXDRV_MODULE_PATH;
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  // The port is found, not reserved: it must be released here so that the driver can listen on it.
  close(fd);
  return ntohs(addr.sin_port);
}

std::string Loopback(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/lxdrvtest-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::filesystem::remove_all(path_);
}

Device::Device(const Settings& keys) : entry_(Table()) {
  // The settings file must exist before open is given its path. A null device is kept, not thrown,
  // and the methods below then answer with empty text, false or -1.
  Rewrite(keys);
  uint32_t error = 0;
  dev_ = entry_->open(LXDRV_DEVICE_NAME, (dir_.Path() + "/lumisend.ini").c_str(), &error);
}

void Device::Rewrite(const Settings& keys) {
  std::ofstream f(dir_.Path() + "/lumisend.ini");
  f << "[main]\nTimerInterval=50\n[lxdrv]\n";
  for (const auto& [k, v] : keys) f << k << "=" << v << "\n";
}

std::string Device::Query(const std::string& what) {
  if (!dev_) return {};
  // The first call, without a buffer, only asks for the length; the second fills the text, and its
  // result sets the final size.
  std::string text(entry_->query(dev_, what.c_str(), nullptr, 0), '\0');
  text.resize(entry_->query(dev_, what.c_str(), text.data(), uint32_t(text.size())));
  return text;
}

bool Device::Trust(const std::string& what) {
  // Here 0 means success, whereas request reports it as 1.
  return dev_ && entry_->trust(dev_, what.c_str()) == 0;
}

std::string Device::Fingerprint() {
  std::string fp = Query("identity");
  // Without its newline the fingerprint can stand as a key on one line of the file that Know
  // writes.
  if (!fp.empty() && fp.back() == '\n') fp.pop_back();
  return fp;
}

void Device::Know(const std::string& fingerprint, const std::string& address,
                  const std::string& nickname) {
  // Appends, so peers from earlier calls stay, each under a [Known] heading of its own.
  std::ofstream f(dir_.Path() + "/known-peers.ini", std::ios::app);
  f << "[Known]\n" << fingerprint << "=" << address << "," << nickname << "\n";
}

std::string Device::PeerList() {
  if (!dev_) return {};
  std::string text(entry_->peers(dev_, nullptr, 0), '\0');
  text.resize(entry_->peers(dev_, text.data(), uint32_t(text.size())));
  return text;
}

Device::~Device() {
  if (dev_) entry_->close(dev_);
}

bool Device::Request(uint32_t code, lumi::IrRequestBlock& block) {
  return dev_ && entry_->request(dev_, code, block.data(), lumi::IrRequestBlock::kSize) == 1;
}

int Device::WakeFd() {
  return dev_ ? entry_->wake_fd(dev_) : -1;
}

bool Device::SendPending() {
  return dev_ && entry_->send_pending(dev_) != 0;
}

uint32_t Engine::Do(uint32_t code) {
  // This value marks a request that did not get through at all, apart from a status the driver
  // wrote.
  if (!lumi::IrControl(&dev_, code, block)) return 0xFFFFFFFFu;
  return block.status();
}

uint32_t Engine::Send(const Bytes& packet) {
  // An empty packet's data() may be null, which memcpy must not be given.
  if (!packet.empty()) std::memcpy(block.packet(), packet.data(), packet.size());
  block.setCount(uint32_t(packet.size()));
  return Do(IR_SEND);
}

bool Engine::PollFor(uint32_t want, const std::vector<Engine*>& others, int timeoutMs) {
  long long end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    // Both ends of a link may be engines of the same test, so the others get their turn before
    // this one is checked.
    for (Engine* o : others) o->Poll();
    Poll();
    if (Flags() & want) return true;
    SleepMs(1);
  }
  return false;
}

// Gathers one packet in the block from as many receives as it takes. countBefore tells how many
// bytes are already there. A packet announcing 3000 bytes that comes as 2000 and 1000 leaves
// countBefore at 2000 after the first, then total reaches 3000 and it is done.
bool Engine::ReceivePacket(Bytes& out, const std::vector<Engine*>& others, int timeoutMs) {
  pieces.clear();
  block.setCountBefore(0);
  long long end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    for (Engine* o : others) o->Poll();
    Poll();
    if (!(Flags() & IRF_DATA)) {
      // Looked at only when no data waits, so bytes that came before the link went down are still
      // taken.
      if (Flags() & IRF_LINK_DOWN) return false;
      SleepMs(1);
      continue;
    }
    Do(IR_RECEIVE);
    uint32_t got = block.count(), before = block.countBefore();
    pieces.push_back(got);
    uint32_t total = got + before;
    const uint8_t* p = block.packet();
    // The length sits in bytes 1 and 2, high byte first, so it can be read only once three bytes
    // are there.
    if (total >= 3 && total >= (uint32_t(p[1]) << 8 | p[2])) {
      out.assign(p, p + total);
      block.setCount(total);
      block.setCountBefore(0);
      return true;
    }
    if (total >= lumi::IrRequestBlock::kPacketSize) {
      out.assign(p, p + total);  // announced longer than a packet can be
      return false;
    }
    block.setCountBefore(total);
  }
  return false;
}

std::string Engine::PeerName() const {
  uint8_t n = block.devInfoLen();
  if (n < 2) return {};
  // The name follows two leading bytes: a length of 8 means a name of 6, such as "tester".
  return std::string(reinterpret_cast<const char*>(block.devInfo()) + 2, n - 2);
}

// The length must be 3 to 65535 to fit the header.
Bytes MakePacket(size_t length, uint8_t seed) {
  Bytes b(length);
  b[0] = 0x02;
  b[1] = uint8_t(length >> 8);
  b[2] = uint8_t(length);
  // Without i >> 8 the pattern would repeat every 256 bytes and hide a piece put in the wrong
  // place. With seed 1, byte 3 is 22 and byte 259 is 23.
  for (size_t i = 3; i < length; ++i) b[i] = uint8_t(i * 7 + seed + (i >> 8));
  return b;
}

std::unique_ptr<RawPeer> RawPeer::ToRoom(const std::string& room, const std::string& nickname) {
  std::string name;
  if (DIR* d = opendir(room.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "rx-", 3) == 0) name = e->d_name;
    }
    closedir(d);
  }
  if (name.empty()) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = room + "/" + name;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  auto peer = std::unique_ptr<RawPeer>(new RawPeer(fd));
  // The info part is sent as 32 bytes whatever the name; the fifth byte tells how much of it
  // counts. A nickname may have at most 30 bytes.
  Bytes hello = {'L', 'X', 'H', '1', uint8_t(2 + nickname.size())};
  Bytes info(32, 0);
  info[0] = 0x04;
  std::memcpy(info.data() + 2, nickname.data(), nickname.size());
  hello.insert(hello.end(), info.begin(), info.end());
  peer->Write(hello);
  return peer;
}

std::unique_ptr<RawPeer> RawPeer::ToTcp(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<RawPeer>(new RawPeer(fd));
}

RawPeer::~RawPeer() {
  Close();
}

void RawPeer::Write(const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL turns a closed link into an error here, where SIGPIPE would end the whole test
    // program.
    ssize_t n = send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("raw peer write failed");
    done += size_t(n);
  }
}

Bytes RawPeer::Read(size_t want, int timeoutMs) {
  Bytes out;
  long long end = NowMs() + timeoutMs;
  while (out.size() < want) {
    long long left = end - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) break;
    uint8_t buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Takes whatever has arrived, so the result can be longer than want; after a time-out or a
    // close it is shorter.
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool RawPeer::ClosedByPeer(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t b;
  // Only an orderly end of the stream gives 0. A byte still waiting is consumed and the answer is
  // false.
  return recv(fd_, &b, 1, MSG_DONTWAIT) == 0;
}

void RawPeer::Close() {
  if (fd_ >= 0) close(fd_);
  // Lets the destructor run after a test has closed the peer itself.
  fd_ = -1;
}

}  // namespace lxtest
