// Bluetooth Object Push beside the system's Bluetooth daemon on the system
// bus. Receiving, the daemon does the radio work: it offers our service
// record, takes RFCOMM connections and hands each connected socket to the
// Profile1 object we registered. Sending, the daemon only lists the devices;
// the connection is our own (BtDial: a service search, then RFCOMM), so that
// sending works while another program serves Object Push here. RFCOMM
// sockets carry plain OBEX, as TCP does.
//
// Every call to the daemon is asynchronous; the bus connection's descriptor is
// in the wake-up set and each request reads, writes and dispatches what is
// ready, never waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "lxdrv/BtBus.h"
#include "lxdrv/BtDevices.h"
#include "lxdrv/BtDial.h"
#include "lxdrv/BtSocket.h"
#include "lxdrv/Transport.h"

namespace lxdrv {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kProfileManager = "org.bluez.ProfileManager1";
constexpr const char* kProfileIface = "org.bluez.Profile1";
constexpr uint32_t kSlowestSpeed = 115200;
// Said on standard error and to the user when the daemon refuses our Object
// Push server because another program holds it.
constexpr const char* kServedElsewhere =
    "Bluetooth Object Push is served by another program on this computer: turn off its "
    "Bluetooth file sharing to receive here";
// Tests on machines without Bluetooth name a folder of stream sockets that
// stand for the devices' Object Push channels (see BtDial).
constexpr const char* kStandinVariable = "LUMISEND_BT_STANDIN";

class BluetoothTransport final : public Transport {
 public:
  explicit BluetoothTransport(const TransportSetup& setup) : Transport(setup.settings) {
    std::string base =
        "/org/lumisend/lxdrv/p" + std::to_string(getpid()) + "_" + std::to_string(setup.serial);
    serverPath_ = base + "/server";
    bus_.SetHandler([this](DBusMessage* m) { return Handle(m); });
  }
  ~BluetoothTransport() override {
    StopListening();
    CloseSending();
    Unwatch(bus_.Fd());
  }

  // ---- Receiving side ----

  uint32_t Listen() override {
    StopListening();
    if (refused_) {
      problem_ = kServedElsewhere;
      return LXDRV_ST_PORT_IN_USE;
    }
    if (!EnsureBus()) {
      if (awaiting_) listening_ = true;
      return LXDRV_ST_PORT_IN_USE;
    }
    listening_ = true;
    lost_ = false;
    if (bluezUp_) Register();
    return LXDRV_ST_OK;
  }

  void StopListening() override {
    if (listening_ && serverState_ != Reg::None) Unregister();
    serverState_ = Reg::None;
    listening_ = false;
    for (const Incoming& in : incoming_) close(in.fd);
    incoming_.clear();
  }

  bool ListenerLost() const override { return !listening_ || lost_ || bus_.Lost(); }

  std::unique_ptr<Link> Accept() override {
    if (incoming_.empty() || !incoming_.front().named) return nullptr;
    Incoming in = incoming_.front();
    incoming_.pop_front();
    return ReadyLink(in.fd, in.info);
  }

  // ---- Sending side ----

  uint32_t OpenSending() override {
    CloseSending();
    if (!EnsureBus()) {
      if (awaiting_) sending_ = true;
      return LXDRV_ST_PORT_IN_USE;
    }
    sending_ = true;
    Refresh();
    return LXDRV_ST_OK;
  }

  void CloseSending() override {
    sending_ = false;
    waiting_ = false;
    dial_.reset();
  }

  uint32_t Connect(std::unique_ptr<Link>& link) override {
    link.reset();
    // A bus daemon that went away: its successor is looked for at each
    // attempt (a missing one fails at once), as the engine keeps trying.
    if (sending_ && bus_.Lost() && !EnsureBus()) return LXDRV_ST_NO_PEER;
    if (!sending_) return LXDRV_ST_NO_PEER;
    // A connect takes seconds; the engine's next attempt carries on with the
    // one under way rather than starting another. One that ended while
    // nobody waited is not taken: it may be stale.
    if (dial_ &&
        (dial_->state() == BtDial::State::Connected || dial_->state() == BtDial::State::Failed))
      dial_.reset();
    if (!dial_) {
      Refresh();  // for the attempt after this one
      const BtDevice* d = bluezUp_ ? PickDevice(devices_, ChosenOrPeers()) : nullptr;
      if (!d) return LXDRV_ST_NO_PEER;
      const char* standin = std::getenv(kStandinVariable);
      dial_ = std::make_unique<BtDial>(d->adapterAddress, d->address, standin ? standin : "",
                                       [this](int& fd) { CloseWatched(fd); });
      connectPeer_ = NamedInfo(NameOf(*d));
    }
    waiting_ = true;
    link = std::make_unique<Link>(-1, Link::State::Connecting);
    return LXDRV_ST_CONNECTING;
  }

