/*
 * Runs one private system bus connection. Open waits for the handshake; after that Call sends a
 * message and files its callback under the message's serial, and Process reads, writes and
 * dispatches without waiting. Filter gives a reply to the callback filed under its serial, and
 * other messages to handler_. Close or a lost connection runs the callbacks still filed with null.
 * The remaining functions read and build variant arguments.
 */
#include "lxdrv/BtBus.h"

#include <cstdlib>

namespace lxdrv {

namespace {

constexpr const char* kStandardAddress = "unix:path=/run/dbus/system_bus_socket";
// The bus daemon answers its own calls at once; a daemon that does not is
// treated as no bus rather than holding up the program.
constexpr int kDaemonTimeoutMs = 1500;

DBusMessage* DaemonCall(const char* member) {
  return dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", member);
}

// The text is copied before the free releases it; afterwards err is reset and can be used again.
std::string Taken(DBusError& err, const char* fallback) {
  std::string text = dbus_error_is_set(&err) && err.message ? err.message : fallback;
  dbus_error_free(&err);
  return text;
}

}  // namespace

BtBus::~BtBus() {
  Close();
}

// A bus without the service still counts as open, with present false. On failure why is set and
// present keeps its old value.
bool BtBus::Open(const char* service, bool& present, std::string& why) {
  Close();
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const char* address = env && *env ? env : kStandardAddress;
  DBusError err;
  dbus_error_init(&err);
  conn_ = dbus_connection_open_private(address, &err);
  if (!conn_) {
    why = "no system bus (" + Taken(err, "cannot connect") + ")";
    return false;
  }
  // Losing the bus must not end the process; Process notices it through Lost() instead.
  dbus_connection_set_exit_on_disconnect(conn_, FALSE);

  // The bus accepts no other call before Hello, and a connection opened by address has to send it
  // itself.
  DBusMessage* hello = DaemonCall("Hello");
  DBusMessage* reply =
      hello ? dbus_connection_send_with_reply_and_block(conn_, hello, kDaemonTimeoutMs, &err)
            : nullptr;
  if (hello) dbus_message_unref(hello);
  if (!reply) {
    why = "the system bus does not answer (" + Taken(err, "no reply") + ")";
    Close();
    return false;
  }
  dbus_message_unref(reply);

  DBusMessage* ask = DaemonCall("NameHasOwner");
  reply = nullptr;
  if (ask && dbus_message_append_args(ask, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID))
    reply = dbus_connection_send_with_reply_and_block(conn_, ask, kDaemonTimeoutMs, &err);
  if (ask) dbus_message_unref(ask);
  dbus_bool_t has = FALSE;
  if (!reply || !dbus_message_get_args(reply, &err, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID)) {
    if (reply) dbus_message_unref(reply);
    why = "the system bus does not answer (" + Taken(err, "no reply") + ")";
    Close();
    return false;
  }
  dbus_message_unref(reply);
  dbus_error_free(&err);
  present = has;
  dbus_connection_add_filter(conn_, Filter, this, nullptr);
  return true;
}

void BtBus::Close() {
  if (!conn_) return;
  dbus_connection_remove_filter(conn_, Filter, this);
  dbus_connection_close(conn_);
  dbus_connection_unref(conn_);
  // Must come before FailPending, whose callbacks would otherwise send on the closed connection.
  conn_ = nullptr;
  FailPending();
}

bool BtBus::Lost() const {
  return conn_ && !dbus_connection_get_is_connected(conn_);
}

int BtBus::Fd() const {
  int fd = -1;
  if (conn_ && !dbus_connection_get_unix_fd(conn_, &fd)) return -1;
  return fd;
}

bool BtBus::WantsWrite() const {
  return conn_ && dbus_connection_has_messages_to_send(conn_);
}

void BtBus::Process() {
  if (!conn_) return;
  // A timeout of 0: one round of reading and writing what is ready now.
  dbus_connection_read_write(conn_, 0);
  // A dispatch delivers one message, and its callback could close the bus, so conn_ is tested in
  // each round.
  while (conn_ && dbus_connection_dispatch(conn_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  if (Lost()) FailPending();
}

// Messages already read into the queue no longer make the descriptor readable, so waiting on Fd()
// alone would miss them.
bool BtBus::HasNews() const {
  return conn_ && dbus_connection_get_dispatch_status(conn_) == DBUS_DISPATCH_DATA_REMAINS;
}

// Takes over the reference to msg. If sending fails, r runs before Call returns, so state it
// relies on must be set beforehand. There is no timeout: a callback stays in pending_ until its
// reply, Close or a loss.
void BtBus::Call(DBusMessage* msg, Reply r) {
  if (!msg) return;
  dbus_uint32_t serial = 0;
  if (conn_ && dbus_connection_send(conn_, msg, &serial)) {
    pending_[serial] = std::move(r);
  } else if (r) {
    r(nullptr);
  }
  dbus_message_unref(msg);
}

// Takes over the reference to msg. A reply would find no callback in pending_, so none is asked
// for.
void BtBus::Send(DBusMessage* msg) {
  if (!msg) return;
  dbus_message_set_no_reply(msg, TRUE);
  if (conn_) dbus_connection_send(conn_, msg, nullptr);
  dbus_message_unref(msg);
}

void BtBus::ReplyEmpty(DBusMessage* call) {
  if (dbus_message_get_no_reply(call)) return;
  DBusMessage* r = dbus_message_new_method_return(call);
  if (r && conn_) dbus_connection_send(conn_, r, nullptr);
  if (r) dbus_message_unref(r);
}

void BtBus::FailPending() {
  // The callbacks may make new calls; those fail at once on a closed bus.
  std::map<uint32_t, Reply> failed;
  failed.swap(pending_);
  for (auto& [serial, r] : failed)
    if (r) r(nullptr);
}

DBusHandlerResult BtBus::Filter(DBusConnection*, DBusMessage* msg, void* self) {
  auto* bus = static_cast<BtBus*>(self);
  int type = dbus_message_get_type(msg);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
    auto it = bus->pending_.find(dbus_message_get_reply_serial(msg));
    if (it == bus->pending_.end()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Taken out of the map before it runs, as r may make calls that change pending_.
    Reply r = std::move(it->second);
    bus->pending_.erase(it);
    if (r) r(msg);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (bus->handler_ && bus->handler_(msg)) return DBUS_HANDLER_RESULT_HANDLED;
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// ---- Arguments ----

namespace {

bool IntoVariant(DBusMessageIter* it, DBusMessageIter* inner) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(it, inner);
  return true;
}

}  // namespace

// On false, out keeps its value. The caller's iterator is not advanced.
bool VariantString(DBusMessageIter* it, std::string& out) {
  DBusMessageIter v;
  if (!IntoVariant(it, &v)) return false;
  int t = dbus_message_iter_get_arg_type(&v);
  if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH) return false;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&v, &s);
  out = s ? s : "";
  return true;
}

bool VariantBool(DBusMessageIter* it, bool& out) {
  DBusMessageIter v;
  if (!IntoVariant(it, &v) || dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_BOOLEAN) return false;
  // libdbus writes a four-byte dbus_bool_t, which a bool may be too small to hold.
  dbus_bool_t b = FALSE;
  dbus_message_iter_get_basic(&v, &b);
  out = b;
  return true;
}

bool VariantStrings(DBusMessageIter* it, std::vector<std::string>& out) {
  DBusMessageIter v;
  // Checking the array's element type lets an empty string array through, which leaves out empty.
  if (!IntoVariant(it, &v) || dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&v) != DBUS_TYPE_STRING)
    return false;
  DBusMessageIter a;
  dbus_message_iter_recurse(&v, &a);
  out.clear();
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&a, &s);
    out.push_back(s ? s : "");
    dbus_message_iter_next(&a);
  }
  return true;
}

// A string is passed as the address of its char pointer. The type must be a basic one, as its
// single letter is the variant's whole signature: 's' gives "s".
void AppendEntry(DBusMessageIter* dict, const char* key, int type, const void* value) {
  DBusMessageIter entry;
  DBusMessageIter var;
  const char sig[2] = {char(type), '\0'};
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &var);
  dbus_message_iter_append_basic(&var, type, value);
  dbus_message_iter_close_container(&entry, &var);
  dbus_message_iter_close_container(dict, &entry);
}

}  // namespace lxdrv
