/*
 * Finds the driver module on disk, loads it, opens its device and passes requests and queries on
 * through the module's table of entry points. LoadLinkDriver runs LoadModule first and opens the
 * device second; unloading goes the other way: close, stop, dlclose, then the process slot. The
 * table comes from the module, so entry_ is used only while module_ is loaded, and the request and
 * query methods return a failure or empty result while device_ is null. List texts from the module
 * pass through WholeLines, and the peer list then through ParsePeerList.
 */
#include "link/LinkDriver.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <mutex>

#include "lxdrv/abi/lxdrv_abi.h"
#include "uicore/MessageTexts.h"

#ifndef LUMISEND_PKGLIBDIR
#define LUMISEND_PKGLIBDIR "/usr/local/lib/lumisend"
#endif

namespace lumi {

namespace {

// One module per process, like a system driver: a second load is refused
// with result 5 while the first holder keeps it.
std::mutex g_heldMutex;
bool g_held = false;

// Test and set happen under one lock, so two threads loading at once cannot both get the slot.
bool TakeProcessSlot() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  if (g_held) return false;
  g_held = true;
  return true;
}

// Clears the flag without checking who holds it, so only the holder may call this, once for each
// successful take.
void ReleaseProcessSlot() {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  g_held = false;
}

std::string ExecutableDir() {
  std::string buf(4096, '\0');
  // readlink writes no terminating zero; the length it returns sets the string's size.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(size_t(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string() : buf.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for a directory as well; choosing one then fails in dlopen and gives LDR_READ_ERROR.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Results without a text of their own show the number: 9 gives "Error code 9" on loading and
// "Error code: 9" on unloading, and 5 has a text only on loading.
std::string LoaderResultText(uint16_t result, bool unloading) {
  switch (result) {
    case 1:
      return "Not enough memory";
    case 2:
      return "Loader could not reenter DOS";
    case 3:
      return "Could not find device";
    case 4:
      return "Error reading device";
    case 5:
      if (unloading) break;
      return "Device already loaded";
    case 6:
      return "Not a valid device";
    case 7:
      return unloading ? "Device refuses to unload" : "Device refuses to load";
    case 8:
      return "Device not found";
    default:
      break;
  }
  return (unloading ? "Error code: " : "Error code ") + std::to_string(result);
}

LinkDriver::LinkDriver(IUserDisplay& display, LinkDriverOptions options)
    : display_(display), options_(std::move(options)) {}

LinkDriver::~LinkDriver() {
  // Without boxes: a destructor may run after the display is gone.
  if (device_) entry_->close(device_);
  device_ = nullptr;
  if (module_) {
    entry_->stop();
    dlclose(module_);
    module_ = nullptr;
    ReleaseProcessSlot();
  }
}

std::vector<std::string> LinkDriver::Candidates(const std::string& libraryDir) {
  // An empty variable counts as unset; a set one wins even over libraryDir.
  if (const char* env = std::getenv("LUMISEND_DRIVER"); env && *env) return {env};
  std::vector<std::string> out;
  if (!libraryDir.empty()) {
    out.push_back(libraryDir + "/" + kFileName);
    return out;
  }
  std::string exeDir = ExecutableDir();
  if (!exeDir.empty()) {
    out.push_back(exeDir + "/" + kFileName);
    out.push_back(exeDir + "/../lib/lumisend/" + kFileName);
  }
  out.push_back(std::string(LUMISEND_PKGLIBDIR) + "/" + kFileName);
  return out;
}

uint16_t LinkDriver::LoadModule() {
  std::vector<std::string> candidates = Candidates(options_.libraryDir);
  // The candidate list is never empty. Its first entry stays in path_ when no file exists, so the
  // failure box still has a name to show.
  path_ = candidates.front();
  for (const std::string& c : candidates) {
    if (FileExists(c)) {
      path_ = c;
      break;
    }
  }
  if (!FileExists(path_)) return LDR_NOT_FOUND;
  // From here on, every failing return must give the slot back, or no later load in this process
  // could succeed.
  if (!TakeProcessSlot()) return LDR_ALREADY_LOADED;

  // A name without a slash would send dlopen searching the library path
  // instead of opening the file that was found.
  std::string file = path_.find('/') == std::string::npos ? "./" + path_ : path_;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    ReleaseProcessSlot();
    return LDR_READ_ERROR;
  }
  auto fn = reinterpret_cast<lxdrv_entry_fn>(dlsym(module, LXDRV_ENTRY_SYMBOL));
  const lxdrv_entry* entry = fn ? fn() : nullptr;
  // The version is compared before the function pointers are read, since another version may lay
  // the table out differently. The pointers are checked once here, and later calls use them
  // without a test.
  if (!entry || entry->abi_version != LXDRV_ABI_VERSION || entry->block_size != LXDRV_BLOCK_SIZE ||
      !entry->start || !entry->stop || !entry->open || !entry->request || !entry->wake_fd ||
      !entry->send_pending || !entry->close || !entry->peers || !entry->problem || !entry->query ||
      !entry->trust) {
    dlclose(module);
    ReleaseProcessSlot();
    return LDR_NOT_VALID;
  }
  if (entry->start() != 0) {
    dlclose(module);
    ReleaseProcessSlot();
    return LDR_REFUSES;
  }
  // Set only after start succeeded, so neither the destructor nor UnloadLinkDriver stops a module
  // that never started.
  module_ = module;
  entry_ = entry;
  return LDR_OK;
}

int LinkDriver::LoadLinkDriver() {
  if (module_) {
    result_ = LDR_ALREADY_LOADED;
  } else {
    result_ = LoadModule();
  }
  if (result_ != LDR_OK) {
    ShowLoaderBoxes(MSG_LOAD_FAILED, BaseName(path_), result_, false);
    return 0;
  }
  uint32_t error = 0;
  const char* settings = options_.settingsPath.empty() ? nullptr : options_.settingsPath.c_str();
  device_ = entry_->open(LXDRV_DEVICE_NAME, settings, &error);
  // The module stays loaded and keeps the slot after a failed open; until UnloadLinkDriver runs,
  // another load reports LDR_ALREADY_LOADED.
  if (!device_) {
    std::string name = BaseName(path_);
    if (error == LXDRV_ERR_NO_CONTROL) {
      ShowBox(MSG_NO_CONTROL, FormatMessageText(MSG_NO_CONTROL, name.c_str()));
    } else {
      ShowBox(MSG_OPEN_FAILED,
              FormatMessageText(MSG_OPEN_FAILED, name.c_str(), (unsigned long)error));
    }
    return 0;
  }
  return 1;
}

void LinkDriver::UnloadLinkDriver() {
  if (device_) entry_->close(device_);
  device_ = nullptr;
  if (!module_) return;  // nothing of ours to unload
  uint16_t result = LDR_OK;
  // A refused stop does not end the unloading, and the first failure is the one reported: if
  // dlclose fails too, the result stays LDR_REFUSES. LastResult is not changed by any of this.
  if (entry_->stop() != 0) result = LDR_REFUSES;
  if (dlclose(module_) != 0 && result == LDR_OK) result = LDR_DEVICE_NOT_FOUND;
  module_ = nullptr;
  entry_ = nullptr;
  ReleaseProcessSlot();
  if (result != LDR_OK) ShowLoaderBoxes(MSG_UNLOAD_FAILED, LXDRV_DEVICE_NAME, result, true);
}

bool LinkDriver::Request(uint32_t code, IrRequestBlock& block) {
  if (!device_) return false;
  return entry_->request(device_, code, block.data(), IrRequestBlock::kSize) == 1;
}

int LinkDriver::WakeFd() {
  return device_ ? entry_->wake_fd(device_) : -1;
}

bool LinkDriver::SendPending() {
  return device_ && entry_->send_pending(device_) != 0;
}

void LinkDriver::ShowLoaderBoxes(int firstMessage, const std::string& name, uint16_t result,
                                 bool unloading) {
  ShowBox(firstMessage, FormatMessageText(firstMessage, name.c_str()));
  // The second text comes from the result word, not from a numbered message, hence the id -1.
  ShowBox(-1, LoaderResultText(result, unloading));
}

void LinkDriver::ShowBox(int messageId, const std::string& text) {
  BoxRequest box;
  box.messageId = messageId;
  box.text = text;
  box.title = MessageText(MSG_BOX_TITLE);
  box.buttons = BoxButtons::Ok;
  box.icon = BoxIcon::Error;
  box.owner = BoxOwner::None;
  display_.ShowBox(box);
}

namespace {

// A list the module writes in whole lines (peers, query).
template <typename Call>
std::string WholeLines(Call call) {
  // The call returns the size it needs, which may exceed the buffer: an answer of 6000 leads to a
  // second call with 7024 bytes, and no buffer grows beyond 1048576.
  std::string text(4096, '\0');
  uint32_t need = call(text.data(), uint32_t(text.size()));
  // The list may grow between the two calls; what fits the second time is
  // whole lines all the same.
  if (need > text.size()) {
    text.assign(std::min<size_t>(need + 1024, 1 << 20), '\0');
    need = call(text.data(), uint32_t(text.size()));
  }
  text.resize(std::min<size_t>(need, text.size()));
  return text;
}

}  // namespace

std::vector<DriverPeer> LinkDriver::Peers() {
  if (!device_) return {};
  return ParsePeerList(
      WholeLines([this](char* buf, uint32_t size) { return entry_->peers(device_, buf, size); }));
}

std::string LinkDriver::Query(const std::string& what) {
  if (!device_) return {};
  return WholeLines([this, &what](char* buf, uint32_t size) {
    return entry_->query(device_, what.c_str(), buf, size);
  });
}

bool LinkDriver::Trust(const std::string& what) {
  // Success is 0 here, whereas request answers 1.
  return device_ && entry_->trust(device_, what.c_str()) == 0;
}

std::string LinkDriver::Problem() {
  if (!device_) return {};
  // One line for a person to read: longer is cut, and nothing in it may
  // break the line it is shown in.
  std::string text(1024, '\0');
  const uint32_t need = entry_->problem(device_, text.data(), uint32_t(text.size()));
  text.resize(std::min<size_t>(need, text.size()));
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return text;
}

std::vector<DriverPeer> ParsePeerList(const std::string& text) {
  std::vector<DriverPeer> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a cut line is no peer
    std::vector<std::string> f;
    // Running up to and including end keeps an empty last field, so a line that ends in a tab
    // still has its full number of fields.
    for (size_t p = at; p <= end;) {
      size_t tab = text.find('\t', p);
      if (tab == std::string::npos || tab > end) tab = end;
      f.push_back(text.substr(p, tab - p));
      p = tab + 1;
    }
    at = end + 1;
    if ((f.size() != 5 && f.size() != 8) || f[0].empty() || (f[4] != "0" && f[4] != "1")) continue;
    // Pads a five-field line with empty strings, so f[5] to f[7] exist below.
    f.resize(8);
    out.push_back({f[0], f[1], f[2], f[3], f[4] == "1", f[5], f[6], f[7]});
  }
  return out;
}

bool IsLocalReceiverOf(const DriverPeer& peer, long pid) {
  // The dash after the number keeps process 12 from matching "rx-123-1.sock".
  const std::string prefix = "rx-" + std::to_string(pid) + "-";
  return pid > 0 && peer.transport == "local" && peer.address.rfind(prefix, 0) == 0;
}

}  // namespace lumi
