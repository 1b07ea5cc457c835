/*
 * Holds the one process-wide table of file calls, which starts as the system's own and which
 * ScopedFileCalls swaps out and puts back.
 */
#include "platform/FileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumi::files {

namespace {

FileCalls& Current() {
  static FileCalls calls = SystemCalls();
  return calls;
}

}  // namespace

FileCalls SystemCalls() {
  FileCalls c;
  c.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  c.read = [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); };
  c.write = [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); };
  c.fsync = [](int fd) { return ::fsync(fd); };
  c.rename = [](const char* from, const char* to) { return std::rename(from, to); };
  // mkostemp writes the chosen name back into nameTemplate, so the buffer must be writable.
  c.makeTemp = [](char* nameTemplate) { return ::mkostemp(nameTemplate, O_CLOEXEC); };
  return c;
}

const FileCalls& Calls() {
  return Current();
}

// Nested scopes must end in reverse order, or an older table returns too early.
ScopedFileCalls::ScopedFileCalls(FileCalls calls)
    : before_(std::exchange(Current(), std::move(calls))) {}

ScopedFileCalls::~ScopedFileCalls() {
  Current() = std::move(before_);
}

}  // namespace lumi::files
