/*
 * Turns the configured inbox path into directories and open descriptors. EnsureInbox makes the
 * path through CreatePath, OpenInbox opens it, and OpenBelowInbox walks down from that descriptor
 * one name at a time. MakeSubdirectory adds one level under a descriptor the caller holds.
 */
#include "receive/InboxFs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace lumi {

int CreatePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return 0;
  std::string built;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    // Empty pieces are skipped: "/a//b/" checks or makes "/a", then "/a/b".
    if (slash > pos) {
      built += '/';
      built.append(path, pos, slash - pos);
      struct stat st;
      // stat follows links, so a link to a directory passes as a level.
      if (stat(built.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return 0;
      } else if (errno != ENOENT || (mkdir(built.c_str(), 0777) != 0 && errno != EEXIST)) {
        return 0;
      }
    }
    pos = slash + 1;
  }
  return 1;
}

int EnsureInbox(const AppSettings& settings) {
  struct stat st;
  if (stat(settings.InboxDir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
  if (errno != ENOENT) return -1;
  return CreatePath(settings.InboxDir) == 1 ? 0 : -1;
}

UniqueFd OpenInbox(const AppSettings& settings) {
  return UniqueFd(open(settings.InboxDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenBelowInbox(const AppSettings& settings, const std::vector<std::string>& parts) {
  UniqueFd dir = OpenInbox(settings);
  for (const std::string& part : parts) {
    if (!dir) break;
    // openat runs before dir is replaced, so the parent is still open during the lookup. Each part
    // must be a single name, since O_NOFOLLOW covers only the last component.
    dir =
        UniqueFd(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

int MakeSubdirectory(int dirFd, const std::string& name) {
  if (dirFd < 0) return -1;
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISDIR(st.st_mode) ? 0 : -1;
  if (errno != ENOENT) return -1;
  if (mkdirat(dirFd, name.c_str(), 0777) == 0) return 0;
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
  // HOME unset, empty or "/" gives "/Ir_Inbox/index.txt".
  return base + "/Ir_Inbox/index.txt";
}

}  // namespace lumi
