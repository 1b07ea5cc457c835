// The controller's shared blocks as the remote-control handlers read them.
// The input is a list of operations a controller can do: send a request
// (any message, in range or not), write raw bytes into the control block's
// path or options (an unterminated path included), shrink, grow or remove
// a shared object under the handlers' feet, and mark a transfer as running.
// The shared objects get names of this process's own (the program's names
// with ".fuzz<pid>" added), so a running Lumisend or the remote tests never
// meet them. A new inbox path is kept inside the scratch tree.
// Checked: results are the documented codes, Query tells the truth, a read
// of options or inbox gives back what the settings hold, SetOptions and
// SetInbox store exactly what the block said, a queued file carries the path
// as written (never more than the field), nothing dies of a shrunken
// mapping, and detaching closes every descriptor and removes the objects.
// Every input starts from objects made anew, so it does alike alone or after
// any other.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "control/ObjectNames.h"
#include "control/RemoteShared.h"
#include "remote/RemoteControl.h"
#include "send/SendQueue.h"
#include "uicore/TransferUi.h"

using namespace lumi;
using namespace lumi::fuzz;

namespace {

std::string UniqueName(const char* name) {
  return std::string(name) + ".fuzz" + std::to_string(getpid());
}

}  // namespace

// This target is linked with --wrap=shm_open and --wrap=shm_unlink so that
// every open and removal lands on a name that carries the process id:
// objects left by a run that died are found by it and removed.
extern "C" int __real_shm_open(const char* name, int flags, mode_t mode);
extern "C" int __wrap_shm_open(const char* name, int flags, mode_t mode) {
  return __real_shm_open(UniqueName(name).c_str(), flags, mode);
}
extern "C" int __real_shm_unlink(const char* name);
extern "C" int __wrap_shm_unlink(const char* name) {
  return __real_shm_unlink(UniqueName(name).c_str());
}

namespace {

struct Object {
  const char* base;
  size_t size;
};
const Object kObjects[] = {{kControlObject, ControlBlock::kSize},
                           {kClientStatusObject, StatusBlock::kSize},
                           {kServerStatusObject, StatusBlock::kSize}};

// Never destroyed: the exit handler that removes the objects needs them.
const ObjectNames& Names() {
  static const ObjectNames* const names = new ObjectNames(ObjectNames::Fresh());
  return *names;
}

std::string ObjectName(int i) {
  return Names().Of(kObjects[i].base);
}

// Objects left by an earlier run of this target that died (a crash skips
// the exit handler) are removed at the start.
void RemoveStaleObjects() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
    const std::string n = e.path().filename().string();
    const size_t at = n.rfind(".fuzz");
    if (n.rfind("Lumisend ", 0) != 0 || at == std::string::npos) continue;
    const int pid = std::atoi(n.c_str() + at + 5);
    if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
      __real_shm_unlink(("/" + n).c_str());
  }
}

void RemoveObjects() {
  for (int i = 0; i < 3; ++i) __wrap_shm_unlink(ObjectName(i).c_str());
}

// The controller's side: makes the object anew at the given size, zeroed.
// Never one left from before: each input starts from objects of its own.
void MakeObject(int i, size_t size) {
  __wrap_shm_unlink(ObjectName(i).c_str());
  int fd = __wrap_shm_open(ObjectName(i).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) Fail("cannot make a shared object");
  if (ftruncate(fd, off_t(size)) != 0) Fail("cannot size an object");
  close(fd);
}

bool ObjectThere(int i) {
  struct stat st;
  return stat(("/dev/shm" + UniqueName(ObjectName(i).c_str())).c_str(), &st) == 0;
}

