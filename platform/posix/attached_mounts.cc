#include "platform/posix/attached_mounts.h"

#include <utility>

namespace korvex::posix {

AttachedMounts::AttachedMounts(AttachedVolumes* volumes) : volumes_(volumes) {}

std::vector<MountEntry> AttachedMounts::Entries() {
  std::vector<MountEntry> entries;
  uint64_t count = 0;
  Entries(&entries, &count);
  return entries;
}

Win32Error AttachedMounts::Entries(std::vector<MountEntry>* entries,
                                   uint64_t* count) {
  entries->clear();
  *count = 0;
  if (volumes_ == nullptr) return kErrorSuccess;
  // Read before the volumes: a change that lands in between moves the
  // count past the one stored, and the next lookup asks again.
  *count = volumes_->ChangeCount();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cached_ && count_ == *count) {
      *entries = entries_;
      return kErrorSuccess;
    }
  }
  std::vector<AttachedVolume> volumes;
  Win32Error error = volumes_->ListVolumes(&volumes);
  if (error != kErrorSuccess) return error;
  for (const AttachedVolume& volume : volumes) {
    entries->push_back({.prefix = std::wstring{volume.letter, L':'},
                        .host_dir = volume.host_dir,
                        .type = DriveType::kRemovable});
  }
  std::lock_guard<std::mutex> guard(mutex_);
  cached_ = true;
  count_ = *count;
  entries_ = *entries;
  return kErrorSuccess;
}

}  // namespace korvex::posix
