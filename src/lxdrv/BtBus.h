#pragma once
// The system bus as the Bluetooth transport uses it: one private libdbus
// connection driven from the driver's requests, never waiting. Calls go out
// with Call() and their replies come back to the callback from Process();
// method calls and signals addressed to us go to the handler.
#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lxdrv {

class BtBus {
 public:
  // reply: a method return or an error; nullptr when the bus went away first.
  using Reply = std::function<void(DBusMessage* reply)>;
  // An incoming method call or signal; true when it was taken care of.
  using Handler = std::function<bool(DBusMessage* msg)>;

  BtBus() = default;
  ~BtBus();
  BtBus(const BtBus&) = delete;
  BtBus& operator=(const BtBus&) = delete;

  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) and tells whether `service` is on it. These two exchanges are with
  // the bus daemon alone, answered at once, and limited to a short time; they
  // happen only when a side opens. false with why set.
  bool Open(const char* service, bool& present, std::string& why);
  void Close();
  bool IsOpen() const { return conn_ != nullptr; }
  // The connection broke (the bus daemon went away).
  bool Lost() const;

  int Fd() const;
  bool WantsWrite() const;
  // Reads, writes and dispatches what it can without waiting.
  void Process();
  bool HasNews() const;

  void SetHandler(Handler h) { handler_ = std::move(h); }
  // Sends msg (taken) and hands its reply to r.
  void Call(DBusMessage* msg, Reply r);
  // Sends msg (taken) with no reply wanted.
  void Send(DBusMessage* msg);
  // An empty method return to call.
  void ReplyEmpty(DBusMessage* call);

 private:
  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* msg, void* self);
  void FailPending();

  DBusConnection* conn_ = nullptr;
  std::map<uint32_t, Reply> pending_;  // by the call's serial
  Handler handler_;
};

// ---- Reading and writing message arguments ----

// The string, object path or boolean inside a variant at it; false when the
// variant holds another type.
bool VariantString(DBusMessageIter* it, std::string& out);
bool VariantBool(DBusMessageIter* it, bool& out);
// A variant holding an array of strings.
bool VariantStrings(DBusMessageIter* it, std::vector<std::string>& out);

// Appends one dict entry {key: variant} of the given basic type.
void AppendEntry(DBusMessageIter* dict, const char* key, int type, const void* value);

}  // namespace lxdrv
