/*
 * Finds peers and announces this receiver through Avahi, on a detached thread that shares one
 * block of state with the owning object. Start makes the block and the thread, and Run turns the
 * Avahi poll loop. In that loop OnClient begins announcing and browsing once the daemon runs,
 * OnBrowsed asks for an address, and OnResolved files the answer. Changes are made under the mutex
 * and signalled on the eventfd, so the owner waits on Fd, calls Take and then reads Services or
 * AnnouncedName. Reading before Take could drain the signal of a change not yet seen.
 */
#include "lxdrv/Discovery.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "lxdrv/Net.h"

#ifndef LUMISEND_VERSION
// A build that defines no version announces the TXT item lumisend=0; OnResolved looks only for the
// key, so the value does not matter to it.
#define LUMISEND_VERSION "0"
#endif

namespace lxdrv {

namespace {

constexpr const char* kServiceType = "_obex._tcp";
constexpr const char* kTxtKey = "lumisend";
constexpr const char* kFingerprintKey = "fingerprint";

// The value of key=value in a TXT record, when it is a fingerprint.
std::string AnnouncedFingerprint(AvahiStringList* txt) {
  AvahiStringList* item = avahi_string_list_find(txt, kFingerprintKey);
  char* key = nullptr;
  char* value = nullptr;
  std::string out;
  // An item without "=" has no value and leaves the result empty. The pair is allocated by Avahi,
  // so both strings are freed below, and avahi_free accepts null.
  if (item && avahi_string_list_get_pair(item, &key, &value, nullptr) == 0 && value) {
    out = value;
    // Exactly 64 hexadecimal digits are accepted: 63 digits, or one stray letter, give an empty
    // result, the same as no announcement.
    bool hex = out.size() == 64;
    for (char& c : out) {
      hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!hex) out.clear();
  }
  avahi_free(key);
  avahi_free(value);
  return out;
}

// Interface, protocol and instance name together identify an entry, because a removal event
// carries these but no address.
struct Entry {
  AvahiIfIndex iface;
  AvahiProtocol proto;
  FoundService service;
};

// The thread may outlive the device (it is never waited for), and so the
// module that holds its code: once a thread has started, the module stays
// loaded until the process ends.
void KeepModuleLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    // The function's own address tells dladdr which module it lies in. RTLD_NOLOAD then opens only
    // what is already loaded, and RTLD_NODELETE makes later dlclose calls leave the code mapped.
    if (dladdr(reinterpret_cast<void*>(&KeepModuleLoaded), &info) && info.dli_fname)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace

// Owned jointly by the Discovery object and its thread through a shared_ptr, so whichever ends
// last destroys it. Avahi callbacks get it as a plain pointer, which holds because they run only
// inside Run.
struct Discovery::Shared {
  DiscoveryOptions options;  // fixed at the start; read by the thread only
  int eventFd = -1;
  // Set before the eventfd is written: the driver's requests, several a
  // packet, read the eventfd only when there is something to take.
  std::atomic<bool> signalled{false};

  std::mutex mutex;  // guards what follows
  bool quit = false;
  AvahiSimplePoll* poll = nullptr;  // null once the thread has let it go
  std::vector<Entry> entries;
  std::string announced;

  // The thread's own.
  AvahiClient* client = nullptr;
  // Made at the first announcement and then reset and reused, never replaced.
  AvahiEntryGroup* group = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  std::string name;  // the name being announced

  // Closing waits for the last owner, so a thread still finishing cannot write to a descriptor
  // number that has since been given to something else.
  ~Shared() {
    if (eventFd >= 0) close(eventFd);
  }

  void Notify() {
    signalled.store(true, std::memory_order_release);
    uint64_t one = 1;
    // The write can fail only with the counter full, and the descriptor is readable then anyway,
    // so the result is dropped.
    ssize_t w = write(eventFd, &one, sizeof one);
    (void)w;
  }

  // Once per process for each kind of client: the browsing one says that
  // peers are not found, the announcing one that this receiver is not
  // announced. A receiver that listens on loopback has no announcing client,
  // as it is never announced.
  void Say(const char* what, int error) {
    static std::atomic<bool> saidBrowsing{false}, saidAnnouncing{false};
    const bool announcing = !options.announceName.empty();
    if ((announcing ? saidAnnouncing : saidBrowsing).exchange(true)) return;
    std::fprintf(stderr, "lumisend: %s (%s): %s\n", what, avahi_strerror(error),
                 announcing ? "this receiver is not announced on the network"
                            : "peers are not discovered on the network");
  }

