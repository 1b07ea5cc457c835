/*
 * Opens, creates, checks and removes the shared-memory blocks and named semaphores through which
 * Lumisend and a controller talk. Both ways into a block, Open and Create, end in MapChecked,
 * which tests owner, mode and size before it maps anything. Events take a similar path: Create
 * makes the semaphore if needed and then hands over to Open, which checks the backing file around
 * sem_open. A SharedMapping keeps its descriptor beside the mapping, because Covers asks for the
 * object's present size later on. RemoveSharedObjects works by name alone and needs neither class.
 */
#include "control/SharedObjects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "control/RemoteShared.h"

namespace lumi {
namespace {

void SetWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Reads errno when called, so it must run right after the failing call; the callers here build the
// text before they close the descriptor, as close may change errno.
std::string ErrnoText(const std::string& name, const char* what) {
  return "\"" + name + "\": " + what + ": " + std::strerror(errno);
}

// The ownership and mode rule shared by mappings and semaphores.
bool SafeOwner(const struct stat& st, const std::string& name, std::string* why) {
  if (st.st_uid != geteuid()) {
    SetWhy(why, "\"" + name + "\" belongs to another user");
    return false;
  }
  // Only write bits count: mode 0644 passes, while 0620 and 0602 are refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    SetWhy(why, "\"" + name + "\" may be written by group or others");
    return false;
  }
  return true;
}

}  // namespace

// Takes over fd: each failure closes it, and on success the new SharedMapping owns it and closes
// it in its destructor.
std::unique_ptr<SharedMapping> SharedMapping::MapChecked(int fd, const std::string& name,
                                                         size_t minSize, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetWhy(why, ErrnoText(name, "fstat"));
    close(fd);
    return nullptr;
  }
  if (!SafeOwner(st, name, why)) {
    close(fd);
    return nullptr;
  }
  // The sign is tested before the cast, since a negative size would turn into a huge size_t and
  // pass as large enough.
  if (st.st_size < 0 || size_t(st.st_size) < minSize) {
    SetWhy(why, "\"" + name + "\" is smaller than its " + std::to_string(minSize) + " bytes");
    close(fd);
    return nullptr;
  }
  // The whole object is mapped, not just minSize: asking for 264 bytes of a 4096-byte object gives
  // size() 4096.
  size_t size = size_t(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    SetWhy(why, ErrnoText(name, "mmap"));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedMapping>(new SharedMapping(fd, static_cast<uint8_t*>(p), size));
}

std::unique_ptr<SharedMapping> SharedMapping::Open(const std::string& name, size_t minSize,
                                                   std::string* why) {
  int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    SetWhy(why, ErrnoText(name, "cannot open"));
    return nullptr;
  }
  return MapChecked(fd, name, minSize, why);
}

std::unique_ptr<SharedMapping> SharedMapping::Create(const std::string& name, size_t size,
                                                     std::string* why) {
  // Without O_EXCL an existing object is opened as it is, and 0600 applies only to a new one. A
  // new object has 0 bytes, so the ftruncate below gives it its size, filled with zeros; a larger
  // one is never cut down.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetWhy(why, ErrnoText(name, "cannot create"));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetWhy(why, ErrnoText(name, "fstat"));
    close(fd);
    return nullptr;
  }
  // Never grow somebody else's object; MapChecked refuses it below.
  if (st.st_uid == geteuid() && st.st_size >= 0 && size_t(st.st_size) < size &&
      ftruncate(fd, off_t(size)) != 0) {
    SetWhy(why, ErrnoText(name, "ftruncate"));
    close(fd);
    return nullptr;
  }
  return MapChecked(fd, name, size, why);
}

SharedMapping::~SharedMapping() {
  munmap(data_, size_);
  close(fd_);
}

// Both limits are needed: size_ is what was mapped, st_size what the object holds now. With 264
// bytes mapped and the object cut to 100, Covers(264) is false; if the object grew to 8192,
// Covers(8192) is still false, as the mapping did not grow with it.
bool SharedMapping::Covers(size_t n) const {
  struct stat st;
  return n <= size_ && fstat(fd_, &st) == 0 && st.st_size >= 0 && size_t(st.st_size) >= n;
}

