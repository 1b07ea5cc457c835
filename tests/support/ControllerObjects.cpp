/*
 * Creates, opens and unlinks the POSIX shared memory blocks and named semaphores a test shares
 * with a Lumisend, all under system names derived from names_. The Create functions put objects
 * there, while Control, ReadStatus and Event work through handles opened at first use and then
 * kept. A failure to create or open one is thrown as std::runtime_error.
 */
#include "ControllerObjects.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace lumi::test {

// The names are read first, so a throw there leaves the old objects and handles alone. RemoveAll
// runs once for the old names and once for the new; without the resets, Map and Event would go on
// returning handles to the old objects.
void ControllerObjects::UseNamesIn(const std::string& socketDir) {
  std::string why;
  std::optional<ObjectNames> names = ReadObjectNames(socketDir, &why);
  if (!names) throw std::runtime_error(why);
  RemoveAll();
  control_.reset();
  client_.reset();
  server_.reset();
  clientEvent_.reset();
  serverEvent_.reset();
  names_ = *names;
  RemoveAll();
}

// Unlinking an absent name just fails and is ignored, so this can run at any time.
void ControllerObjects::RemoveAll() {
  for (const char* base : {kControlObject, kClientStatusObject, kServerStatusObject})
    shm_unlink(names_.Of(base).c_str());
  for (const char* base : {kClientEventObject, kServerEventObject})
    sem_unlink(names_.Of(base).c_str());
}

void ControllerObjects::CreateBlocks() {
  CreateRaw(kControlObject, {ControlBlock::kSize});
  CreateRaw(kClientStatusObject, {StatusBlock::kSize});
  CreateRaw(kServerStatusObject, {StatusBlock::kSize});
}

void ControllerObjects::CreateEvents(bool client, bool server) {
  std::string why;
  if (client && !NamedEvent::Create(names_.Of(kClientEventObject), &why))
    throw std::runtime_error(why);
  if (server && !NamedEvent::Create(names_.Of(kServerEventObject), &why))
    throw std::runtime_error(why);
}

void ControllerObjects::CreateRaw(const char* base, const ObjectShape& shape) {
  std::string name = names_.Of(base);
  // O_EXCL below refuses an existing name, so a leftover has to go first.
  shm_unlink(name.c_str());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw std::runtime_error("shm_open " + name + ": " + std::strerror(errno));
  // fchmod after creation, so the umask cannot take bits away.
  bool ok = ftruncate(fd, off_t(shape.size)) == 0 && fchmod(fd, shape.mode) == 0 &&
            (shape.owner == 0 || fchown(fd, shape.owner, gid_t(-1)) == 0);
  close(fd);
  if (!ok) throw std::runtime_error("preparing " + name + ": " + std::strerror(errno));
}

void ControllerObjects::CreateRawEvent(const char* base, mode_t mode, uid_t owner) {
  std::string name = names_.Of(base);
  sem_unlink(name.c_str());
  sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED) throw std::runtime_error("sem_open " + name);
  sem_close(sem);
  std::string file = SemaphoreFilePath(name);
  // The umask cuts the mode given to sem_open, so the wanted one is set on the semaphore's file
  // afterwards.
  if (chmod(file.c_str(), mode) != 0 || (owner != 0 && chown(file.c_str(), owner, gid_t(-1)) != 0))
    throw std::runtime_error("preparing " + file + ": " + std::strerror(errno));
}

SharedMapping& ControllerObjects::Map(const char* base, size_t size,
                                      std::unique_ptr<SharedMapping>& slot) {
  // A filled slot is returned as it is: a block that CreateRaw makes anew after the first use is
  // not picked up.
  if (!slot) {
    std::string why;
    slot = SharedMapping::Create(names_.Of(base), size, &why);
    if (!slot) throw std::runtime_error(why);
  }
  return *slot;
}

ControlBlock ControllerObjects::Control() {
  return ControlBlock(Map(kControlObject, ControlBlock::kSize, control_).data());
}

StatusBlock ControllerObjects::ReadStatus(Side side) {
  SharedMapping& view = side == Side::Client
                            ? Map(kClientStatusObject, StatusBlock::kSize, client_)
                            : Map(kServerStatusObject, StatusBlock::kSize, server_);
  // Copied out, so later writes to the shared block do not change the result.
  StatusBlock block;
  std::memcpy(block.data(), view.data(), StatusBlock::kSize);
  return block;
}

NamedEvent& ControllerObjects::Event(Side side) {
  std::unique_ptr<NamedEvent>& slot = side == Side::Client ? clientEvent_ : serverEvent_;
  if (!slot) {
    std::string why;
    slot = NamedEvent::Create(
        names_.Of(side == Side::Client ? kClientEventObject : kServerEventObject), &why);
    if (!slot) throw std::runtime_error(why);
  }
  return *slot;
}

}  // namespace lumi::test
