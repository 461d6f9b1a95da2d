/*
 * Keeps named regions, events and mutexes in one map per kind, all under one lock. Each map is
 * keyed by the name after StripObjectNamespace, so prefixed and bare forms of a name reach the
 * same state. Each open wraps that state in a small handle holding a shared_ptr, so a handle keeps
 * working on its old state after Remove, while a later open of the name makes fresh state. A name
 * given to FailOpen fails every kind of open before any state is made. The inspection methods read
 * the same state the handles change, which is why the counters and flags are atomics.
 */
#include "platform/testing/fake_named_objects.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/event.h"
#include "platform/mutex.h"

namespace korvex::testing {

struct FakeNamedObjects::Region {
  explicit Region(size_t size) : bytes(size, 0) {}
  // Never resized, so every open sees the same memory.
  std::vector<uint8_t> bytes;
};

// An auto-reset event plus the number of Set calls, which SetCount reports.
struct FakeNamedObjects::EventState {
  Event event{Event::ResetMode::kAuto};
  std::atomic<int> sets{0};
};

// busy and abandoned are test switches that FakeMutex::Lock reads. depth is successful Locks minus
// successful Unlocks, so MutexHeld can answer without touching the mutex. last_timeout keeps the
// argument of the latest Lock, whether or not it succeeded.
struct FakeNamedObjects::MutexState {
  Mutex mutex;
  std::atomic<bool> busy{false};
  std::atomic<bool> abandoned{false};
  std::atomic<int> depth{0};
  std::atomic<uint32_t> last_timeout{0};
};

namespace {

// Every map lookup goes through this, so all kinds share one naming rule.
std::wstring Key(std::wstring_view name) {
  return std::wstring(StripObjectNamespace(name));
}

class FakeSharedMemory final : public SharedMemory {
 public:
  explicit FakeSharedMemory(std::shared_ptr<FakeNamedObjects::Region> region)
      : region_(std::move(region)) {}
  uint8_t* data() override { return region_->bytes.data(); }
  size_t size() const override { return region_->bytes.size(); }

 private:
  std::shared_ptr<FakeNamedObjects::Region> region_;
};

class FakeEvent final : public NamedEvent {
 public:
  explicit FakeEvent(std::shared_ptr<FakeNamedObjects::EventState> state)
      : state_(std::move(state)) {}
  // Counts before signalling, so a waiter woken by this signal already sees the new count. Always
  // reports success.
  bool Set() override {
    state_->sets.fetch_add(1);
    state_->event.Set();
    return true;
  }
  // Turns the event's boolean result into the host's wait codes.
  uint32_t Wait(uint32_t timeout_ms) override {
    return state_->event.Wait(timeout_ms) ? kWaitObject0 : kWaitTimeout;
  }

 private:
  std::shared_ptr<FakeNamedObjects::EventState> state_;
};

class FakeMutex final : public NamedMutex {
 public:
  explicit FakeMutex(std::shared_ptr<FakeNamedObjects::MutexState> state)
      : state_(std::move(state)) {}
  // Stores the time-out before anything else, so even a Lock refused as busy shows in
  // LastLockTimeout.
  uint32_t Lock(uint32_t timeout_ms) override {
    state_->last_timeout.store(timeout_ms);
    // Busy answers kWaitTimeout at once, without waiting the time-out out.
    if (state_->busy.load()) return kWaitTimeout;
    if (!state_->mutex.Lock(timeout_ms)) return kWaitTimeout;
    state_->depth.fetch_add(1);
    // The exchange clears the flag, so only the first successful Lock after SetMutexAbandoned
    // reports kWaitAbandoned0.
    return state_->abandoned.exchange(false) ? kWaitAbandoned0 : kWaitObject0;
  }
  bool Unlock() override {
    // depth falls only when the underlying mutex really released, so a refused Unlock leaves
    // MutexHeld unchanged.
    if (!state_->mutex.Unlock()) return false;
    state_->depth.fetch_sub(1);
    return true;
  }

