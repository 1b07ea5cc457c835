#pragma once
// POSIX shared-memory objects and named semaphores as the remote-control
// interface uses them. Lumisend only opens objects that already exist; the
// controller creates them. Either side refuses an object that another user
// owns or that its group or others may write, because whoever can write it
// could feed requests to Lumisend or fake its status.
#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "control/ObjectNames.h"

namespace lumi {

class SharedMapping {
 public:
  // Opens an existing object for reading and writing and maps all of it.
  // Null (with the reason in why) when it is missing, not ours, writable by
  // group or others, or smaller than minSize.
  static std::unique_ptr<SharedMapping> Open(const std::string& name, size_t minSize,
                                             std::string* why);
  // The controller's side: creates the object with mode 0600 when missing and
  // grows it to size when it is smaller, then maps it like Open.
  static std::unique_ptr<SharedMapping> Create(const std::string& name, size_t size,
                                               std::string* why);
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Whether the object still holds n bytes. The controller can shrink it
  // after we mapped it, and touching a page past its end would kill us with
  // SIGBUS, so every access asks first.
  bool Covers(size_t n) const;

 private:
  SharedMapping(int fd, uint8_t* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  static std::unique_ptr<SharedMapping> MapChecked(int fd, const std::string& name, size_t minSize,
                                                   std::string* why);
  int fd_;
  uint8_t* data_;
  size_t size_;
};

// A named semaphore used as an event that is either set or not.
class NamedEvent {
 public:
  enum class OpenResult { Opened, Missing, Refused };
  // Opens an existing semaphore; Missing when there is none.
  static std::unique_ptr<NamedEvent> Open(const std::string& name, OpenResult* result,
                                          std::string* why);
  // The controller's side: creates it (mode 0600, not set) when missing.
  static std::unique_ptr<NamedEvent> Create(const std::string& name, std::string* why);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Posts only while the value is 0, so repeated sets leave it set once.
  void Set();
  // Waits until set and consumes it; timeoutMs < 0 waits for ever. False on
  // timeout.
  bool Wait(int timeoutMs);
  // Clears a set event without waiting.
  void Reset();
  int Value() const;

 private:
  explicit NamedEvent(sem_t* sem) : sem_(sem) {}
  sem_t* sem_;
};

// Where the C library keeps a named semaphore's backing file.
std::string SemaphoreFilePath(const std::string& name);

// Removes the five objects of these names (the three blocks and the two
// events) that exist and belong to this user; anyone else's is left alone.
// Descriptors and mappings already open stay usable until closed.
void RemoveSharedObjects(const ObjectNames& names);

}  // namespace lumi
