// Attached volumes that a platform test sets directly: each Set moves the
// change count, as a drive backend's attach or detach would, and the
// lookups are counted so that a test can see what a caller reuses.
#ifndef KORVEX_PLATFORM_TESTING_FAKE_ATTACHED_VOLUMES_H_
#define KORVEX_PLATFORM_TESTING_FAKE_ATTACHED_VOLUMES_H_

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/attached_volumes.h"

namespace korvex::testing {

class FakeAttachedVolumes : public AttachedVolumes {
 public:
  void Set(std::vector<AttachedVolume> volumes) {
    std::lock_guard<std::mutex> guard(mutex_);
    volumes_ = std::move(volumes);
    ++count_;
  }
  // While set, ListVolumes fails as a backend that cannot be read does;
  // the count does not move.
  void SetBroken(bool broken) {
    std::lock_guard<std::mutex> guard(mutex_);
    broken_ = broken;
  }
  int list_calls() const { return list_calls_.load(); }

  uint64_t ChangeCount() const override { return count_.load(); }
  Win32Error ListVolumes(std::vector<AttachedVolume>* volumes) override {
    ++list_calls_;
    std::lock_guard<std::mutex> guard(mutex_);
    if (broken_) {
      volumes->clear();
      return kErrorInvalidData;
    }
    *volumes = volumes_;
    return kErrorSuccess;
  }

 private:
  std::mutex mutex_;
  std::vector<AttachedVolume> volumes_;
  bool broken_ = false;
  std::atomic<uint64_t> count_{1};
  std::atomic<int> list_calls_{0};
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_FAKE_ATTACHED_VOLUMES_H_
