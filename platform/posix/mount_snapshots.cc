/*
 * Keeps one MountTable built from the attached drives, the mounts file and, for lines that need
 * it, the host's mount table, all under a single mutex. Current() and Refresh() both read the
 * drives' change count before locking. They rebuild only when that count differs from the one
 * stored with the snapshot, or the last drive listing failed; Refresh() also rebuilds when the
 * file, the root or the host table changed. Each rebuild makes a new table instead of editing the
 * old one, so a snapshot handed out earlier stays as it was.
 */
#include "platform/posix/mount_snapshots.h"

#include <utility>
#include <vector>

#include "platform/posix/korvex_root.h"

namespace korvex::posix {

MountSnapshots::MountSnapshots(AttachedVolumes* volumes,
                               std::chrono::nanoseconds settle)
    : MountSnapshots(volumes, settle, HostMounts()) {}

MountSnapshots::MountSnapshots(AttachedVolumes* volumes,
                               std::chrono::nanoseconds settle,
                               HostMounts host_mounts)
    : volumes_(volumes),
      drives_(volumes),
      file_(settle),
      host_mounts_(std::move(host_mounts)) {}

MountTableSnapshot MountSnapshots::Current() {
  // Read outside the lock. RebuildLocked stores the count the listing itself reports, so a change
  // that lands between the two reads is picked up at the next lookup.
  const uint64_t count = volumes_ == nullptr ? 0 : volumes_->ChangeCount();
  std::lock_guard<std::mutex> guard(mutex_);
  if (table_ != nullptr && drives_valid_ && drives_count_ == count) {
    return table_;
  }
  // Only the first lookup reads the file and polls the host table; later Current() calls never
  // stat the file.
  if (table_ == nullptr) {
    table_root_ = KorvexRoot();
    file_.Refresh((table_root_ / "mounts").string());
    RefreshHostMountsLocked();
  }
  RebuildLocked();
  return table_;
}

MountTableSnapshot MountSnapshots::Refresh() {
  const uint64_t count = volumes_ == nullptr ? 0 : volumes_->ChangeCount();
  std::lock_guard<std::mutex> guard(mutex_);
  const std::filesystem::path root = KorvexRoot();
  // A new root also brings a new C: default.
  bool changed =
      file_.Refresh((root / "mounts").string()) || root != table_root_;
  // A separate statement, so the host table is polled even when `changed` is already true.
  if (RefreshHostMountsLocked()) changed = true;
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

uint64_t MountSnapshots::host_mounts_reads() {
  std::lock_guard<std::mutex> guard(mutex_);
  return host_mounts_.reads();
}

bool MountSnapshots::RefreshHostMountsLocked() {
  // With no line that needs the host table, nothing is polled and nothing counts as changed.
  if (!NeedHostMounts(*file_.entries())) return false;
  return host_mounts_.Refresh();
}

void MountSnapshots::RebuildLocked() {
  std::vector<MountEntry> drives;
  uint64_t count = 0;
  // When the listing fails, drives_valid_ goes false. The next Current() or Refresh() then
  // rebuilds even if the count has not moved.
  drives_valid_ = drives_.Entries(&drives, &count) == kErrorSuccess;
  drives_count_ = count;
  const std::vector<MountEntry>& lines = *file_.entries();
  table_ = std::make_shared<const MountTable>(MergeMountTable(
      drives, NeedHostMounts(lines) ? host_mounts_.Place(lines) : lines));
}

}  // namespace korvex::posix
