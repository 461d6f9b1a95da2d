#include "platform/posix/posix_named_objects.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

#include "platform/posix/korvex_root.h"
#include "platform/posix/shm_segment.h"

namespace korvex::posix {

namespace {

// Companion segments start with a tag of their kind, so an event name that
// belongs to a mutex (or the reverse) is refused instead of misread.
constexpr uint32_t kEventTag = 0x4B584556;  // "KXEV"
constexpr uint32_t kMutexTag = 0x4B584D58;  // "KXMX"
constexpr uint32_t kLayoutVersion = 1;

struct EventSegment {
  uint32_t tag;
  uint32_t version;
  // The futex word: 1 while a signal waits to be taken.
  std::atomic<uint32_t> signalled;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

struct MutexSegment {
  uint32_t tag;
  uint32_t version;
  pthread_mutex_t mutex;
};

timespec MonotonicDeadline(uint32_t timeout_ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t nanoseconds = now.tv_nsec + int64_t{timeout_ms % 1000} * 1000000;
  timespec deadline;
  deadline.tv_sec = now.tv_sec + timeout_ms / 1000 + nanoseconds / 1000000000;
  deadline.tv_nsec = nanoseconds % 1000000000;
  return deadline;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

uint32_t* FutexWord(std::atomic<uint32_t>* word) {
  return reinterpret_cast<uint32_t*>(word);
}

class PosixSharedMemory final : public SharedMemory {
 public:
  explicit PosixSharedMemory(std::unique_ptr<MappedSegment> segment)
      : segment_(std::move(segment)) {}
  uint8_t* data() override { return static_cast<uint8_t*>(segment_->data()); }
  size_t size() const override { return segment_->size(); }

 private:
  std::unique_ptr<MappedSegment> segment_;
};

class PosixNamedEvent final : public NamedEvent {
 public:
  explicit PosixNamedEvent(std::unique_ptr<MappedSegment> segment)
      : segment_(std::move(segment)),
        word_(&static_cast<EventSegment*>(segment_->data())->signalled) {}

  bool Set() override {
    word_->store(1);
    // The waiter that wakes takes the signal; one that finds it taken by a
    // thread that came first sleeps again.
    return syscall(SYS_futex, FutexWord(word_), FUTEX_WAKE, 1, nullptr, nullptr,
                   0) >= 0;
  }

  uint32_t Wait(uint32_t timeout_ms) override {
    timespec deadline = MonotonicDeadline(timeout_ms);
    for (;;) {
      uint32_t expected = 1;
      if (word_->compare_exchange_strong(expected, 0)) return kWaitObject0;
      if (timeout_ms != kInfinite && Passed(deadline)) return kWaitTimeout;
      // Sleeps only while the word is still 0, so a Set between the check
      // above and this call is not missed.
      long result = syscall(SYS_futex, FutexWord(word_), FUTEX_WAIT_BITSET, 0,
                            timeout_ms == kInfinite ? nullptr : &deadline,
                            nullptr, FUTEX_BITSET_MATCH_ANY);
      if (result != 0 && errno != EAGAIN && errno != EINTR &&
          errno != ETIMEDOUT) {
        return kWaitFailed;
      }
    }
  }

 private:
  std::unique_ptr<MappedSegment> segment_;
  std::atomic<uint32_t>* const word_;
};

class PosixNamedMutex final : public NamedMutex {
 public:
  explicit PosixNamedMutex(std::unique_ptr<MappedSegment> segment)
      : segment_(std::move(segment)),
        mutex_(&static_cast<MutexSegment*>(segment_->data())->mutex) {}

  ~PosixNamedMutex() override {
    while (Unlock()) {
    }
    // A robust mutex that another thread still holds sits on that thread's
    // robust list, which the host walks when the thread ends: its memory
    // must stay.
    if (depth_.load() > 0) segment_->KeepMapped();
  }

  uint32_t Lock(uint32_t timeout_ms) override {
    int result;
    if (timeout_ms == kInfinite) {
      result = pthread_mutex_lock(mutex_);
    } else if (timeout_ms == 0) {
      result = pthread_mutex_trylock(mutex_);
    } else {
      result = TimedLock(timeout_ms);
    }
    uint32_t outcome = kWaitObject0;
    switch (result) {
      case 0:
        break;
      case EOWNERDEAD:
        // The holder died inside its critical section. The records it
        // guards are plain data that the next writer overwrites whole, so
        // the lock is made usable again and handed over as abandoned.
        if (pthread_mutex_consistent(mutex_) != 0) {
          pthread_mutex_unlock(mutex_);
          return kWaitFailed;
        }
        outcome = kWaitAbandoned0;
        break;
      case EBUSY:
      case ETIMEDOUT:
        return kWaitTimeout;
      default:
        return kWaitFailed;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_.fetch_add(1, std::memory_order_relaxed);
    return outcome;
  }

  bool Unlock() override {
    // Only the holder itself ever stores its own id, so another thread
    // cannot see its id here.
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
      return false;
    }
    // The bookkeeping changes while the lock is still held, so the next
    // holder's changes come after it.
    uint32_t depth = depth_.load(std::memory_order_relaxed);
    depth_.store(depth - 1, std::memory_order_relaxed);
    if (depth == 1) owner_.store(std::thread::id(), std::memory_order_relaxed);
    if (pthread_mutex_unlock(mutex_) != 0) {
      depth_.store(depth, std::memory_order_relaxed);
      owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      return false;
    }
    return true;
  }

 private:
  int TimedLock(uint32_t timeout_ms) {
    timespec deadline = MonotonicDeadline(timeout_ms);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not follow a timed lock that inherits a dead
    // holder's mutex; its try-lock it does follow, so poll that instead.
    for (;;) {
      int result = pthread_mutex_trylock(mutex_);
      if (result != EBUSY) return result;
      if (Passed(deadline)) return ETIMEDOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    return pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &deadline);
#endif
  }

  std::unique_ptr<MappedSegment> segment_;
  pthread_mutex_t* const mutex_;
  // Which thread of this process holds the mutex through this object, and
  // how often.
  std::atomic<std::thread::id> owner_;
  std::atomic<uint32_t> depth_{0};
};

bool InitialiseEvent(void* memory) {
  auto* event = static_cast<EventSegment*>(memory);
  event->tag = kEventTag;
  event->version = kLayoutVersion;
  new (&event->signalled) std::atomic<uint32_t>(0);
  return true;
}

bool InitialiseMutex(void* memory) {
  auto* segment = static_cast<MutexSegment*>(memory);
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok =
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
      pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
      pthread_mutex_init(&segment->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  segment->tag = kMutexTag;
  segment->version = kLayoutVersion;
  return ok;
}

template <typename Segment>
bool HasTag(const void* memory, uint32_t tag) {
  const auto* segment = static_cast<const Segment*>(memory);
  return segment->tag == tag && segment->version == kLayoutVersion;
}

template <typename Object, typename Implementation>
NamedObject<Object> Wrap(SegmentOpen opened) {
  NamedObject<Object> result;
  result.error = opened.error;
  result.existed = opened.existed;
  if (opened.segment) {
    result.object = std::make_unique<Implementation>(std::move(opened.segment));
  }
  return result;
}

template <typename Object>
NamedObject<Object> Refused(Win32Error error) {
  NamedObject<Object> result;
  result.error = error;
  return result;
}

}  // namespace

PosixNamedObjects::PosixNamedObjects(std::string ns) : ns_(std::move(ns)) {}

NamedObject<SharedMemory> PosixNamedObjects::OpenSharedMemory(
    std::wstring_view name, size_t size) {
  std::string file_name;
  if (Win32Error error = ObjectFileName(ns_, name, &file_name)) {
    return Refused<SharedMemory>(error);
  }
  SegmentKind kind;
  kind.size = size;
  return Wrap<SharedMemory, PosixSharedMemory>(OpenSegment(file_name, kind));
}

NamedObject<NamedEvent> PosixNamedObjects::OpenEvent(std::wstring_view name) {
  std::string file_name;
  if (Win32Error error = ObjectFileName(ns_, name, &file_name)) {
    return Refused<NamedEvent>(error);
  }
  SegmentKind kind;
  kind.size = sizeof(EventSegment);
  kind.initialise = InitialiseEvent;
  kind.is_same_kind = [](const void* memory) {
    return HasTag<EventSegment>(memory, kEventTag);
  };
  return Wrap<NamedEvent, PosixNamedEvent>(OpenSegment(file_name, kind));
}

NamedObject<NamedMutex> PosixNamedObjects::OpenMutex(std::wstring_view name) {
  std::string file_name;
  if (Win32Error error = ObjectFileName(ns_, name, &file_name)) {
    return Refused<NamedMutex>(error);
  }
  SegmentKind kind;
  kind.size = sizeof(MutexSegment);
  kind.initialise = InitialiseMutex;
  kind.is_same_kind = [](const void* memory) {
    return HasTag<MutexSegment>(memory, kMutexTag);
  };
  return Wrap<NamedMutex, PosixNamedMutex>(OpenSegment(file_name, kind));
}

Win32Error PosixNamedObjects::Remove(std::wstring_view name) {
  std::string file_name;
  if (Win32Error error = ObjectFileName(ns_, name, &file_name)) return error;
  return RemoveSegment(file_name);
}

size_t PosixNamedObjects::RemoveAll() {
  return RemoveSegmentsWithPrefix("korvex." + ns_ + ".");
}

}  // namespace korvex::posix

namespace korvex {

std::unique_ptr<NamedObjects> NewHostNamedObjects() {
  return std::make_unique<posix::PosixNamedObjects>(
      posix::KorvexRootNamespace());
}

size_t RemoveHostNamedObjectsOfRoot() {
  return posix::PosixNamedObjects(posix::KorvexRootNamespace()).RemoveAll();
}

}  // namespace korvex
