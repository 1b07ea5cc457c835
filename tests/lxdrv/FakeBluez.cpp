/*
 * Starts a private D-Bus daemon and a simulated org.bluez service as child processes, and drives
 * that service from the tests through its test interface. The constructor reads the bus address
 * from the daemon's output, puts it in DBUS_SYSTEM_BUS_ADDRESS, connects, and then, if asked,
 * starts the service. Each test hook is one blocking method call over that connection, and its
 * reply is turned into a plain value and released. Failed calls come back as false, empty or -1
 * instead of being reported separately. The destructor undoes the steps in reverse and puts the
 * environment variable back.
 */
#include "FakeBluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace lxtest {

namespace {

// Call() puts this interface on every hook's message, so the simulated daemon has to offer its
// hooks under the same name.
constexpr const char* kTestIface = "org.lumisend.Test";

// Starts args[0], looked up in PATH, with stdout on stdoutFd, or on /dev/null when that is
// negative. Returns the child's pid, or -1 if it could not be started; the caller reaps it with
// Stop().
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            int stdoutFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Close-on-exec applies to this descriptor alone: the copies made by dup2 lose the flag, so the
  // child keeps only its standard streams.
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, stdoutFd >= 0 ? stdoutFd : devnull, 1);
  // The simulated daemon's log is of no use unless a test is debugged.
  if (!std::getenv("LUMISEND_TEST_BLUEZ_LOG")) posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Pointers are taken only once env is complete. A later push_back could move the strings and
  // leave envp pointing at freed memory.
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp wants pointers to non-const characters, so the arguments are copied first.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(devnull);
  return pid;
}

// Waits for the child to exit, so no zombie is left. Setting pid to -1 makes a second call do
// nothing, as when a test stops the daemon and the destructor does so again.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

// done() is tested before the clock, so a condition that already holds succeeds without running
// step, even with a timeout of 0. The time limit does not interrupt a done() or step() that
// blocks.
bool Until(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

FakeBluez::FakeBluez(bool withDaemon) {
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    saved_ = old;
    hadSaved_ = true;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  busPid_ =
      Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"}, {}, fds[1]);
  // The parent's write end has to go before reading: otherwise a bus daemon that dies without
  // printing anything would never give end of file, and the loop below would hang.
  close(fds[1]);
  // The daemon's first line is its address.
  std::string line;
  char c;
  while (busPid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.empty()) return;
  address_ = line;
  // Set before the simulated daemon starts and before a test opens its devices, so that both find
  // this bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  DBusError err;
  dbus_error_init(&err);
  // A private connection is not shared with other libdbus users in the process, which is why the
  // destructor may close it. Opened by address, it must also be registered before the bus accepts
  // other messages from it.
  conn_ = dbus_connection_open_private(address_.c_str(), &err);
  if (!conn_ || !dbus_bus_register(conn_, &err)) {
    dbus_error_free(&err);
    return;
  }
  ok_ = !withDaemon || StartDaemon();
}

FakeBluez::~FakeBluez() {
  // Comes first because StopDaemon() still needs conn_ to see the name released; the bus itself is
  // stopped last.
  StopDaemon();
  if (conn_) {
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
  }
  Stop(busPid_);
  if (hadSaved_)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool FakeBluez::StartDaemon() {
  mockPid_ =
      Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", BLUEZ_MOCK_PATH}, {Env()}, -1);
  if (mockPid_ <= 0) return false;
  // Up once it owns its name on the bus.
  return Until(
      [&] {
        // Owning the name is not enough: the hooks must answer too. Registrations() gives -1 until
        // its call succeeds, so any count from 0 up means the daemon is ready.
        return conn_ && dbus_bus_name_has_owner(conn_, "org.bluez", nullptr) &&
               Registrations() >= 0;
      },
      [] {}, 20000);
}

void FakeBluez::StopDaemon() {
  Stop(mockPid_);
  if (!conn_) return;
  // Waits for the bus to drop the name, so that a StartDaemon() straight afterwards cannot take
  // the old owner for the new one.
  Until([&] { return !dbus_bus_name_has_owner(conn_, "org.bluez", nullptr); }, [] {}, 10000);
}

// Sends one hook call and blocks up to 10 seconds for the answer. The caller owns the reply and
// must unref it. Null means no connection, a timeout or an error reply, as libdbus turns error
// replies into null here; the error text is dropped.
DBusMessage* FakeBluez::Call(const char* method, const std::function<void(DBusMessage*)>& args) {
  if (!conn_) return nullptr;
  DBusMessage* m = dbus_message_new_method_call("org.bluez", "/", kTestIface, method);
  if (args) args(m);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, m, 10000, &err);
  dbus_message_unref(m);
  dbus_error_free(&err);
  return reply;
}

std::string FakeBluez::AddPeer(const std::string& address, const std::string& alias, bool paired,
                               bool connected) {
  DBusMessage* r = Call("AddPeer", [&](DBusMessage* m) {
    const char* a = address.c_str();
    const char* n = alias.c_str();
    // libdbus reads a 32-bit dbus_bool_t through the pointer, so a C++ bool's address would not
    // do.
    dbus_bool_t p = paired;
    dbus_bool_t c = connected;
    dbus_message_append_args(m, DBUS_TYPE_STRING, &a, DBUS_TYPE_STRING, &n, DBUS_TYPE_BOOLEAN, &p,
                             DBUS_TYPE_BOOLEAN, &c, DBUS_TYPE_INVALID);
  });
  std::string path;
  const char* s = nullptr;
  // The string belongs to the reply, so it is copied before the unref. A failed call leaves the
  // path empty.
  if (r && dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID)) path = s;
  if (r) dbus_message_unref(r);
  return path;
}