  // The paired Object Push devices and the Bluetooth entries of Peers, each
  // by its name on the daemon (the address for a device it does not know).
  void ListPeers(std::vector<PeerEntry>& out) override {
    for (const BtDevice& d : devices_) {
      if (d.paired && d.objectPush) out.push_back({NameOf(d), "bluetooth", d.address, "paired"});
    }
    for (const std::string& p : settings().peers) {
      if (IsBluetoothAddress(p)) out.push_back({p, "bluetooth", p, "peers"});
    }
  }

  int PollConnect(std::unique_ptr<Link>& link) override {
    if (!dial_) return -1;
    dial_->Step();
    if (dial_->state() == BtDial::State::Connected) {
      link = ReadyLink(dial_->TakeSocket(), connectPeer_);
      dial_.reset();
      waiting_ = false;
      return 1;
    }
    if (dial_->state() == BtDial::State::Failed) {
      std::fprintf(stderr, "lxdrv: bluetooth: cannot connect to %s: %s\n", dial_->Remote().c_str(),
                   dial_->Why().c_str());
      dial_.reset();
      waiting_ = false;
      if (auto dead = DeadLink()) link = std::move(dead);
      return -1;
    }
    return 0;
  }

  void LinkEnded() override {
    // The connect under way goes on: the engine's next attempt takes it.
    waiting_ = false;
  }

  std::string Problem() const override { return problem_; }
  bool Waiting() const override { return awaiting_; }

  uint32_t LinkSpeed() const override {
    return settings().linkSpeed <= kSlowestSpeed ? DriverSettings{}.linkSpeed
                                                 : settings().linkSpeed;
  }

  // ---- Wake-up set ----

  void WakeFds(bool, WakeSet& want) const override {
    int fd = bus_.Fd();
    if (fd >= 0) want[fd] = EPOLLIN | (bus_.WantsWrite() ? EPOLLOUT : 0u);
    if (dial_ && dial_->Fd() >= 0 && DialGoesOn()) want[dial_->Fd()] = dial_->Events();
  }

  void Process() override {
    bus_.Process();
    if (dial_ && DialGoesOn()) dial_->Step();
    // A connection nobody waits for any more (the engine gave up) is closed.
    if (dial_ && !waiting_ && !DialGoesOn()) dial_.reset();
  }

  bool HasNews() const override {
    return bus_.HasNews() || (!incoming_.empty() && incoming_.front().named) ||
           (waiting_ && dial_ && !DialGoesOn()) || (listening_ && lost_);
  }

 private:
  enum class Reg { None, Pending, Done };
  struct Incoming {
    int fd;
    unsigned id;
    bool named;  // info holds the device's alias (or its address)
    DevInfo info;
  };

  // True when the bus is there with the daemon on it. A bus without the
  // daemon is kept, so that its arrival is seen: a side that was opened
  // meanwhile (Waiting) then registers by itself.
  bool EnsureBus() {
    awaiting_ = false;
    if (!bus_.IsOpen() || bus_.Lost()) {
      Unwatch(bus_.Fd());
      bool present = false;
      if (!bus_.Open(kBluez, present, problem_)) return false;
      bluezUp_ = present;
      serverState_ = Reg::None;
      // The daemon coming, leaving and coming back (a restart) is followed
      // through this signal.
      std::string rule =
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='" +
          std::string(kBluez) + "'";
      DBusMessage* m = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "AddMatch");
      const char* r = rule.c_str();
      if (m && dbus_message_append_args(m, DBUS_TYPE_STRING, &r, DBUS_TYPE_INVALID)) bus_.Send(m);
      if (present) {
        AskOwner();
        // A new connection after the old one broke: the side that stays
        // open registers again (the side being opened does so itself).
        if (listening_ && !refused_) Register();
        if (sending_) Refresh();
      }
    }
    if (!bluezUp_) {
      problem_ = "no Bluetooth daemon (org.bluez) on the system bus";
      awaiting_ = true;
      return false;
    }
    return true;
  }

