// The named objects on Linux: a region is a shared memory segment of its
// own; an event is a futex word and a mutex a process-shared robust
// pthread mutex, each in a small companion segment that carries the
// object's name. Names are "/korvex.<ns>.<name>" (see shm_segment.h).
#ifndef KORVEX_PLATFORM_POSIX_POSIX_NAMED_OBJECTS_H_
#define KORVEX_PLATFORM_POSIX_POSIX_NAMED_OBJECTS_H_

#include <cstddef>
#include <string>

#include "platform/named_objects.h"

namespace korvex::posix {

class PosixNamedObjects final : public NamedObjects {
 public:
  // Objects in the namespace ns (KorvexRootNamespace() for the current
  // root).
  explicit PosixNamedObjects(std::string ns);

  NamedObject<SharedMemory> OpenSharedMemory(std::wstring_view name,
                                             size_t size) override;
  NamedObject<NamedEvent> OpenEvent(std::wstring_view name) override;
  NamedObject<NamedMutex> OpenMutex(std::wstring_view name) override;
  Win32Error Remove(std::wstring_view name) override;

  // Removes every object of the namespace.
  size_t RemoveAll();

 private:
  const std::string ns_;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_NAMED_OBJECTS_H_
