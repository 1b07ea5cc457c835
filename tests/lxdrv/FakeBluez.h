#pragma once
// A private bus with a simulated Bluetooth daemon on it (bluez_mock.py over
// python-dbusmock), used as the system bus: DBUS_SYSTEM_BUS_ADDRESS is set
// in this process while the object lives, and Env() gives it to children.
#include <dbus/dbus.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lxtest {

class FakeBluez {
 public:
  // withDaemon false: the bus alone, nothing owns org.bluez.
  explicit FakeBluez(bool withDaemon = true);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Address() const { return address_; }
  std::string Env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

  // The simulated daemon leaving the bus and starting again.
  void StopDaemon();
  bool StartDaemon();

  // Test hooks of the simulated daemon (see bluez_mock.py).
  std::string AddPeer(const std::string& address, const std::string& alias, bool paired,
                      bool connected);
  bool Incoming(const std::string& device, const std::string& unixPath);
  // A packet socket handed over as an L2CAP link would be; PacketClosed is
  // true once the program closed it.
  bool IncomingPacket(const std::string& device);
  bool PacketClosed();
  // Connections to 127.0.0.1:port, or to the stream socket at path, become
  // incoming links from device.
  bool ListenTcp(const std::string& device, uint16_t port);
  bool ListenUnix(const std::string& device, const std::string& path);
  // Connections to the stream socket at path are relayed to 127.0.0.1:port.
  bool RelayUnix(const std::string& path, uint16_t port);
  void RequestDisconnection(const std::string& role, const std::string& device);
  void ReleaseServer();
  // Another program holds Object Push (true) or lets it go (false).
  void RefuseServer(bool refuse);
  std::vector<std::string> Profiles();
  int Registrations();
  // NewConnection calls answered with an error.
  int Refusals();

 private:
  DBusMessage* Call(const char* method, const std::function<void(DBusMessage*)>& args);
  std::vector<std::string> Strings(const char* method);
  int Int(const char* method);
  bool TwoStrings(const char* method, const std::string& a, const std::string& b);
  static bool Boolean(DBusMessage* reply);

  bool ok_ = false;
  std::string address_;
  std::string saved_;  // DBUS_SYSTEM_BUS_ADDRESS before
  bool hadSaved_ = false;
  pid_t busPid_ = -1;
  pid_t mockPid_ = -1;
  DBusConnection* conn_ = nullptr;
};

// Runs step until done() is true or timeoutMs passed; the result of done().
bool Until(const std::function<bool()>& done, const std::function<void()>& step,
           int timeoutMs = 10000);

}  // namespace lxtest