// Reads or writes the control block as a controller does, through the
// descriptor, so that a shrunken object cannot hurt the harness.
bool ControlIo(bool write, size_t offset, void* bytes, size_t n) {
  int fd = __wrap_shm_open(ObjectName(0).c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && size_t(st.st_size) >= offset + n;
  if (ok) {
    ssize_t r = write ? pwrite(fd, bytes, n, off_t(offset)) : pread(fd, bytes, n, off_t(offset));
    ok = r == ssize_t(n);
  }
  close(fd);
  return ok;
}

std::optional<std::string> ControlPath() {
  char field[ControlBlock::kPathSize];
  if (!ControlIo(false, ControlBlock::kPathOffset, field, sizeof field)) return std::nullopt;
  return std::string(field, strnlen(field, sizeof field));
}

class Host : public IRemoteHost {
 public:
  explicit Host(RemoteState& remote) : ui(display, remote) {}
  void SetMainWindowEnabled(bool enabled) override { windowEnabled = enabled; }
  void PostClose() override {}
  Preferences& Prefs() override { return prefs; }
  AppSettings& Settings() override { return settings; }
  CTransferUi& Ui() override { return ui; }
  SendQueue& Queue() override { return queue; }
  void StartSend() override {}
  void CancelSend() override {}
  void CancelReceive() override {}

  QuickDisplay display;
  CTransferUi ui;
  Preferences prefs;
  AppSettings settings;
  SendQueue queue;
  bool windowEnabled = true;
};

// A path below the scratch tree made of the input's bytes, with every '.'
// turned into '_' so that no ".." can climb out.
std::string ConfinedPath(const ScratchHome& home, const Bytes& bytes) {
  std::string path = (home.Root() / "inboxes").string() + "/";
  for (uint8_t b : bytes) path += b == '.' ? '_' : b == 0 ? 'z' : char(b);
  return path.substr(0, ControlBlock::kPathSize - 1);
}

void CheckResult(uint32_t message, int64_t r, const RemoteState& remote) {
  if (message < WM_REMOTE_ATTACH || message > WM_REMOTE_CLOSE) {
    Check(r == -1, "a message outside the range was handled");
    return;
  }
  if (message == WM_REMOTE_QUERY) {
    Check(r == (remote.RemoteAttached ? 1 : 0), "Query did not tell the attached state");
    return;
  }
  Check(r == REMOTE_OK || r == REMOTE_FAILED || r == REMOTE_BUSY, "an undocumented result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchHome& home = ScratchHome::Get();
  static bool registered = (RemoveStaleObjects(), std::atexit(RemoveObjects), true);
  (void)registered;
  for (int i = 0; i < 3; ++i) MakeObject(i, kObjects[i].size);
  const int fds = OpenFdCount();
  InputReader in({data, size});
  {
    RemoteState remote;
    Host host(remote);
    host.settings.InboxDir = home.Inbox().string();
    host.settings.InboxPrefix = host.settings.InboxDir + "/";
    RemoteControl control(host, remote, Names());
    bool stale = false;  // the objects were made anew while attached
    for (int op = 0; op < 64 && !in.Empty(); ++op) {
      const uint8_t kind = in.Byte();
      switch (kind >> 4) {
        case 0: {  // a path written as raw bytes, unterminated when 260 long
          Bytes path = in.Take(in.Byte() + (kind & 0x0F) * 16);
          path.resize(std::min<size_t>(path.size(), ControlBlock::kPathSize));
          if (path.size() < ControlBlock::kPathSize) path.push_back(0);
          ControlIo(true, ControlBlock::kPathOffset, path.data(), path.size());
          break;
        }
        case 1: {  // the options word
          Bytes word = in.Take(4);
          word.resize(4);
          ControlIo(true, ControlBlock::kOptionsOffset, word.data(), 4);
          break;
        }
        case 2: {  // an object shrinks, grows or goes away and comes back
          const int i = (kind & 0x0F) % 3;
          const size_t to = size_t(in.Byte()) * 2;
          int fd = __wrap_shm_open(ObjectName(i).c_str(), O_RDWR, 0);
          if (fd >= 0) {
            if (ftruncate(fd, off_t(kind & 0x08 ? kObjects[i].size + to : to)) != 0)
              Fail("cannot resize an object");
            close(fd);
          }
          if ((kind & 0x0F) == 0x0F) {
            // What the handlers hold now is the old object, until they attach anew.
            stale = stale || remote.RemoteAttached;
            RemoveObjects();
            for (int j = 0; j < 3; ++j) MakeObject(j, kObjects[j].size);
          }
          break;
        }
        case 3:  // a transfer starts or ends on either side
          host.ui.m_sendOpen = kind & 1;
          host.ui.m_receiveOpen = kind >> 1 & 1;
          break;
        case 4: {  // a new inbox inside the scratch tree
          const std::string path = ConfinedPath(home, in.Take(kind & 0x0F));
          std::vector<char> field(path.begin(), path.end());
          field.push_back(0);
          ControlIo(true, ControlBlock::kPathOffset, field.data(), field.size());
          break;
        }
        default: {  // a request; the events are never asked for (their names are fixed)
          uint32_t message = WM_REMOTE_ATTACH + (kind & 0x0F);
          if ((kind >> 4) == 0x0F) message = uint32_t(in.Byte()) << 8 | in.Byte();
          if (message == WM_REMOTE_SET_INBOX) {
            // A controller may name any directory; here it must stay in scratch.
            auto path = ControlPath();
            if (path && !path->empty() && (*path)[0] == '/' &&
                (path->rfind(ConfinedPath(home, {}), 0) != 0 ||
                 path->find("/..") != std::string::npos)) {
              const std::string safe = ConfinedPath(home, Bytes(path->begin(), path->end()));
              ControlIo(true, ControlBlock::kPathOffset, const_cast<char*>(safe.c_str()),
                        safe.size() + 1);
            }
          }
          // A detach removes the objects; a controller makes them again for
          // its next request, as lumisend-remote does at every command.
          for (int i = 0; i < 3; ++i) {
            if (!ObjectThere(i)) {
              stale = stale || remote.RemoteAttached;
              MakeObject(i, kObjects[i].size);
            }
          }
          // The control block as the handlers hold it is shorter than a
          // whole block (the objects by name are theirs while not stale).
          struct stat heldControl;
          const bool shrunk =
              !stale &&
              stat(("/dev/shm" + UniqueName(ObjectName(0).c_str())).c_str(), &heldControl) == 0 &&
              size_t(heldControl.st_size) < ControlBlock::kSize;
          const auto pathBefore = ControlPath();
          const size_t queued = host.queue.GetCount();
          const bool wasAttached = remote.RemoteAttached;
          const int64_t r = control.Handle(message, 0, 0);
          if (!wasAttached && remote.RemoteAttached) stale = false;
          CheckResult(message, r, remote);
          if (message == WM_REMOTE_DETACH && r == REMOTE_OK) {
            for (int i = 0; i < 3; ++i) Check(!ObjectThere(i), "a detach left an object behind");
          }
          Check(remote.RemoteAttached == (remote.shared != nullptr),
                "attached and the published views disagree");
          Check(remote.RemoteAttached != host.windowEnabled, "the window state is wrong");
          const bool readsControl =
              message == WM_REMOTE_GET_OPTIONS || message == WM_REMOTE_SET_OPTIONS ||
              message == WM_REMOTE_GET_INBOX || message == WM_REMOTE_SET_INBOX ||
              message == WM_REMOTE_SEND_FILE;
          Check(!(shrunk && readsControl && r == REMOTE_OK),
                "a request on a shrunken control block was answered OK");
          if (r != REMOTE_OK || stale) break;
          if (message == WM_REMOTE_GET_INBOX) {
            auto path = ControlPath();
            Check(path && *path == host.settings.InboxDir.substr(0, ControlBlock::kPathSize - 1),
                  "the inbox read back is not the setting");
          } else if (message == WM_REMOTE_GET_OPTIONS || message == WM_REMOTE_SET_OPTIONS) {
            uint8_t word[4];
            Check(ControlIo(false, ControlBlock::kOptionsOffset, word, 4), "options unreadable");
            const uint32_t v = uint32_t(word[0]) | uint32_t(word[1]) << 8 |
                               uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
            const Preferences& p = host.prefs;
            const uint32_t held = (p.onTop ? uint32_t(RO_ONTOP) : 0u) |
                                  (p.promptOnRcv ? uint32_t(RO_PROMPT_RCV) : 0u) |
                                  (p.promptOnReplace ? uint32_t(RO_PROMPT_REPLACE) : 0u);
            Check((v & 7) == held, "the options and the preferences disagree");
            Check(message == WM_REMOTE_SET_OPTIONS || v == held, "extra option bits written");
          } else if (message == WM_REMOTE_SET_INBOX) {
            const std::string& dir = host.settings.InboxDir;
            Check(dir.rfind((home.Root() / "inboxes").string(), 0) == 0 &&
                      dir.find("/..") == std::string::npos,
                  "the inbox left the scratch tree");
            Check(fs::is_directory(dir), "the new inbox is no directory");
            Check(host.settings.InboxPrefix == dir + "/", "the inbox prefix does not match");
          } else if (message == WM_REMOTE_SEND_FILE) {
            Check(host.queue.GetCount() == queued + 1, "SendFile queued no item");
            Check(pathBefore && host.queue.begin()->get() &&
                      std::prev(host.queue.end())->get()->GetPath() == *pathBefore,
                  "the queued path is not the one written");
          }
        }
      }
    }
    host.ui.m_sendOpen = host.ui.m_receiveOpen = 0;
    control.Handle(WM_REMOTE_DETACH, 0, 0);
    Check(!remote.RemoteAttached && remote.shared == nullptr, "detach left the views in use");
  }
  Check(OpenFdCount() == fds, "a descriptor was left open");
  std::error_code ec;
  fs::remove_all(home.Root() / "inboxes", ec);
  return 0;
}
