/*
 * Builds the keys of the roots a run walks from the backup set, then follows the count each root
 * is expected to reach. The constructor seeds one slot per planned key with last run's count.
 * BeginRoot marks a slot begun and totals every slot, EndRoot records the count of the slot begun
 * last, and CountsToKeep gathers what the next run starts from. BeginRoot and EndRoot are meant to
 * come in pairs, in walk order.
 */
#include "backup_service/walk_estimate.h"

#include "backup_service/backup_set_file.h"

namespace korvex {

std::wstring WalkRootKey(std::wstring_view source,
                         std::wstring_view destination) {
  std::wstring key(source);
  key += L'\t';
  key += destination;
  return key;
}

std::vector<std::wstring> PlannedWalkRoots(
    FileSystem& files, const std::wstring& data_folder,
    const SerialDriveResolver& resolve_serial) {
  std::vector<std::wstring> keys;
  BackupSetFile backup_set(files, data_folder, resolve_serial);
  // An unreadable backup set gives no keys.
  if (!backup_set.Read()) return keys;
  do {
    BackupRoot root;
    // Only entries that read successfully add a key. Other lines are passed over as NextLine
    // advances.
    if (backup_set.ReadEntry(&root) == BackupSetCode::kSuccess) {
      keys.push_back(
          WalkRootKey(backup_set.source(), backup_set.destination()));
    }
  } while (backup_set.NextLine());
  return keys;
}

WalkEstimate::WalkEstimate(const std::vector<std::wstring>& planned,
                           const std::map<std::wstring, WalkCount>& previous)
    : previous_(previous) {
  for (const std::wstring& key : planned) {
    Slot slot{.key = key};
    if (auto found = previous.find(key); found != previous.end()) {
      slot.previous = found->second;
    }
    slots_.push_back(std::move(slot));
  }
}

std::optional<WalkCount> WalkEstimate::Count(const Slot& slot) const {
  // A count from this run's finished walk wins over last run's.
  return slot.counted ? slot.counted : slot.previous;
}

WalkEstimate::Expectation WalkEstimate::BeginRoot(const std::wstring& key) {
  size_t index = 0;
  // Takes the first slot with this key that has not begun, so a key planned twice matches once per
  // walk. When none is left, a new slot is appended, as for a root the plan did not name.
  while (index < slots_.size() &&
         (slots_[index].begun || slots_[index].key != key)) {
    ++index;
  }
  if (index == slots_.size()) {
    Slot slot{.key = key};
    if (auto found = previous_.find(key); found != previous_.end()) {
      slot.previous = found->second;
    }
    slots_.push_back(std::move(slot));
  }
  slots_[index].begun = true;
  current_ = index;
  started_ = true;

  Expectation expectation{.known = true};
  for (size_t i = 0; i < slots_.size(); ++i) {
    const std::optional<WalkCount> count = Count(slots_[i]);
    // A slot with no count makes the whole expectation unknown, but the other slots are still
    // summed. For example, with planned A and New and a previous count only for A, beginning A
    // gives known false.
    if (!count) {
      expectation.known = false;
      continue;
    }
    // The starting slot's count goes to here and all others to elsewhere. With previous A {10,100}
    // and B {20,200}, beginning A gives here {10,100} and elsewhere {20,200}.
    WalkCount& into = i == index ? expectation.here : expectation.elsewhere;
    into.files += count->files;
    into.bytes += count->bytes;
  }
  return expectation;
}

void WalkEstimate::EndRoot(WalkCount counted) {
  // Without an earlier BeginRoot, EndRoot does nothing.
  if (started_) slots_[current_].counted = counted;
}

std::map<std::wstring, WalkCount> WalkEstimate::CountsToKeep() const {
  std::map<std::wstring, WalkCount> kept;
  for (const Slot& slot : slots_) {
    if (const std::optional<WalkCount> count = Count(slot)) {
      kept[slot.key] = *count;
    }
  }
  return kept;
}

}  // namespace korvex
