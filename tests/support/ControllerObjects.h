#pragma once
// The controller's side of the shared objects, for tests: makes them the way
// a controller would (or deliberately wrong) and removes them afterwards.
#include <sys/types.h>

#include <memory>
#include <string>

#include "control/ObjectNames.h"
#include "control/RemoteShared.h"
#include "control/SharedObjects.h"

namespace lumi::test {

struct ObjectShape {
  size_t size;
  mode_t mode = 0600;
  uid_t owner = 0;  // 0: leave as created
};

// Objects under names of its own (fresh ones, or those a running Lumisend
// wrote), removed when it is made and when it goes.
class ControllerObjects {
 public:
  explicit ControllerObjects(ObjectNames names = ObjectNames::Fresh()) : names_(std::move(names)) {
    RemoveAll();
  }
  ~ControllerObjects() { RemoveAll(); }

  const ObjectNames& Names() const { return names_; }
  // Takes the names a Lumisend wrote beside its socket (throws when there
  // are none), after removing the objects of the names held so far.
  void UseNamesIn(const std::string& socketDir);
  // Unlinks all five objects.
  void RemoveAll();

  // The three blocks (and optionally the events), made as a controller does.
  void CreateBlocks();
  void CreateEvents(bool client, bool server);
  // One block with an exact size, mode and owner.
  void CreateRaw(const char* base, const ObjectShape& shape);
  // A semaphore with the given mode and owner.
  void CreateRawEvent(const char* base, mode_t mode, uid_t owner);

  // The controller's own mappings, opened on demand.
  ControlBlock Control();
  StatusBlock ReadStatus(Side side);
  NamedEvent& Event(Side side);

 private:
  SharedMapping& Map(const char* base, size_t size, std::unique_ptr<SharedMapping>& slot);
  ObjectNames names_;
  std::unique_ptr<SharedMapping> control_, client_, server_;
  std::unique_ptr<NamedEvent> clientEvent_, serverEvent_;
};

}  // namespace lumi::test
