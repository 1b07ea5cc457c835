#include "inbox/InboxFs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace lumi {
namespace {

// More links than this on one path is a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

// The levels made for the inbox and below it are never writable by group or
// others, even under a umask that allows it: the inbox would be refused
// right after, and another user could move a level away from below it.
constexpr mode_t kInboxLevelMode = 0755;

bool TrustedOwner(const struct stat& st, uid_t user) {
  return st.st_uid == user || st.st_uid == 0;
}

// A group can hold other users, so a group-writable directory counts as one
// that other users can write.
bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory on the way may be passed through: it is trusted, and another
// user who can write it cannot replace the entry below it (sticky bit).
bool PassableDirectory(const struct stat& st, uid_t user) {
  return TrustedOwner(st, user) && (!OthersMayWrite(st) || (st.st_mode & S_ISVTX));
}

// Whether the entry `entry` inside the directory `dir` stays as it is: only
// trusted users can write the directory, or it is sticky and the entry is a
// trusted user's.
bool EntryStays(const struct stat& dir, const struct stat& entry, uid_t user) {
  return !OthersMayWrite(dir) || ((dir.st_mode & S_ISVTX) && TrustedOwner(entry, user));
}

void AppendLevels(const std::string& path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> levels;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) levels.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (front)
    out.insert(out.begin(), levels.begin(), levels.end());
  else
    out.insert(out.end(), levels.begin(), levels.end());
}

bool ReadLink(int dirFd, const std::string& name, const struct stat& st, std::string& out) {
  // The size reported may be 0 for some file systems; one byte more than
  // expected shows that the link changed in between.
  std::string buf(st.st_size > 0 ? size_t(st.st_size) + 1 : 4096, '\0');
  ssize_t n = readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return false;
  buf.resize(size_t(n));
  out = std::move(buf);
  return true;
}

struct Level {
  UniqueFd fd;
  struct stat st;
  std::string name;  // its name in the level above (empty for the root)
};

UniqueFd OpenLevel(int dirFd, const char* name) {
  return UniqueFd(openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

int CreatePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return 0;
  std::string built;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) {
      built += '/';
      built.append(path, pos, slash - pos);
      struct stat st;
      if (stat(built.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return 0;
      } else if (errno != ENOENT ||
                 (mkdir(built.c_str(), kInboxLevelMode) != 0 && errno != EEXIST)) {
        return 0;
      }
    }
    pos = slash + 1;
  }
  return 1;
}

UniqueFd OpenTrustedDirectory(const std::string& path, bool create, uid_t user, std::string* why) {
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return UniqueFd();
  };
  auto failed = [&refuse](const std::string& what) {
    return refuse(what + ": " + std::strerror(errno));
  };
  if (path.empty() || path[0] != '/') return refuse(path + " is not an absolute path");
  // The levels opened so far, from the root; ".." steps back along them, so
  // it always leads to a directory that was checked on the way down.
  std::vector<Level> chain;
  auto shown = [&chain](const std::string& name = {}) {
    std::string text;
    for (size_t i = 1; i < chain.size(); ++i) text += "/" + chain[i].name;
    if (!name.empty()) text += "/" + name;
    return text.empty() ? std::string("/") : text;
  };
  // Why a directory on the way, or the one reached, is not one to trust.
  auto distrust = [&](const std::string& at, const struct stat& st) {
    if (!TrustedOwner(st, user))
      return refuse(at + " belongs to another user (" + std::to_string(st.st_uid) + ")");
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return refuse(at + " can be written by other users (mode " + mode + ")");
  };
  auto push = [&](UniqueFd fd, const std::string& name) {
    Level level{std::move(fd), {}, name};
    const std::string at = shown(name);
    if (!level.fd || fstat(level.fd.get(), &level.st) != 0) {
      failed(at);
      return false;
    }
    if (!S_ISDIR(level.st.st_mode)) {
      refuse(at + " is not a directory");
      return false;
    }
    if (!PassableDirectory(level.st, user)) {
      distrust(at, level.st);
      return false;
    }
    chain.push_back(std::move(level));
    return true;
  };
  if (!push(OpenLevel(AT_FDCWD, "/"), {})) return UniqueFd();

  std::deque<std::string> todo;
  AppendLevels(path, todo, false);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (chain.size() > 1) chain.pop_back();
      continue;
    }
    const Level& dir = chain.back();
    struct stat st;
    if (fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) return failed(shown(name));
      if (mkdirat(dir.fd.get(), name.c_str(), kInboxLevelMode) != 0 && errno != EEXIST)
        return failed(shown(name) + " cannot be made");
      if (fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(shown(name));
    }
    if (!EntryStays(dir.st, st, user))
      return refuse(shown() + " can be written by other users, who could replace " + name);
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (!TrustedOwner(st, user))
        return refuse(shown(name) + " is a symbolic link of another user (" +
                      std::to_string(st.st_uid) + ")");
      if (++links > kMaxLinks) return refuse(shown(name) + ": too many symbolic links");
      if (!ReadLink(dir.fd.get(), name, st, target))
        return refuse(shown(name) + ": the symbolic link cannot be read");
      if (target[0] == '/') chain.resize(1);
      AppendLevels(target, todo, true);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return refuse(shown(name) + " is not a directory");
    UniqueFd next = OpenLevel(dir.fd.get(), name.c_str());
    const dev_t dev = st.st_dev;
    const ino_t ino = st.st_ino;
    if (!push(std::move(next), name)) return UniqueFd();
    // What was opened must be what was checked, not a link swapped in.
    if (chain.back().st.st_dev != dev || chain.back().st.st_ino != ino)
      return refuse(shown() + " changed while it was opened");
  }
  // Received entries go straight into the directory reached, so nobody else
  // may write it, sticky or not.
  if (!IsPrivateDirectory(chain.back().st, user)) return distrust(shown(), chain.back().st);
  return std::move(chain.back().fd);
}

bool IsPrivateDirectory(const struct stat& st, uid_t user) {
  return S_ISDIR(st.st_mode) && TrustedOwner(st, user) && !OthersMayWrite(st);
}

int EnsureInbox(const AppSettings& settings, std::string* why) {
  return OpenTrustedDirectory(settings.InboxDir, true, geteuid(), why) ? 0 : -1;
}

UniqueFd OpenInbox(const AppSettings& settings, std::string* why) {
  return OpenTrustedDirectory(settings.InboxDir, false, geteuid(), why);
}

int MakeSubdirectory(int dirFd, const std::string& name) {
  if (dirFd < 0) return -1;
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISDIR(st.st_mode) ? 0 : -1;
  if (errno != ENOENT) return -1;
  if (mkdirat(dirFd, name.c_str(), kInboxLevelMode) == 0) return 0;
  // Someone made it in between: accept it only if it is a real directory.
  if (errno == EEXIST && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return 0;
  return -1;
}

std::string IndexFilePath() {
  const char* home = getenv("HOME");
  std::string base = home && *home ? home : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/Ir_Inbox/index.txt";
}

}  // namespace lumi
