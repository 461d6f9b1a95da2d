// PendingChangeTable: the changes gathered since the last apply, at most
// one per path (the later of an update and a removal wins), in buckets by
// a hash of the path, with the order in which they arrived. An apply
// carries them out in that order.
#ifndef KORVEX_SYNC_PENDING_CHANGE_TABLE_H_
#define KORVEX_SYNC_PENDING_CHANGE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

enum class PendingKind : uint32_t {
  kUpdate = 1,  // added or modified: bring it onto the drive
  kRemove = 8,  // removed: remove its drive copy
};

struct PendingChange {
  std::wstring path;
  PendingKind kind = PendingKind::kUpdate;

  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// The bucket of a path: 5381, times 33 plus each UTF-16 code unit from the
// fourth on (after "C:\"), in unsigned 32-bit arithmetic, modulo the
// bucket count.
uint32_t PendingBucketOf(std::wstring_view path, uint32_t buckets);

class PendingChangeTable {
 public:
  explicit PendingChangeTable(uint32_t buckets);

  void Add(std::wstring_view path, PendingKind kind);
  // The old path's pending change, and those of every path below it (a
  // folder's), move to the new path.
  void Rename(std::wstring_view new_path, std::wstring_view old_path);

  // The oldest arrival's change, taken out of the table; nothing when the
  // arrival's path has none left (a later arrival or a rename took it).
  // False when no arrival is left.
  bool TakeNext(std::optional<PendingChange>* change);
  // Arrivals not yet taken (a path may arrive more than once).
  size_t arrivals() const { return arrivals_.size(); }
  // Paths with a pending change.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The pending change of a path, if any.
  std::optional<PendingKind> Find(std::wstring_view path) const;
  uint32_t bucket_count() const {
    return static_cast<uint32_t>(buckets_.size());
  }

 private:
  struct Arrival {
    uint32_t bucket = 0;
    std::wstring path;
  };
  using Bucket = std::vector<PendingChange>;

  // The index of the path's change in its bucket, or npos.
  static size_t IndexIn(const Bucket& bucket, std::wstring_view path);
  std::optional<PendingChange> TakeOut(uint32_t bucket, std::wstring_view path);
  void Insert(uint32_t bucket, PendingChange change);

  std::vector<Bucket> buckets_;
  std::deque<Arrival> arrivals_;
  size_t size_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_PENDING_CHANGE_TABLE_H_