  void AskOwner() {
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner");
    const char* name = kBluez;
    if (!m || !dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return;
    bus_.Call(m, [this](DBusMessage* reply) {
      const char* owner = nullptr;
      if (reply &&
          dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
        owner_ = owner;
    });
  }

  void Register() {
    DBusMessage* m =
        RegisterProfileCall(serverPath_, settings().btChannel, settings().btRequireAuth);
    if (!m) return;
    serverState_ = Reg::Pending;
    bus_.Call(m, [this](DBusMessage* reply) { Registered(reply); });
  }

  void Registered(DBusMessage* reply) {
    if (serverState_ != Reg::Pending) return;  // closed meanwhile
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      serverState_ = Reg::Done;
      return;
    }
    serverState_ = Reg::None;
    if (!reply) return;  // the bus went: the side hears of it through Lost()
    // Another program holds Object Push (the daemon takes one profile per
    // UUID, whoever holds it). The side is lost once; opening again then says
    // why (on standard error, once), and it is not tried again. Sending
    // needs no registration.
    refused_ = true;
    lost_ = true;
    problem_ = kServedElsewhere;
  }

  void Unregister() {
    DBusMessage* m =
        dbus_message_new_method_call(kBluez, "/org/bluez", kProfileManager, "UnregisterProfile");
    const char* p = serverPath_.c_str();
    if (m && dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID))
      bus_.Send(m);
    else if (m)
      dbus_message_unref(m);
  }

  void Refresh() {
    if (refreshing_ || !bluezUp_) return;
    DBusMessage* m = dbus_message_new_method_call(kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                                                  "GetManagedObjects");
    if (!m) return;
    refreshing_ = true;
    bus_.Call(m, [this](DBusMessage* reply) {
      refreshing_ = false;
      if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
        devices_ = ParseManagedObjects(reply);
    });
  }

