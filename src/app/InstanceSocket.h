#pragma once
// The main window's local socket: how a second instance (and any other
// program of the same user) reaches the running Lumisend. The socket is named
// after the window title in a per-user directory; see SocketPath().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "control/WindowMessages.h"

class QSocketNotifier;

namespace lumi {

// $XDG_RUNTIME_DIR/lumisend, or /tmp/lumisend-<uid> when it is unset.
std::string InstanceSocketDir();
// InstanceSocketDir() + "/" + the window title.
std::string InstanceSocketPath();
// Creates the directory with mode 0700 when missing. Refuses (false, with a
// reason) a directory that is a symbolic link, that another user owns, or that
// its group or others can write.
bool PrepareSocketDir(const std::string& dir, std::string* why);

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

// A client connection to a running instance.
class InstanceClient {
 public:
  InstanceClient() = default;
  ~InstanceClient();
  InstanceClient(const InstanceClient&) = delete;
  InstanceClient& operator=(const InstanceClient&) = delete;

  enum class Found {
    Listening,  // connected to a process of this user
    Stale,      // a socket file nobody listens on (connect refused)
    Nothing,    // no socket file
    Unusable,   // anything else: the name is taken but cannot be reached
  };
  // Connects when a process of this user listens at the path, and otherwise
  // says what lies there.
  Found Probe(const std::string& path);
  // Succeeds only when a process of this user listens at the path.
  bool Connect(const std::string& path) { return Probe(path) == Found::Listening; }
  bool Post(const WindowFrame& frame);
  // Sends a frame that waits and returns its result; nullopt when the
  // connection failed.
  std::optional<int64_t> Send(WindowFrame frame);
  void Close();

 private:
  bool WriteAll(const uint8_t* data, size_t size);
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
InstanceRole ClaimInstance(const std::string& path, InstanceClient& client, InstanceServer& server,
                           std::string* why, const std::function<void()>& beforeListen = {});

}  // namespace lumi