bool FakeBluez::Incoming(const std::string& device, const std::string& unixPath) {
  DBusMessage* r = Call("Incoming", [&](DBusMessage* m) {
    const char* d = device.c_str();
    const char* u = unixPath.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &d, DBUS_TYPE_STRING, &u, DBUS_TYPE_INVALID);
  });
  dbus_bool_t done = FALSE;
  if (r) {
    dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
    dbus_message_unref(r);
  }
  return done;
}

// Succeeds when the daemon answers without an error; whatever the reply carries is not looked at.
bool FakeBluez::TwoStrings(const char* method, const std::string& a, const std::string& b) {
  DBusMessage* r = Call(method, [&](DBusMessage* m) {
    const char* x = a.c_str();
    const char* y = b.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &x, DBUS_TYPE_STRING, &y, DBUS_TYPE_INVALID);
  });
  bool ok = r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (r) dbus_message_unref(r);
  return ok;
}

bool FakeBluez::ListenUnix(const std::string& device, const std::string& path) {
  return TwoStrings("ListenUnix", device, path);
}

bool FakeBluez::RelayUnix(const std::string& path, uint16_t port) {
  DBusMessage* r = Call("RelayUnix", [&](DBusMessage* m) {
    const char* x = path.c_str();
    dbus_uint16_t p = port;
    dbus_message_append_args(m, DBUS_TYPE_STRING, &x, DBUS_TYPE_UINT16, &p, DBUS_TYPE_INVALID);
  });
  bool ok = r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (r) dbus_message_unref(r);
  return ok;
}

// Takes over the reply and releases it, so callers can pass the result of Call() straight in. A
// failed call gives false, the same as an answer of false.
bool FakeBluez::Boolean(DBusMessage* r) {
  dbus_bool_t v = FALSE;
  if (r) {
    dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &v, DBUS_TYPE_INVALID);
    dbus_message_unref(r);
  }
  return v;
}

bool FakeBluez::IncomingPacket(const std::string& device) {
  return Boolean(Call("IncomingPacket", [&](DBusMessage* m) {
    const char* d = device.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &d, DBUS_TYPE_INVALID);
  }));
}

bool FakeBluez::PacketClosed() {
  return Boolean(Call("PacketClosed", nullptr));
}

bool FakeBluez::ListenTcp(const std::string& device, uint16_t port) {
  DBusMessage* r = Call("ListenTcp", [&](DBusMessage* m) {
    const char* d = device.c_str();
    dbus_uint16_t p = port;
    dbus_message_append_args(m, DBUS_TYPE_STRING, &d, DBUS_TYPE_UINT16, &p, DBUS_TYPE_INVALID);
  });
  bool ok = r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (r) dbus_message_unref(r);
  return ok;
}

void FakeBluez::RequestDisconnection(const std::string& role, const std::string& device) {
  DBusMessage* r = Call("RequestDisconnection", [&](DBusMessage* m) {
    const char* ro = role.c_str();
    const char* d = device.c_str();
    // The device goes as an object path here, while the other hooks send it as a string, so it
    // must be well-formed as a path.
    dbus_message_append_args(m, DBUS_TYPE_STRING, &ro, DBUS_TYPE_OBJECT_PATH, &d,
                             DBUS_TYPE_INVALID);
  });
  if (r) dbus_message_unref(r);
}

void FakeBluez::ReleaseServer() {
  DBusMessage* r = Call("ReleaseServer", nullptr);
  if (r) dbus_message_unref(r);
}

void FakeBluez::RefuseServer(bool refuse) {
  DBusMessage* r = Call("RefuseServer", [&](DBusMessage* m) {
    dbus_bool_t b = refuse;
    dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
  });
  if (r) dbus_message_unref(r);
}

std::vector<std::string> FakeBluez::Strings(const char* method) {
  std::vector<std::string> out;
  DBusMessage* r = Call(method, nullptr);
  if (!r) return out;
  char** items = nullptr;
  int n = 0;
  if (dbus_message_get_args(r, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items, &n,
                            DBUS_TYPE_INVALID)) {
    for (int i = 0; i < n; ++i) out.push_back(items[i]);
    // libdbus allocates the array and its strings for the caller; out holds copies by now.
    dbus_free_string_array(items);
  }
  dbus_message_unref(r);
  return out;
}

std::vector<std::string> FakeBluez::Profiles() {
  return Strings("Profiles");
}

int FakeBluez::Registrations() {
  return Int("Registrations");
}

int FakeBluez::Refusals() {
  return Int("Refusals");
}

// Returns -1 when the call fails or the reply holds no 32-bit integer, which keeps a failure apart
// from a true count of 0.
int FakeBluez::Int(const char* method) {
  DBusMessage* r = Call(method, nullptr);
  dbus_int32_t n = -1;
  if (r) {
    if (dbus_message_get_type(r) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(r, nullptr, DBUS_TYPE_INT32, &n, DBUS_TYPE_INVALID))
      n = -1;
    dbus_message_unref(r);
  }
  return n;
}

}  // namespace lxtest
