#include "platform/posix/attached_mounts.h"

#include <utility>

namespace korvex::posix {

AttachedMounts::AttachedMounts(AttachedVolumes* volumes) : volumes_(volumes) {}

std::vector<MountEntry> AttachedMounts::Entries() {
  if (volumes_ == nullptr) return {};
  // Read before the volumes: a change that lands in between moves the
  // count past the one stored, and the next lookup asks again.
  const uint64_t count = volumes_->ChangeCount();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cached_ && count_ == count) return entries_;
  }
  std::vector<AttachedVolume> volumes;
  if (volumes_->ListVolumes(&volumes) != kErrorSuccess) return {};
  std::vector<MountEntry> entries;
  for (const AttachedVolume& volume : volumes) {
    entries.push_back({.prefix = std::wstring{volume.letter, L':'},
                       .host_dir = volume.host_dir,
                       .type = DriveType::kRemovable});
  }
  std::lock_guard<std::mutex> guard(mutex_);
  cached_ = true;
  count_ = count;
  entries_ = entries;
  return entries;
}

}  // namespace korvex::posix