  void Announce();
  void Browse();
  void Run();
};

namespace {

Discovery::Shared* Of(void* userdata) {
  return static_cast<Discovery::Shared*>(userdata);
}

void OnGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
  Discovery::Shared* sh = Of(userdata);
  // Avahi can call back from within avahi_entry_group_new, before Announce has stored the returned
  // pointer, so it is stored here too.
  sh->group = g;
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    std::lock_guard<std::mutex> lock(sh->mutex);
    // The name becomes visible to the owner only now, once the daemon has confirmed it; until then
    // it is just a candidate.
    sh->announced = sh->name;
    sh->Notify();
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    // Another machine has the name: take the daemon's alternative ("name #2").
    char* alt = avahi_alternative_service_name(sh->name.c_str());
    sh->name = alt;
    avahi_free(alt);
    // Announce does nothing while the group holds entries, so the reset must come before it.
    avahi_entry_group_reset(g);
    sh->Announce();
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    std::fprintf(stderr, "lumisend: the service could not be announced (%s)\n",
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
  }
}

void OnResolved(AvahiServiceResolver* r, AvahiIfIndex iface, AvahiProtocol proto,
                AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                const AvahiAddress* addr, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags flags, void* userdata) {
  Discovery::Shared* sh = Of(userdata);
  if (event == AVAHI_RESOLVER_FOUND && addr && addr->proto == AVAHI_PROTO_INET &&
      !(flags & AVAHI_LOOKUP_RESULT_OUR_OWN)) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // Avahi gives the address in network byte order already but the port in host order, so only
    // the port is converted.
    in.sin_addr.s_addr = addr->data.ipv4.address;
    Entry e{iface, proto, {name, AddressText(reinterpret_cast<sockaddr*>(&in))}};
    e.service.lumisend = avahi_string_list_find(txt, kTxtKey) != nullptr;
    e.service.fingerprint = AnnouncedFingerprint(txt);
    e.service.local = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
    std::lock_guard<std::mutex> lock(sh->mutex);
    bool known = false;
    // A service resolved again replaces its entry in place, which keeps the order of discovery and
    // brings in a changed address or TXT record.
    for (Entry& old : sh->entries) {
      if (old.iface == iface && old.proto == proto && old.service.name == e.service.name) {
        old = e;
        known = true;
      }
    }
    if (!known) sh->entries.push_back(e);
    sh->Notify();
  }
  // One resolver serves one answer, found or failed, so it is freed on both paths.
  avahi_service_resolver_free(r);
}

void OnBrowsed(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* userdata) {
  Discovery::Shared* sh = Of(userdata);
  if (event == AVAHI_BROWSER_NEW) {
    // Resolved as IPv4 only: the link-local IPv6 addresses mDNS hands out
    // need a scope the address settings cannot carry.
    avahi_service_resolver_new(avahi_service_browser_get_client(b), iface, proto, name, type,
                               domain, AVAHI_PROTO_INET, AvahiLookupFlags(0), OnResolved, sh);
  } else if (event == AVAHI_BROWSER_REMOVE) {
    std::lock_guard<std::mutex> lock(sh->mutex);
    std::erase_if(sh->entries, [&](const Entry& e) {
      return e.iface == iface && e.proto == proto && e.service.name == name;
    });
    sh->Notify();
  }
}

void OnClient(AvahiClient* c, AvahiClientState state, void* userdata) {
  Discovery::Shared* sh = Of(userdata);
  // The first call can come from inside avahi_client_new, before Run has its return value, and
  // Announce and Browse need the client.
  sh->client = c;
  if (state == AVAHI_CLIENT_S_RUNNING) {
    sh->Announce();
    sh->Browse();
  } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
    // The host's own name is being settled: announce again once it is.
    if (sh->group) avahi_entry_group_reset(sh->group);
    std::lock_guard<std::mutex> lock(sh->mutex);
    sh->announced.clear();
    sh->Notify();
  } else if (state == AVAHI_CLIENT_FAILURE) {
    sh->Say("the Avahi daemon went away", avahi_client_errno(c));
    std::lock_guard<std::mutex> lock(sh->mutex);
    // No removal events will come from a daemon that is gone, so the entries are dropped here.
    // Setting quit ends the loop in Run after this callback.
    sh->entries.clear();
    sh->announced.clear();
    sh->quit = true;
    sh->Notify();
  }
}

}  // namespace

