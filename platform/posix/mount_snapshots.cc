#include "platform/posix/mount_snapshots.h"

#include <utility>
#include <vector>

#include "platform/posix/korvex_root.h"

namespace korvex::posix {

MountSnapshots::MountSnapshots(AttachedVolumes* volumes,
                               std::chrono::nanoseconds settle)
    : volumes_(volumes), drives_(volumes), file_(settle) {}

MountTableSnapshot MountSnapshots::Current() {
  const uint64_t count = volumes_ == nullptr ? 0 : volumes_->ChangeCount();
  std::lock_guard<std::mutex> guard(mutex_);
  if (table_ != nullptr && drives_valid_ && drives_count_ == count) {
    return table_;
  }
  if (table_ == nullptr) {
    table_root_ = KorvexRoot();
    file_.Refresh((table_root_ / "mounts").string());
  }
  RebuildLocked();
  return table_;
}

MountTableSnapshot MountSnapshots::Refresh() {
  const uint64_t count = volumes_ == nullptr ? 0 : volumes_->ChangeCount();
  std::lock_guard<std::mutex> guard(mutex_);
  const std::filesystem::path root = KorvexRoot();
  // A new root also brings a new C: default.
  const bool changed =
      file_.Refresh((root / "mounts").string()) || root != table_root_;
  if (table_ != nullptr && !changed && drives_valid_ &&
      drives_count_ == count) {
    return table_;
  }
  table_root_ = root;
  RebuildLocked();
  return table_;
}

uint64_t MountSnapshots::mounts_file_reads() {
  std::lock_guard<std::mutex> guard(mutex_);
  return file_.reads();
}

void MountSnapshots::RebuildLocked() {
  std::vector<MountEntry> drives;
  uint64_t count = 0;
  drives_valid_ = drives_.Entries(&drives, &count) == kErrorSuccess;
  drives_count_ = count;
  table_ = std::make_shared<const MountTable>(
      MergeMountTable(drives, *file_.entries()));
}

}  // namespace korvex::posix
