/*
 * Keeps at most one pending change per path in hashed buckets, with a queue of arrivals that gives
 * the order in which an apply takes them. Insert always queues an arrival of bucket and path,
 * while TakeOut removes by path without touching the queue, so an arrival whose path has lost its
 * change yields nothing. size_ counts the changes held in buckets, not the arrivals.
 */
#include "sync/pending_change_table.h"

#include <utility>

namespace korvex {
namespace {

// Characters beyond the Basic Multilingual Plane count as their two UTF-16
// code units.
template <typename Unit>
void ForEachUtf16Unit(std::wstring_view text, Unit unit) {
  for (wchar_t c : text) {
    const uint32_t code = static_cast<uint32_t>(c);
    // Only where wchar_t holds a whole code point: it is split into the high and low surrogates
    // that UTF-16 would store.
    if (code > 0xFFFF) {
      const uint32_t rest = code - 0x10000;
      unit(0xD800 + (rest >> 10));
      unit(0xDC00 + (rest & 0x3FF));
    } else {
      unit(code);
    }
  }
}

bool Below(std::wstring_view path, std::wstring_view folder) {
  // The backslash test keeps C:\dx\h from counting as below C:\d, and a folder is not below
  // itself.
  return path.size() > folder.size() && path.starts_with(folder) &&
         path[folder.size()] == L'\\';
}

}  // namespace

uint32_t PendingBucketOf(std::wstring_view path, uint32_t buckets) {
  uint32_t h = 5381;
  size_t index = 0;
  ForEachUtf16Unit(path, [&](uint32_t unit) {
    // Skips the first three units. For example, "C:\a" gives 5381 * 33 + 97 = 177670, and 177670 %
    // 1024 = 518.
    if (index++ >= 3) h = h * 33 + unit;
  });
  return buckets == 0 ? 0 : h % buckets;
}

PendingChangeTable::PendingChangeTable(uint32_t buckets)
    : buckets_(buckets == 0 ? 1 : buckets) {}

size_t PendingChangeTable::IndexIn(const Bucket& bucket,
                                   std::wstring_view path) {
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i].path == path) return i;
  }
  return std::wstring_view::npos;
}

std::optional<PendingChange> PendingChangeTable::TakeOut(
    uint32_t bucket, std::wstring_view path) {
  Bucket& chain = buckets_[bucket];
  const size_t at = IndexIn(chain, path);
  if (at == std::wstring_view::npos) return std::nullopt;
  PendingChange taken = std::move(chain[at]);
  chain.erase(chain.begin() + static_cast<ptrdiff_t>(at));
  --size_;
  return taken;
}

void PendingChangeTable::Insert(uint32_t bucket, PendingChange change) {
  arrivals_.push_back({bucket, change.path});
  buckets_[bucket].push_back(std::move(change));
  ++size_;
}

void PendingChangeTable::Add(std::wstring_view path, PendingKind kind) {
  const uint32_t bucket = PendingBucketOf(path, bucket_count());
  Bucket& chain = buckets_[bucket];
  const size_t at = IndexIn(chain, path);
  // Any other repeat (a removal, or an update after a removal) takes out the old change and
  // inserts the new one with a new arrival at the back.
  if (at != std::wstring_view::npos) {
    // An update already pending stays where it arrived.
    if (kind == PendingKind::kUpdate &&
        chain[at].kind == PendingKind::kUpdate) {
      return;
    }
    TakeOut(bucket, path);
  }
  Insert(bucket, PendingChange{std::wstring(path), kind});
}

void PendingChangeTable::Rename(std::wstring_view new_path,
                                std::wstring_view old_path) {
  if (new_path == old_path) return;
  std::vector<PendingChange> carried;
  if (std::optional<PendingChange> own =
          TakeOut(PendingBucketOf(old_path, bucket_count()), old_path)) {
    carried.push_back(std::move(*own));
  }
  // A folder's: every path below it. Folder renames are rare next to file
  // changes, so one look through the table is cheap enough.
  for (Bucket& chain : buckets_) {
    for (size_t i = 0; i < chain.size();) {
      if (Below(chain[i].path, old_path)) {
        carried.push_back(std::move(chain[i]));
        chain.erase(chain.begin() + static_cast<ptrdiff_t>(i));
        --size_;
      } else {
        ++i;
      }
    }
  }
  for (PendingChange& change : carried) {
    // The remainder keeps its leading backslash, so C:\d\sub\g renamed from C:\d to C:\e becomes
    // C:\e plus \sub\g; the old path's own change has an empty remainder.
    std::wstring moved =
        std::wstring(new_path) + change.path.substr(old_path.size());
    const uint32_t bucket = PendingBucketOf(moved, bucket_count());
    // What the new path had pending is overtaken by what moved onto it.
    TakeOut(bucket, moved);
    change.path = std::move(moved);
    Insert(bucket, std::move(change));
  }
}

bool PendingChangeTable::TakeNext(std::optional<PendingChange>* change) {
  change->reset();
  if (arrivals_.empty()) return false;
  // The path's current change is taken whichever arrival queued it, so a path queued twice is
  // served at its earlier arrival and the later one yields nothing.
  Arrival arrival = std::move(arrivals_.front());
  arrivals_.pop_front();
  *change = TakeOut(arrival.bucket, arrival.path);
  return true;
}

std::optional<PendingKind> PendingChangeTable::Find(
    std::wstring_view path) const {
  const Bucket& chain = buckets_[PendingBucketOf(path, bucket_count())];
  const size_t at = IndexIn(chain, path);
  if (at == std::wstring_view::npos) return std::nullopt;
  return chain[at].kind;
}

}  // namespace korvex
