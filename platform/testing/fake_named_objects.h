// Named objects kept in this process, for tests of the code that publishes
// through them: regions are byte vectors, events count their signals, and
// a mutex can be made to look held by another process. Objects of one name
// are shared by every open, as the host's are.
#ifndef KORVEX_PLATFORM_TESTING_FAKE_NAMED_OBJECTS_H_
#define KORVEX_PLATFORM_TESTING_FAKE_NAMED_OBJECTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/named_objects.h"

namespace korvex::testing {

class FakeNamedObjects final : public NamedObjects {
 public:
  FakeNamedObjects();
  ~FakeNamedObjects() override;

  NamedObject<SharedMemory> OpenSharedMemory(std::wstring_view name,
                                             size_t size) override;
  NamedObject<NamedEvent> OpenEvent(std::wstring_view name) override;
  NamedObject<NamedMutex> OpenMutex(std::wstring_view name) override;
  Win32Error Remove(std::wstring_view name) override;

  // Makes every later open of the name fail with error.
  void FailOpen(std::wstring_view name, Win32Error error);

  // The bytes of a region (empty when there is none). Names are given
  // without "Global\" or "Local\".
  std::vector<uint8_t> RegionBytes(std::wstring_view name);
  // Changes a region's bytes from outside, as another process would.
  void WriteRegion(std::wstring_view name, size_t offset,
                   const std::vector<uint8_t>& bytes);
  // How often an event was set, and whether a signal waits to be taken.
  int SetCount(std::wstring_view name);
  bool EventPending(std::wstring_view name);
  // While busy, a Lock behaves as if another process held the mutex for
  // longer than the wait: it returns kWaitTimeout at once. Abandoned makes
  // the next Lock succeed with kWaitAbandoned0.
  void SetMutexBusy(std::wstring_view name, bool busy);
  void SetMutexAbandoned(std::wstring_view name);
  // Whether some thread holds the mutex now, and the time-out of the last
  // Lock.
  bool MutexHeld(std::wstring_view name);
  uint32_t LastLockTimeout(std::wstring_view name);

  struct Region;
  struct EventState;
  struct MutexState;

 private:
  std::mutex lock_;
  std::map<std::wstring, std::shared_ptr<Region>> regions_;
  std::map<std::wstring, std::shared_ptr<EventState>> events_;
  std::map<std::wstring, std::shared_ptr<MutexState>> mutexes_;
  std::map<std::wstring, Win32Error> failures_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_FAKE_NAMED_OBJECTS_H_