  // The peer's name for an incoming link: the device's Alias, asked of the
  // daemon; its address when it has none or the question fails.
  void AskAlias(const std::string& device, unsigned id) {
    DBusMessage* m = dbus_message_new_method_call(kBluez, device.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get");
    const char* iface = "org.bluez.Device1";
    const char* prop = "Alias";
    if (!m || !dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                                        DBUS_TYPE_INVALID)) {
      if (m) dbus_message_unref(m);
      Named(id, AddressFromPath(device));
      return;
    }
    std::string fallback = AddressFromPath(device);
    bus_.Call(m, [this, id, fallback](DBusMessage* reply) {
      std::string alias;
      DBusMessageIter it;
      if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
          dbus_message_iter_init(reply, &it))
        VariantString(&it, alias);
      Named(id, alias.empty() ? fallback : alias);
    });
  }

  void Named(unsigned id, const std::string& name) {
    for (Incoming& in : incoming_) {
      if (in.id != id) continue;
      in.info = NamedInfo(name);
      in.named = true;
    }
  }

  // ---- What the daemon and the bus send us ----

  bool Handle(DBusMessage* m) {
    if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
      OwnerChanged(m);
      return false;  // others on this connection may want it too
    }
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
    const char* path = dbus_message_get_path(m);
    if (!path || serverPath_ != path) return false;
    // Only the daemon hands us connections.
    const char* sender = dbus_message_get_sender(m);
    if (!owner_.empty() && (!sender || owner_ != sender)) return false;
    if (dbus_message_is_method_call(m, kProfileIface, "NewConnection")) {
      NewConnection(m);
      return true;
    }
    if (dbus_message_is_method_call(m, kProfileIface, "RequestDisconnection")) {
      const char* dev = nullptr;
      if (dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &dev, DBUS_TYPE_INVALID)) {
        auto it = handed_.find(dev);
        if (it != handed_.end()) {
          for (const Handed& h : it->second) ShutIfSame(h);
          handed_.erase(it);
        }
      }
      bus_.ReplyEmpty(m);
      return true;
    }
    if (dbus_message_is_method_call(m, kProfileIface, "Release")) {
      lost_ = true;
      serverState_ = Reg::None;
      bus_.ReplyEmpty(m);
      return true;
    }
    return false;
  }

  void NewConnection(DBusMessage* m) {
    const char* dev = nullptr;
    int fd = -1;
    DBusError err;
    dbus_error_init(&err);
    if (!dbus_message_get_args(m, &err, DBUS_TYPE_OBJECT_PATH, &dev, DBUS_TYPE_UNIX_FD, &fd,
                               DBUS_TYPE_INVALID)) {
      dbus_error_free(&err);
      DBusMessage* e =
          dbus_message_new_error(m, "org.bluez.Error.InvalidArguments", "bad arguments");
      if (e) bus_.Send(e);
      return;
    }
    // Only a byte stream (RFCOMM) carries OBEX the way the links read it; a
    // packet socket (L2CAP) read as one would lose the rest of each packet.
    // Such a link is refused at once, never read.
    int type = 0;
    socklen_t len = sizeof type;
    if (!listening_ || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        type != SOCK_STREAM) {
      if (listening_)
        std::fprintf(stderr, "lxdrv: bluetooth: refused a link from %s: not an RFCOMM stream\n",
                     AddressFromPath(dev).c_str());
      close(fd);
      DBusMessage* e = dbus_message_new_error(m, "org.bluez.Error.Rejected",
                                              listening_ ? "only RFCOMM is served" : "closed");
      if (e) bus_.Send(e);
      return;
    }
    PrepareHanded(fd);
    bus_.ReplyEmpty(m);
    // Links of this device that have ended are forgotten here, so that the
    // list stays as short as the links that are still open.
    std::vector<Handed>& list = handed_[dev];
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const Handed& h) { return !StillSame(h); }),
        list.end());
    list.push_back(Remember(fd));
    unsigned id = ++nextId_;
    incoming_.push_back({fd, id, false, DevInfo{}});
    AskAlias(dev, id);
  }

  void OwnerChanged(DBusMessage* m) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* now = nullptr;
    if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                               DBUS_TYPE_STRING, &now, DBUS_TYPE_INVALID) ||
        std::strcmp(name, kBluez) != 0)
      return;
    owner_ = now;
    if (!*now) {
      // The daemon went: its profiles went with it; a connect under way
      // never completes.
      bluezUp_ = false;
      serverState_ = Reg::None;
      devices_.clear();
      refreshing_ = false;
      return;
    }
    bluezUp_ = true;
    awaiting_ = false;
    if (listening_ && !refused_) Register();
    if (sending_) Refresh();
  }

  BtBus bus_;
  std::string serverPath_;
  std::string owner_;  // the daemon's unique name on the bus
  std::string problem_;
  bool bluezUp_ = false;
  bool awaiting_ = false;  // the bus is there, the daemon not yet
  bool refused_ = false;   // another program serves Object Push
  bool listening_ = false;
  bool lost_ = false;
  Reg serverState_ = Reg::None;
  std::deque<Incoming> incoming_;
  std::map<std::string, std::vector<Handed>> handed_;  // by device path
  unsigned nextId_ = 0;
  bool sending_ = false;
  bool refreshing_ = false;
  std::vector<BtDevice> devices_;

  static std::string NameOf(const BtDevice& d) { return d.alias.empty() ? d.address : d.alias; }

  // A chosen peer stands for the Peers list: the device of that name or
  // address, or none (no peer found) when the daemon knows no such device.
  std::vector<std::string> ChosenOrPeers() const {
    if (chosenPeer().empty()) return settings().peers;
    for (const BtDevice& d : devices_) {
      if (NameOf(d) == chosenPeer() || d.address == chosenPeer()) return {d.address};
    }
    return {"00:00:00:00:00:00"};
  }
  // The dial still has work of its own: not yet connected or failed.
  bool DialGoesOn() const {
    return dial_->state() != BtDial::State::Connected && dial_->state() != BtDial::State::Failed;
  }

  std::unique_ptr<BtDial> dial_;  // the sending side's connect under way
  bool waiting_ = false;          // the engine waits for the connection
  DevInfo connectPeer_;
};

std::unique_ptr<Transport> Make(const TransportSetup& setup) {
  return std::make_unique<BluetoothTransport>(setup);
}

const RegisterTransport kBluetooth("bluetooth", Make, IsBluetoothAddress);

}  // namespace

}  // namespace lxdrv
