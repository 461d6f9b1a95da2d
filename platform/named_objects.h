// Kernel objects that several processes meet on by name: shared memory, an
// auto-reset event and a mutex. The backup service, the sync program and
// the manager application exchange their progress records through them.
//
// Names are the host's object names ("Global\ZUV_IPC_FILE_PROGRESS"). A
// leading "Global\" or "Local\" is dropped: there is one namespace per
// machine state root, so two roots never share an object and, within one
// root, every process reaches the same object by the same name, whatever
// session it runs in.
//
// Objects are created on first use and opened by every later user; they
// outlive the processes that use them until Remove takes their name away.
#ifndef KORVEX_PLATFORM_NAMED_OBJECTS_H_
#define KORVEX_PLATFORM_NAMED_OBJECTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/wait.h"
#include "platform/win32_error.h"

namespace korvex {

// The name without its "Global\" or "Local\" prefix.
std::wstring_view StripObjectNamespace(std::wstring_view name);

// A shared memory region mapped for reading and writing. Its bytes are the
// ones every other process that opened the name sees.
class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

// An auto-reset event: Set releases one waiting process (or thread) and
// the event clears itself; a Set with no waiter is kept for the next wait.
// Several Sets before a wait count as one.
class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  // False when the host refused the signal.
  virtual bool Set() = 0;
  // Waits at most timeout_ms (kInfinite: no limit): kWaitObject0 when a
  // signal was taken, kWaitTimeout, or kWaitFailed.
  virtual uint32_t Wait(uint32_t timeout_ms) = 0;
};

// A mutex shared between processes, owned by a thread and recursive like
// the host's. When its holder dies, the next Lock gets it with
// kWaitAbandoned0: the lock is then held and usable as after kWaitObject0.
class NamedMutex {
 public:
  virtual ~NamedMutex() = default;
  // Waits at most timeout_ms (kInfinite: no limit): kWaitObject0,
  // kWaitAbandoned0, kWaitTimeout or kWaitFailed.
  virtual uint32_t Lock(uint32_t timeout_ms) = 0;
  // False when the calling thread does not hold the mutex.
  virtual bool Unlock() = 0;
};

// The outcome of creating or opening a named object.
template <typename Object>
struct NamedObject {
  // Null when the object could not be created or opened; error says why.
  std::unique_ptr<Object> object;
  Win32Error error = kErrorSuccess;
  // The name was there already and the existing object was opened (the
  // host's ERROR_ALREADY_EXISTS); false when this call created it.
  bool existed = false;
};

// Creates or opens named objects. Errors: kErrorInvalidName (123) for an
// empty name, kErrorFilenameExcedRange (206) for a name too long,
// kErrorInvalidHandle (6) when the name belongs to an object of another
// kind, kErrorAccessDenied (5) when the existing object may not be used
// (not ours, not trusted, or a link planted in its place).
class NamedObjects {
 public:
  virtual ~NamedObjects() = default;

  // A region of at least size bytes. An existing region is opened with its
  // content; a smaller one is extended with zeros. A new region is zeroed.
  virtual NamedObject<SharedMemory> OpenSharedMemory(std::wstring_view name,
                                                     size_t size) = 0;
  // An auto-reset event, created clear.
  virtual NamedObject<NamedEvent> OpenEvent(std::wstring_view name) = 0;
  // A mutex, created not owned.
  virtual NamedObject<NamedMutex> OpenMutex(std::wstring_view name) = 0;
  // Takes the name away; objects already open stay usable by those that
  // hold them. kErrorFileNotFound when there is no such name.
  virtual Win32Error Remove(std::wstring_view name) = 0;
};

// The host's named objects in the namespace of the current machine state
// root (KORVEX_ROOT, read now).
std::unique_ptr<NamedObjects> NewHostNamedObjects();

// Removes every named object of the current root: for tests and the demo,
// which give each run its own root. Returns how many were removed.
size_t RemoveHostNamedObjectsOfRoot();

}  // namespace korvex

#endif  // KORVEX_PLATFORM_NAMED_OBJECTS_H_
