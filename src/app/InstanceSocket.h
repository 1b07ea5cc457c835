#pragma once
// The main window's local socket: how a second instance (and any other
// program of the same user) reaches the running Lumisend. The socket is named
// after the window title in a per-user directory (WindowSocketPath()); the
// client end is control's WindowClient.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "control/WindowClient.h"
#include "control/WindowMessages.h"
#include "control/WindowSocket.h"

class QSocketNotifier;

namespace lumi {

// An exclusive lock on "lock" in the socket directory, held while a start
// looks for a running instance and binds its own socket, and while an
// instance removes its socket: of several starts at once exactly one becomes
// the first instance, and none removes a socket that another is serving.
class InstanceLock {
 public:
  // Waits for the lock. Without a usable directory nothing is held, and
  // start-up goes on as the lone process it then has to be.
  explicit InstanceLock(const std::string& dir);
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

// The listening side, run by the main window on the GUI thread. Frames of one
// connection are handled one at a time and in order, also when a handler opens
// a modal box whose nested event loop would deliver more input.
class InstanceServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<int64_t(const WindowFrame&)>;
  explicit InstanceServer(Handler handler, QObject* parent = nullptr);
  ~InstanceServer() override;
  // For a server made before its handler's owner: frames wait (paused) until
  // it is set.
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Replaces a stale socket file (one that refuses connections), never one
  // that is served; false when the socket cannot be made. Two starts must
  // not run it at once: callers hold the InstanceLock.
  bool Listen(const std::string& path, std::string* why);
  const std::string& Path() const { return path_; }
  // While paused, connections are accepted and read but no frame is handled:
  // start-up holds what arrives until the engines are open.
  void SetPaused(bool paused);
  size_t Connections() const { return conns_.size(); }

 private:
  struct Conn;
  void Accept();
  void Readable(int fd);
  void Process(int fd);
  void Drop(int fd);

  Handler handler_;
  std::string path_;
  int listenFd_ = -1;
  QSocketNotifier* listenNotifier_ = nullptr;
  std::map<int, std::unique_ptr<Conn>> conns_;
  uint64_t serial_ = 0;
  bool paused_ = false;
  unsigned long inode_ = 0, device_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How a start takes part: under the InstanceLock it either connects to the
// running instance (Second, client connected) or binds its own socket (First,
// server listening). Alone: neither worked (the reason in why); it starts
// without a socket. beforeListen runs under the lock once no instance was
// found, just before the bind: what it leaves in the directory is in place
// when the socket can be found.
enum class InstanceRole { Second, First, Alone };
InstanceRole ClaimInstance(const std::string& path, WindowClient& client, InstanceServer& server,
                           std::string* why, const std::function<void()>& beforeListen = {});

}  // namespace lumi
