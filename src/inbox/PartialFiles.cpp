#include "inbox/PartialFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "inbox/InboxFs.h"

namespace lumi {

namespace {

// The list holds one record while a file is received; anything much longer
// is not a list this program wrote.
constexpr size_t kMaxListBytes = 64 * 1024;

// A record: "<dev> <ino> <handle> <path below the inbox>" and a zero byte,
// the handle its type, ':' and its bytes in hex, or "-" where the file
// system gives none. Entry names hold neither '/' nor a zero byte, so the
// path needs no quoting.
std::string Record(const std::string& relPath, const std::string& handle, dev_t dev, ino_t ino) {
  std::string r = std::to_string(static_cast<unsigned long long>(dev));
  r += ' ';
  r += std::to_string(static_cast<unsigned long long>(ino));
  r += ' ';
  r += handle;
  r += ' ';
  r += relPath;
  r += '\0';
  return r;
}

// The file's handle as the record holds it; "-" when there is none.
std::string HandleText(int dirFd, const char* name, int flags) {
  union {
    struct file_handle h;
    char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  } u;
  u.h.handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (name_to_handle_at(dirFd, name, &u.h, &mountId, flags) != 0) return "-";
  static const char kHex[] = "0123456789abcdef";
  std::string out = std::to_string(u.h.handle_type) + ':';
  for (unsigned i = 0; i < u.h.handle_bytes && i < MAX_HANDLE_SZ; ++i) {
    const auto b = static_cast<unsigned char>(u.h.f_handle[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string_view Field(std::string_view& text) {
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return {};
  std::string_view f = text.substr(0, space);
  text.remove_prefix(space + 1);
  return f;
}

bool ParseNumber(std::string_view field, unsigned long long& out) {
  if (field.empty()) return false;
  out = 0;
  for (char c : field) {
    if (c < '0' || c > '9' || out > (~0ULL - 9) / 10) return false;
    out = out * 10 + unsigned(c - '0');
  }
  return true;
}

std::vector<std::string_view> Levels(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Removes the file one record names when it is still the one recorded,
// reached from the inbox one real directory at a time.
bool RemoveRecorded(int inboxFd, std::string_view record) {
  unsigned long long dev = 0, ino = 0;
  if (!ParseNumber(Field(record), dev) || !ParseNumber(Field(record), ino)) return false;
  const std::string_view handle = Field(record);
  if (handle.empty()) return false;
  const std::vector<std::string_view> levels = Levels(record);
  for (std::string_view level : levels) {
    if (level.empty() || level == "." || level == "..") return false;
  }
  UniqueFd dir(fcntl(inboxFd, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; dir && i + 1 < levels.size(); ++i) {
    const std::string name(levels[i]);
    dir = UniqueFd(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir) return false;
  const std::string name(levels.back());
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<unsigned long long>(st.st_dev) != dev ||
      static_cast<unsigned long long>(st.st_ino) != ino)
    return false;
  if (handle != "-" && HandleText(dir.get(), name.c_str(), 0) != handle) return false;
  return unlinkat(dir.get(), name.c_str(), 0) == 0;
}

}  // namespace

std::string PartialFiles::ListPath(const AppSettings& settings) {
  return settings.InstallPath + "/receiving.lst";
}

void PartialFiles::Own(const std::string& relDir, const std::string& name, int fd, dev_t dev,
                       ino_t ino) {
  if (!list_) {
    list_ = UniqueFd(open(ListPath(settings_).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR));
    if (!list_) return;  // the file is then not removed after a kill; it is received all the same
  }
  if (listed_) Release();
  const std::string r = Record(relDir + name, HandleText(fd, "", AT_EMPTY_PATH), dev, ino);
  listed_ = pwrite(list_.get(), r.data(), r.size(), 0) == static_cast<ssize_t>(r.size());
}

void PartialFiles::Release() {
  if (!listed_ || !list_) return;
  listed_ = false;
  // Should this fail, the record left names a temporary entry that is gone
  // (or a new one of another inode), which a later start does not touch.
  const int r = ftruncate(list_.get(), 0);
  (void)r;
}

int RemoveLeftPartialFiles(const AppSettings& settings) {
  const std::string path = PartialFiles::ListPath(settings);
  UniqueFd list(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!list) return 0;
  std::string text(kMaxListBytes + 1, '\0');
  ssize_t n = pread(list.get(), text.data(), text.size(), 0);
  int removed = 0;
  if (n > 0 && size_t(n) <= kMaxListBytes) {
    text.resize(size_t(n));
    UniqueFd inbox = OpenInbox(settings);
    if (inbox) {
      std::string_view rest(text);
      for (size_t end; (end = rest.find('\0')) != std::string_view::npos;
           rest.remove_prefix(end + 1)) {
        if (RemoveRecorded(inbox.get(), rest.substr(0, end))) ++removed;
      }
    }
  }
  // Should this fail, the records are only checked again at the next start.
  const int r = ftruncate(list.get(), 0);
  (void)r;
  return removed;
}

}  // namespace lumi
