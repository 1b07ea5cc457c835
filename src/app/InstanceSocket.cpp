#include "app/InstanceSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QSocketNotifier>

namespace lumi {

InstanceLock::InstanceLock(const std::string& dir) {
  // The directory is never made here: an instance that takes the lock to
  // remove its socket must not bring back a directory that was removed.
  fd_ = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Release();
    return;
  }
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      Release();
      return;
    }
  }
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

InstanceRole ClaimInstance(const std::string& path, WindowClient& client, InstanceServer& server,
                           std::string* why, const std::function<void()>& beforeListen) {
  const std::string dir = SocketDirOf(path);
  if (!PrepareSocketDir(dir, why)) return InstanceRole::Alone;
  InstanceLock lock(dir);
  if (client.Probe(path) == WindowClient::Found::Listening) return InstanceRole::Second;
  if (beforeListen) beforeListen();
  return server.Listen(path, why) ? InstanceRole::First : InstanceRole::Alone;
}

// ---- server ---------------------------------------------------------------

struct InstanceServer::Conn {
  int fd = -1;
  uint64_t serial = 0;
  FrameReader reader;
  QSocketNotifier* notifier = nullptr;
  bool busy = false;
  bool eof = false;
};

InstanceServer::InstanceServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  *alive_ = false;
  for (auto& [fd, c] : conns_) {
    delete c->notifier;
    ::close(fd);
  }
  conns_.clear();
  delete listenNotifier_;
  if (listenFd_ >= 0) {
    // Remove the file only while it is still ours: a later first instance may
    // have replaced it. Under the lock, and before the socket closes, so that
    // no start finds ours refusing and replaces it just before we remove the
    // name.
    InstanceLock lock(SocketDirOf(path_));
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_)
      unlink(path_.c_str());
    ::close(listenFd_);
  }
}

bool InstanceServer::Listen(const std::string& path, std::string* why) {
  sockaddr_un addr;
  if (!FillSocketAddress(path, addr)) {
    if (why) *why = path + ": name too long";
    return false;
  }
  if (!PrepareSocketDir(SocketDirOf(path), why)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  // The directory is ours alone, so what lies at the name is an instance's
  // socket: a served one stays (the bind below then fails), one that refuses
  // connections was left by an instance that is gone.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    WindowClient probe;
    if (probe.Probe(path) != WindowClient::Found::Stale) {
      if (why) *why = path + ": in use";
      ::close(fd);
      return false;
    }
    unlink(path.c_str());
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  chmod(path.c_str(), 0600);
  inode_ = st.st_ino;
  device_ = st.st_dev;
  path_ = path;
  listenFd_ = fd;
  listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
  connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
  return true;
}

void InstanceServer::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!PeerIsSameUser(fd)) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->serial = ++serial_;
    c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(c->notifier, &QSocketNotifier::activated, this, [this, fd] { Readable(fd); });
    conns_[fd] = std::move(c);
  }
}

void InstanceServer::Readable(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  uint8_t buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.reader.Feed(std::span<const uint8_t>(buf, size_t(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.eof = true;
    break;
  }
  // A closed socket stays readable; what it sent is all in the reader now.
  if (c.eof) c.notifier->setEnabled(false);
  Process(fd);
}

void InstanceServer::Process(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  Conn* c = it->second.get();
  if (c->busy || paused_ || !handler_) return;
  const uint64_t serial = c->serial;
  std::shared_ptr<bool> alive = alive_;
  for (;;) {
    WindowFrame frame;
    FrameReader::Status s = c->reader.Next(frame);
    if (s == FrameReader::Status::Malformed) {
      Drop(fd);
      return;
    }
    if (s == FrameReader::Status::NeedMore) break;
    // A handler may run a nested event loop: keep this connection quiet until
    // the frame is finished so that its frames stay in order.
    c->busy = true;
    c->notifier->setEnabled(false);
    int64_t result = handler_(frame);
    if (!*alive) return;
    it = conns_.find(fd);
    if (it == conns_.end() || it->second->serial != serial) return;
    c = it->second.get();
    c->busy = false;
    c->notifier->setEnabled(!c->eof);
    if (frame.WantsResult()) {
      uint8_t out[kFrameResultSize];
      EncodeResult(result, out);
      if (!WriteFully(fd, out, sizeof out, 5000)) {
        Drop(fd);
        return;
      }
    }
  }
  if (c->eof) Drop(fd);
}

void InstanceServer::SetPaused(bool paused) {
  paused_ = paused;
  if (paused_) return;
  std::vector<int> fds;
  for (auto& [fd, c] : conns_) fds.push_back(fd);
  std::shared_ptr<bool> alive = alive_;
  for (int fd : fds) {
    if (!*alive || paused_) return;
    Process(fd);
  }
}

void InstanceServer::Drop(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  it->second->notifier->setEnabled(false);
  it->second->notifier->deleteLater();
  ::close(fd);
  conns_.erase(it);
}

}  // namespace lumi
