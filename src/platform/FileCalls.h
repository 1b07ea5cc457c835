#pragma once
// The system calls behind reading whole files and replacing the settings
// file, in one table that tests may swap for a while, so that a failing
// open, write, fsync or rename can be made on purpose (also as root, who
// passes every permission check).
#include <sys/types.h>

#include <functional>

namespace lumi::files {

struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, void* buf, size_t n)> read;
  std::function<ssize_t(int fd, const void* buf, size_t n)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  // Creates and opens a new file from a name ending in "XXXXXX".
  std::function<int(char* nameTemplate)> makeTemp;
};

// The real calls.
FileCalls SystemCalls();
// The table in use.
const FileCalls& Calls();

// Puts another table in place while it lives; the one before comes back at
// its end. For tests, which run one at a time in a process.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(FileCalls calls);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  FileCalls before_;
};

}  // namespace lumi::files
