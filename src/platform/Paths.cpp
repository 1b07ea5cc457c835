#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lumi::paths {

namespace {

constexpr const char* kAppDir = "lumisend";

// A lone "/" is kept, since stripping it would leave an empty path.
std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgDir(const char* variable, const char* fallbackUnderHome) {
  const char* v = std::getenv(variable);
  if (v && IsAbsolute(v)) return StripTrailingSlashes(v);
  std::string home = HomeDir();
  // A root home is dropped before joining, giving "/.config" and not "//.config".
  return (home == "/" ? "" : home) + "/" + fallbackUnderHome;
}

bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && IsAbsolute(home)) return StripTrailingSlashes(home);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && IsAbsolute(pw->pw_dir))
    return StripTrailingSlashes(pw->pw_dir);
  return "/";
}

std::string HomeRoot() {
  std::string home = HomeDir();
  return home == "/" ? home : home + "/";
}

std::string ConfigDir() {
  return XdgDir("XDG_CONFIG_HOME", ".config") + "/" + kAppDir;
}

std::string DataDir() {
  return XdgDir("XDG_DATA_HOME", ".local/share") + "/" + kAppDir;
}

namespace {

// $XDG_RUNTIME_DIR when it holds an absolute path, else empty.
std::string XdgRuntimeDir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  return v && IsAbsolute(v) ? StripTrailingSlashes(v) : std::string();
}

// Files this process makes belong to its effective user: the folder is
// named after it and checked against it.
std::string PrivateTmpDir() {
  return "/tmp/" + std::string(kAppDir) + "-" + std::to_string(::geteuid());
}

}  // namespace

std::string RuntimeDir() {
  std::string xdg = XdgRuntimeDir();
  return xdg.empty() ? PrivateTmpDir() : xdg;
}

std::string AppRuntimeDir() {
  std::string xdg = XdgRuntimeDir();
  return xdg.empty() ? PrivateTmpDir() : xdg + "/" + kAppDir;
}

std::string EnsureRuntimeDir() {
  std::string dir = RuntimeDir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return {};
  return dir;
}

std::string SettingsPath(std::string_view programName) {
  // LastComponent keeps a trailing slash, so it is stripped next; names that cannot serve as a
  // file name fall back to kAppDir.
  std::string name = LastComponent(programName);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name == "." || name == "..") name = kAppDir;
  return ConfigDir() + "/" + name + ".ini";
}

bool IsAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string LastComponent(std::string_view path) {
  if (path.size() < 2) return std::string(path);
  // The search starts before the last character, so "a/b/" gives "b/". Shorter paths returned
  // above, as size() - 2 would wrap.
  size_t slash = path.find_last_of('/', path.size() - 2);
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool EnsureDir(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  if (IsDir(path)) return true;
  // Each level from the top down; an existing level that is not a directory
  // makes mkdir fail below it, which ends the walk.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    // For "/a/b" the levels are "/a" and then the whole path, where pos is npos.
    std::string level = path.substr(0, pos);
    // A level ending in a slash comes from a doubled or trailing one and was already handled.
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), mode) != 0 &&
        errno != EEXIST)
      return false;
    if (pos == std::string::npos) break;
  }
  // EEXIST also covers a plain file at the last level, so the result is checked once more.
  return IsDir(path);
}

}  // namespace lumi::paths