// Runs at each change to the running state and after each name collision. A group that already
// holds the service is left alone, so repeated calls do not register it twice.
void Discovery::Shared::Announce() {
  if (name.empty()) return;
  if (!group) group = avahi_entry_group_new(client, OnGroup, this);
  if (!group || !avahi_entry_group_is_empty(group)) return;
  AvahiIfIndex iface = options.interfaceIndex > 0 ? options.interfaceIndex : AVAHI_IF_UNSPEC;
  std::string txt = std::string(kTxtKey) + "=" + LUMISEND_VERSION;
  std::string fingerprint = std::string(kFingerprintKey) + "=" + options.fingerprint;
  // The null domain and host stand for the daemon's defaults. The TXT items end at the first null,
  // so an empty fingerprint ends the list after the version.
  int rc = avahi_entry_group_add_service(
      group, iface, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(), kServiceType, nullptr,
      nullptr, options.port, txt.c_str(),
      options.fingerprint.empty() ? nullptr : fingerprint.c_str(), nullptr);
  // A clash with a service on this same machine is returned at once, while one on the network
  // arrives later through OnGroup; both take the same renaming path.
  if (rc == AVAHI_ERR_COLLISION) {
    OnGroup(group, AVAHI_ENTRY_GROUP_COLLISION, this);
    return;
  }
  // Adding only fills the group; the commit is what asks the daemon to publish it.
  if (rc == 0) rc = avahi_entry_group_commit(group);
  if (rc < 0)
    std::fprintf(stderr, "lumisend: the service could not be announced (%s)\n", avahi_strerror(rc));
}

void Discovery::Shared::Browse() {
  // The running state can come more than once, and the browser from the first time is still at
  // work then.
  if (!options.browse || browser) return;
  browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType,
                                      nullptr, AvahiLookupFlags(0), OnBrowsed, this);
}

void Discovery::Shared::Run() {
  name = options.announceName;
  int error = 0;
  AvahiClient* c =
      avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), OnClient, this, &error);
  if (!c) {
    bool quitting;
    {
      std::lock_guard<std::mutex> lock(mutex);
      quitting = quit;
    }
    // Nothing is said when the owner has already closed, as the result no longer matters to
    // anyone.
    if (!quitting) Say("no Avahi daemon", error);
  } else {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (quit) break;
      }
      // The wait has no time limit; the destructor's wake-up ends it, and quit is then seen at the
      // top of the loop.
      if (avahi_simple_poll_iterate(poll, -1) != 0) break;
    }
    // Frees the group and the browser with it.
    avahi_client_free(c);
  }
  AvahiSimplePoll* p;
  {
    // The pointer is cleared under the lock the destructor holds while waking the poll, so it
    // never wakes one that is being freed. The client went first because its watches belong to
    // this poll.
    std::lock_guard<std::mutex> lock(mutex);
    p = poll;
    poll = nullptr;
  }
  avahi_simple_poll_free(p);
}

std::unique_ptr<Discovery> Discovery::Start(const DiscoveryOptions& options) {
  auto sh = std::make_shared<Shared>();
  sh->options = options;
  sh->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  sh->poll = avahi_simple_poll_new();
  if (sh->eventFd < 0 || !sh->poll) {
    // Shared closes the eventfd by itself but does not free the poll, so each failed start has to
    // do that by hand.
    if (sh->poll) avahi_simple_poll_free(sh->poll);
    return nullptr;
  }
  KeepModuleLoaded();
  try {
    // The lambda's copy of the pointer keeps the block alive after the Discovery object is gone.
    std::thread([sh] { sh->Run(); }).detach();
  } catch (...) {
    avahi_simple_poll_free(sh->poll);
    return nullptr;
  }
  return std::unique_ptr<Discovery>(new Discovery(sh));
}

Discovery::~Discovery() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Set before the wake-up, so the woken loop finds it. A null poll means the thread has left its
  // loop already.
  shared_->quit = true;
  if (shared_->poll) avahi_simple_poll_wakeup(shared_->poll);
}

int Discovery::Fd() const {
  return shared_->eventFd;
}

void Discovery::Take() {
  // Without news this costs no system call. One read empties the whole count, so several
  // notifications need a single Take.
  if (!shared_->signalled.exchange(false, std::memory_order_acq_rel)) return;
  uint64_t v = 0;
  ssize_t r = read(shared_->eventFd, &v, sizeof v);
  (void)r;
}

std::vector<FoundService> Discovery::Services() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<FoundService> out;
  for (const Entry& e : shared_->entries) {
    // One service may be seen over two interfaces, or over both IPv4 and IPv6, and resolve to the
    // same address; it is listed once. The same name at another address stays a separate peer.
    bool dup = false;
    for (const FoundService& s : out)
      dup |= s.name == e.service.name && s.address == e.service.address;
    if (!dup) out.push_back(e.service);
  }
  return out;
}

std::string Discovery::AnnouncedName() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->announced;
}

}  // namespace lxdrv
