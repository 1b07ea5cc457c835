/*
 * Gives the fuzz targets their failure exit, their scratch directory tree, file and trace helpers,
 * and a display driven by queued answers. The scratch tree is built on the first call to Get,
 * which also points HOME into it and registers its removal. Between inputs, Clean empties the
 * writable directories and restores HOME, while the outside check walks the whole tree and aborts
 * on a path it does not expect. The display takes answers from the front of its queues, so their
 * order must match the order of the questions.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lumi::fuzz {

void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
  std::fflush(stderr);
  // abort skips the atexit handlers, so after a failed check the scratch tree stays on disk.
  std::abort();
}

Bytes InputReader::Take(size_t n) {
  // Clamping to Left keeps both iterators inside the input; at its end the result is empty.
  n = std::min(n, Left());
  Bytes out(in_.begin() + pos_, in_.begin() + pos_ + n);
  pos_ += n;
  return out;
}

namespace {

void RemoveScratch() {
  std::error_code ec;
  fs::remove_all(ScratchHome::Get().Root(), ec);
}

void EmptyDirectory(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // Kept apart from ec, so that an entry that cannot be removed does not end the walk.
    std::error_code rm;
    // Entries below may have lost their write or search bits.
    fs::permissions(it->path(), fs::perms::owner_all,
                    fs::perm_options::add | fs::perm_options::nofollow, rm);
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace

ScratchHome::ScratchHome() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumisend-fuzz-XXXXXX";
  // mkdtemp replaces the X characters in tmpl itself, so root_ can only be set afterwards.
  if (!::mkdtemp(tmpl.data())) Fail("cannot make the scratch directory");
  root_ = tmpl;
  fs::create_directories(Inbox());
  fs::create_directories(Share());
  fs::create_directories(Outside());
  setenv("HOME", Home().c_str(), 1);
}

ScratchHome& ScratchHome::Get() {
  static ScratchHome* home = [] {
    // Never deleted, so the root path is still valid when RemoveScratch asks for it during exit.
    auto* h = new ScratchHome();
    std::atexit(RemoveScratch);
    return h;
  }();
  return *home;
}

fs::path ScratchHome::SendDir() {
  const fs::path dir = root_ / "send";
  if (!sendDirMade_) fs::create_directories(dir);
  // The flag also tells the outside check to skip this directory.
  sendDirMade_ = true;
  return dir;
}

void ScratchHome::Clean() const {
  EmptyDirectory(Inbox());
  EmptyDirectory(Share());
  // A test that changed HOME must not send the next input elsewhere.
  setenv("HOME", Home().c_str(), 1);
}

void ScratchHome::CheckNothingOutsideInbox() const {
  const fs::path inbox = Inbox();
  // Matched by whole path: the outside directory itself passes, but a file in it does not.
  const fs::path allowed[] = {
      Home(), Inbox(), Share(), Outside(), Share() / "session.lst", Share() / "receiving.lst"};
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root_, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == inbox || (sendDirMade_ && p == root_ / "send")) {
      it.disable_recursion_pending();
      continue;
    }
    bool ok = false;
    for (const fs::path& a : allowed) ok = ok || p == a;
    if (!ok) Fail("written outside the inbox: " + p.string());
  }
  // An error also ends the loop, so without this test a walk cut short would pass as a complete
  // one.
  if (ec) Fail("cannot walk the scratch tree: " + ec.message());
}

void WriteFile(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadFile(const fs::path& p) {
  // A file that cannot be opened reads as empty.
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Verbose() {
  // Looked up once per process; a variable set to an empty value also counts as set.
  static const bool verbose = std::getenv("LUMISEND_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

void PrintPacket(const char* what, std::span<const uint8_t> p) {
  std::fprintf(stderr, "%s (%zu):", what, p.size());
  for (size_t i = 0; i < p.size() && i < 48; ++i) std::fprintf(stderr, " %02X", p[i]);
  std::fprintf(stderr, p.size() > 48 ? " ...\n" : "\n");
}

void PrintTree(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sz;
    const auto n = it->is_regular_file(sz) ? it->file_size(sz) : 0;
    std::fprintf(stderr, "  %s %ju\n", it->path().lexically_relative(dir).c_str(), uintmax_t(n));
  }
}

// The count includes the entries "." and ".." and the descriptor opendir holds: with 0, 1 and 2
// open it returns 6. Compare two counts rather than reading one as exact. Without access to /proc
// the result is -1.
int OpenFdCount() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

void QuickDisplay::Clear() {
  boxAnswers.clear();
  replaceAnswers.clear();
  receiveAnswers.clear();
  newNames.clear();
  boxes = 0;
  progressOpen[0] = progressOpen[1] = 0;
}

int QuickDisplay::ShowBox(const BoxRequest& box) {
  ++boxes;
  if (!boxAnswers.empty()) {
    int a = boxAnswers.front();
    boxAnswers.pop_front();
    return a;
  }
  return box.buttons == BoxButtons::Ok ? IDOK : IDCANCEL;
}

void QuickDisplay::CreateProgress(ProgressSide side) {
  // The comparison gives index 1 for the receiving side and 0 otherwise. Closing a window that is
  // not open is accepted, unlike opening one twice.
  int& open = progressOpen[side == ProgressSide::Receive];
  if (open) Fail("a progress window opened twice");
  open = 1;
}

void QuickDisplay::DestroyProgress(ProgressSide side) {
  progressOpen[side == ProgressSide::Receive] = 0;
}

void QuickDisplay::RepaintProgressBar(ProgressSide, int percent) {
  if (percent < 0 || percent > 100) Fail("progress outside 0..100");
}

int QuickDisplay::ConfirmReplace(const ReplaceQuestion&) {
  if (replaceAnswers.empty()) return IDYES;
  int a = replaceAnswers.front();
  replaceAnswers.pop_front();
  return a;
}

int QuickDisplay::ConfirmReceive(const std::string&) {
  if (receiveAnswers.empty()) return IDOK;
  int a = receiveAnswers.front();
  receiveAnswers.pop_front();
  return a;
}

std::optional<std::string> QuickDisplay::AskNewName(const std::string&) {
  // An empty queue and a queued nullopt give the caller the same answer.
  if (newNames.empty()) return std::nullopt;
  auto a = newNames.front();
  newNames.pop_front();
  return a;
}

}  // namespace lumi::fuzz