 private:
  std::shared_ptr<FakeNamedObjects::MutexState> state_;
};

// Looks up without creating; nullptr means no open has made state for the name.
template <typename State>
std::shared_ptr<State> Find(std::map<std::wstring, std::shared_ptr<State>>& map,
                            std::wstring_view name) {
  auto found = map.find(Key(name));
  return found == map.end() ? nullptr : found->second;
}

// The state of a name, made on first use; existed tells which.
template <typename State, typename... Args>
std::shared_ptr<State> FindOrMake(
    std::map<std::wstring, std::shared_ptr<State>>& map, std::wstring_view name,
    bool* existed, Args&&... args) {
  // try_emplace inserts an empty pointer first and fills it only when the key is new. The extra
  // args reach the State constructor, here only the size for a Region.
  auto [entry, made] = map.try_emplace(Key(name));
  if (made) entry->second = std::make_shared<State>(args...);
  *existed = !made;
  return entry->second;
}

}  // namespace

FakeNamedObjects::FakeNamedObjects() = default;
FakeNamedObjects::~FakeNamedObjects() = default;

NamedObject<SharedMemory> FakeNamedObjects::OpenSharedMemory(
    std::wstring_view name, size_t size) {
  std::lock_guard lock(lock_);
  NamedObject<SharedMemory> result;
  // Checked before FindOrMake, so a failed open leaves no region behind.
  if (auto failure = failures_.find(Key(name)); failure != failures_.end()) {
    result.error = failure->second;
    return result;
  }
  std::shared_ptr<Region> region =
      FindOrMake(regions_, name, &result.existed, size);
  // A region already made larger is handed out whole: made with 64 bytes and opened with 32, the
  // handle's size() is 64. Opened with 128, the open fails. existed is already set at this point.
  if (region->bytes.size() < size) {
    // The fake cannot grow a region that others already hold.
    result.error = kErrorInvalidParameter;
    return result;
  }
  result.object = std::make_unique<FakeSharedMemory>(region);
  return result;
}

NamedObject<NamedEvent> FakeNamedObjects::OpenEvent(std::wstring_view name) {
  std::lock_guard lock(lock_);
  NamedObject<NamedEvent> result;
  if (auto failure = failures_.find(Key(name)); failure != failures_.end()) {
    result.error = failure->second;
    return result;
  }
  result.object =
      std::make_unique<FakeEvent>(FindOrMake(events_, name, &result.existed));
  return result;
}

NamedObject<NamedMutex> FakeNamedObjects::OpenMutex(std::wstring_view name) {
  std::lock_guard lock(lock_);
  NamedObject<NamedMutex> result;
  if (auto failure = failures_.find(Key(name)); failure != failures_.end()) {
    result.error = failure->second;
    return result;
  }
  result.object =
      std::make_unique<FakeMutex>(FindOrMake(mutexes_, name, &result.existed));
  return result;
}

Win32Error FakeNamedObjects::Remove(std::wstring_view name) {
  std::lock_guard lock(lock_);
  std::wstring key = Key(name);
  // Erases the name from all three maps. Handles already open keep their state through their
  // shared_ptr. A FailOpen entry for the name is kept.
  size_t removed =
      regions_.erase(key) + events_.erase(key) + mutexes_.erase(key);
  return removed > 0 ? kErrorSuccess : kErrorFileNotFound;
}

void FakeNamedObjects::FailOpen(std::wstring_view name, Win32Error error) {
  std::lock_guard lock(lock_);
  failures_[Key(name)] = error;
}

std::vector<uint8_t> FakeNamedObjects::RegionBytes(std::wstring_view name) {
  std::lock_guard lock(lock_);
  std::shared_ptr<Region> region = Find(regions_, name);
  return region ? region->bytes : std::vector<uint8_t>();
}

void FakeNamedObjects::WriteRegion(std::wstring_view name, size_t offset,
                                   const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(lock_);
  std::shared_ptr<Region> region = Find(regions_, name);
  // offset is checked first, so the subtraction cannot wrap. A write that would run past the end
  // is dropped whole, with no error.
  if (!region || offset > region->bytes.size() ||
      bytes.size() > region->bytes.size() - offset) {
    return;
  }
  std::copy(bytes.begin(), bytes.end(), region->bytes.begin() + offset);
}

int FakeNamedObjects::SetCount(std::wstring_view name) {
  std::lock_guard lock(lock_);
  std::shared_ptr<EventState> event = Find(events_, name);
  return event ? event->sets.load() : 0;
}

bool FakeNamedObjects::EventPending(std::wstring_view name) {
  // Takes the shared_ptr under the lock, then waits without it, so the lock is never held across
  // the event.
  std::shared_ptr<EventState> event;
  {
    std::lock_guard lock(lock_);
    event = Find(events_, name);
  }
  // Wait(0) on an auto-reset event consumes the signal it reports.
  if (!event || !event->event.Wait(0)) return false;
  event->event.Set();  // looking must not take the signal away
  return true;
}

void FakeNamedObjects::SetMutexBusy(std::wstring_view name, bool busy) {
  std::lock_guard lock(lock_);
  bool existed;
  // Makes the mutex state if needed, so the switch also holds for mutexes opened later.
  FindOrMake(mutexes_, name, &existed)->busy.store(busy);
}

void FakeNamedObjects::SetMutexAbandoned(std::wstring_view name) {
  std::lock_guard lock(lock_);
  bool existed;
  // The state persists until some Lock succeeds on the name, however many opens come first.
  FindOrMake(mutexes_, name, &existed)->abandoned.store(true);
}

bool FakeNamedObjects::MutexHeld(std::wstring_view name) {
  std::lock_guard lock(lock_);
  std::shared_ptr<MutexState> mutex = Find(mutexes_, name);
  return mutex && mutex->depth.load() > 0;
}

uint32_t FakeNamedObjects::LastLockTimeout(std::wstring_view name) {
  std::lock_guard lock(lock_);
  std::shared_ptr<MutexState> mutex = Find(mutexes_, name);
  return mutex ? mutex->last_timeout.load() : 0;
}

}  // namespace korvex::testing