// Drops one leading slash and adds the prefix: "/abc" becomes "/dev/shm/sem.abc".
std::string SemaphoreFilePath(const std::string& name) {
  return "/dev/shm/sem." + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

namespace {

// Checks the semaphore's backing file before and after sem_open, and that
// both are the same file: /dev/shm is sticky, so only its owner could have
// swapped it in between.
bool CheckSemaphoreFile(int fd, const std::string& name, std::string* why) {
  struct stat st, now;
  if (fstat(fd, &st) != 0) {
    SetWhy(why, ErrnoText(name, "fstat"));
    return false;
  }
  if (!SafeOwner(st, name, why)) return false;
  // Device and inode number together identify a file, so this tells whether the name still leads
  // to the one behind fd.
  if (stat(SemaphoreFilePath(name).c_str(), &now) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    SetWhy(why, "\"" + name + "\" changed while it was opened");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name, OpenResult* result,
                                             std::string* why) {
  *result = OpenResult::Missing;
  // sem_open gives no descriptor to check, so the backing file is opened separately first. Only
  // ENOENT counts as Missing; a symbolic link or a denied access ends as Refused.
  int fd = open(SemaphoreFilePath(name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *result = OpenResult::Refused;
    SetWhy(why, ErrnoText(name, "cannot open"));
    return nullptr;
  }
  struct stat st;
  bool safe = fstat(fd, &st) == 0 && SafeOwner(st, name, why);
  // Without O_CREAT this fails if the semaphore has gone since the check, instead of making a new
  // one.
  sem_t* sem = safe ? sem_open(name.c_str(), 0) : SEM_FAILED;
  if (safe && sem == SEM_FAILED) SetWhy(why, ErrnoText(name, "sem_open"));
  if (sem != SEM_FAILED && !CheckSemaphoreFile(fd, name, why)) {
    sem_close(sem);
    sem = SEM_FAILED;
  }
  // Closed only after the comparison: while fd is open its inode number cannot pass to a new file,
  // so equal numbers do mean the same file. The semaphore does not need this descriptor.
  close(fd);
  if (sem == SEM_FAILED) {
    *result = OpenResult::Refused;
    return nullptr;
  }
  *result = OpenResult::Opened;
  return std::unique_ptr<NamedEvent>(new NamedEvent(sem));
}

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name, std::string* why) {
  // The mode and the initial 0 count only for a new semaphore; an existing one keeps its value.
  sem_t* sem = sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (sem == SEM_FAILED) {
    SetWhy(why, ErrnoText(name, "cannot create"));
    return nullptr;
  }
  // Closing leaves the name in place, so Open finds it again and puts a semaphore that was already
  // there through the same checks.
  sem_close(sem);
  OpenResult result;
  return Open(name, &result, why);
}

NamedEvent::~NamedEvent() {
  sem_close(sem_);
}

void NamedEvent::Set() {
  int value = 0;
  if (sem_getvalue(sem_, &value) == 0 && value == 0) sem_post(sem_);
}

bool NamedEvent::Wait(int timeoutMs) {
  if (timeoutMs < 0) {
    while (sem_wait(sem_) != 0)
      if (errno != EINTR) return false;
    return true;
  }
  struct timespec deadline;
  // sem_timedwait takes an absolute CLOCK_REALTIME time, so going round again after a signal does
  // not lengthen the wait. For 2750 ms from 10.5 s, the sums give 12 s and 1250000000 ns, which
  // the carry turns into 13 s and 250000000 ns.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(sem_, &deadline) != 0)
    if (errno != EINTR) return false;
  return true;
}

void NamedEvent::Reset() {
  // One sem_trywait takes off only 1, so a count raised above 1 by another program needs several
  // turns.
  while (sem_trywait(sem_) == 0) {
  }
}

int NamedEvent::Value() const {
  int value = 0;
  sem_getvalue(sem_, &value);
  return value;
}

namespace {

// Takes over fd and closes it whatever the answer; a failed open, passed in as a negative fd,
// counts as not ours.
bool OwnFile(int fd) {
  struct stat st;
  const bool own = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid();
  if (fd >= 0) close(fd);
  return own;
}

}  // namespace

// Each object is opened only to learn its owner. The mode is not looked at, so an object of ours
// that Open would refuse for its write bits is removed as well.
void RemoveSharedObjects(const ObjectNames& names) {
  for (const char* base : {kControlObject, kClientStatusObject, kServerStatusObject}) {
    const std::string& name = names.Of(base);
    if (OwnFile(shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0)))
      shm_unlink(name.c_str());
  }
  for (const char* base : {kClientEventObject, kServerEventObject}) {
    const std::string& name = names.Of(base);
    if (OwnFile(open(SemaphoreFilePath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)))
      sem_unlink(name.c_str());
  }
}

}  // namespace lumi
