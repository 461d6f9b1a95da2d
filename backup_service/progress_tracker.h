// ProgressTracker: the progress of a backup run as the manager application
// sees it, the ProgressRecord published on "ZUV_IPC_FILE_PROGRESS".
//
// A run changes the record far more often than anyone can watch it (every
// folder entered and left, every chunk of a copy), so the states in between
// are published at a bounded rate: Publish() sends the record at once when
// the last publication is at least the interval old, and otherwise marks it
// pending; PublishPending() sends a pending record once the interval has
// passed. PublishNow() is for the states that must be seen (a reset, the end
// of a run).
#ifndef KORVEX_BACKUP_SERVICE_PROGRESS_TRACKER_H_
#define KORVEX_BACKUP_SERVICE_PROGRESS_TRACKER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/progress_channel.h"
#include "shared/progress_records.h"
#include "shared/walk_channel.h"

namespace korvex {

// Files and bytes a walk reaches.
struct WalkCount {
  uint64_t files = 0;
  uint64_t bytes = 0;
  friend bool operator==(const WalkCount&, const WalkCount&) = default;
};

// How often the states in between are published by default: ten times a
// second, as fast as a progress bar is worth redrawing.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

class ProgressTracker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `channel` may be null: then nothing is published; so may
  // `walk_channel`. `clock` defaults to the steady clock.
  explicit ProgressTracker(
      CopyProgressChannel* channel,
      std::chrono::milliseconds interval = kProgressInterval, Clock clock = {},
      WalkChannel* walk_channel = nullptr);
  virtual ~ProgressTracker();

  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // done, filesCopied, bytesDone and bytesCopied to 0, both names emptied;
  // the walk's counts to 0 and its total unknown.
  void Reset();

  const ProgressRecord& record() const { return record_; }
  uint64_t bytes_copied() const { return bytes_copied_; }

  // The texts are cut to what the record holds (259 units and the
  // terminator), never in the middle of a surrogate pair.
  void SetFolderName(std::wstring_view name);
  std::wstring FolderName() const;
  void SetFileName(std::wstring_view name);
  void SetDone() {
    record_.done = 1;
    walk_.done = 1;
  }
  // The bytes of the file being copied so far, on top of those copied.
  void SetBytesInFlight(uint64_t bytes) {
    record_.bytesDone = bytes_copied_ + bytes;
  }
  // One more file copied, of `size` bytes.
  void AddCopiedFile(uint64_t size);

  // A regular file that the walk reached in `folder` (a whole path).
  void SeeFile(std::wstring_view folder, uint64_t size) {
    ++walk_.filesSeen;
    walk_.bytesSeen += size;
    if (folder != walk_folder_) walk_folder_.assign(folder);
  }
  // A symbolic link that the walk left out.
  void LeaveOutLink() { ++walk_.linksLeftOut; }
  // What the run is expected to reach: `elsewhere` from every root but the
  // one the walk starts now, `here` from that one (at least what the walk
  // reaches in it). Not known: no total.
  void ExpectWalk(bool known, WalkCount elsewhere, WalkCount here);
  // The files and bytes reached so far.
  WalkCount Seen() const { return {walk_.filesSeen, walk_.bytesSeen}; }
  uint32_t links_left_out() const { return walk_.linksLeftOut; }
  // The walk record as it is published now.
  WalkRecord WalkState() const;

  void Publish();
  void PublishPending() {
    if (pending_) PublishIfDue();
  }
  void PublishNow();

  // How many records were handed to the channel.
  uint64_t publications() const { return publications_; }

 private:
  void PublishIfDue();

  CopyProgressChannel* channel_;
  WalkChannel* walk_channel_;
  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  ProgressRecord record_{};
  uint64_t bytes_copied_ = 0;
  bool pending_ = false;
  bool published_once_ = false;
  std::chrono::steady_clock::time_point last_;
  uint64_t publications_ = 0;

  WalkRecord walk_{};
  std::wstring walk_folder_;
  bool walk_known_ = false;
  WalkCount walk_elsewhere_;
  WalkCount walk_here_;
  // What had been seen when the current root began.
  WalkCount walk_here_start_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_PROGRESS_TRACKER_H_
