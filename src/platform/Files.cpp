/*
 * Answers questions about paths by asking the system afresh on each call; nothing is cached. The
 * type, size and time queries share StatOf, so a missing file and a failed stat look alike to
 * callers. ReadAll alone goes through the replaceable call table, for its open and reads.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/FileCalls.h"

namespace lumi::files {

namespace {

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  auto st = StatOf(path);
  return st && S_ISDIR(st->st_mode);
}

bool IsRegular(const std::string& path) {
  auto st = StatOf(path);
  return st && S_ISREG(st->st_mode);
}

std::optional<int64_t> Size(const std::string& path) {
  auto st = StatOf(path);
  if (!st) return std::nullopt;
  return int64_t(st->st_size);
}

std::optional<FileTime> ModificationTime(const std::string& path) {
  auto st = StatOf(path);
  if (!st) return std::nullopt;
  return FileTime{int64_t(st->st_mtim.tv_sec), int32_t(st->st_mtim.tv_nsec)};
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno separates them. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (struct dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadAll(const std::string& path) {
  const FileCalls& calls = Calls();
  int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor, so the answer concerns the very file being read. A directory
  // can be opened read-only and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = calls.read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // Reading stops at end of file, not at st_size, so a size that changes meanwhile does no harm.
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

}  // namespace lumi::files
