// Recursive change notification on a folder: everything that happens to
// the files and folders below it, as five actions with full paths of the
// Windows-style namespace (added, removed, modified, and the two names of
// a rename handed over together).
//
// A watch reports what the sync can act on:
// - a run of modifications of one path comes as one;
// - a rename whose second name does not come within a few milliseconds is
//   a removal (moved out of the tree), a second name without a first an
//   addition (moved in);
// - a folder that appears (made, moved in, no longer hidden) is watched
//   from then on, and everything already in it is reported as added, since
//   it may have come before the watch;
// - names the filter leaves out, the copies' temporaries and everything in
//   a hidden folder are neither watched nor reported, except as one name of
//   a rename whose other name counts;
// - when changes were lost (the host's queue overflowed, a folder could not
//   be watched) the read says so: whoever acts on the changes must look at
//   the whole tree again.
#ifndef KORVEX_PLATFORM_DIRECTORY_WATCH_H_
#define KORVEX_PLATFORM_DIRECTORY_WATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/completion_port.h"
#include "platform/win32_error.h"

namespace korvex {

enum class WatchAction : uint8_t {
  kAdded = 1,
  kRemoved = 2,
  kModified = 3,
  kRenamed = 4,  // old_path to path
};

struct WatchChange {
  WatchAction action = WatchAction::kModified;
  std::wstring path;
  std::wstring old_path;  // kRenamed only

  friend bool operator==(const WatchChange&, const WatchChange&) = default;
};

// What one read brought.
struct WatchRead {
  std::vector<WatchChange> changes;
  // Changes were lost: the tree must be looked at again. `why` says why.
  bool rescan = false;
  std::wstring why;
  // The watched folder itself was removed or moved away: nothing more
  // will come.
  bool ended = false;
};

// What a watch covers now.
struct WatchState {
  size_t folders = 0;  // folders watched
  // Some folder could not be watched (the host's watch limit, no access).
  bool partly = false;
  std::wstring why_partly;
};

struct WatchFilter {
  // Names (the last component) that are neither watched nor reported; none
  // when empty.
  std::function<bool(std::wstring_view name)> leaves_out_name;
};

class DirectoryWatch : public PortSource {
 public:
  // What arrived since the last read, without waiting except for the few
  // milliseconds that the second name of a rename may take. Used by one
  // thread.
  virtual WatchRead Read() = 0;
  // Safe from any thread.
  virtual WatchState State() const = 0;
};

// Makes the watches and the ports they are waited on with.
class ChangeNotification {
 public:
  virtual ~ChangeNotification() = default;
  // Watches `folder` and every folder below it (never through a link).
  // Fails when the folder itself cannot be watched.
  virtual Win32Error Watch(const std::wstring& folder,
                           const WatchFilter& filter,
                           std::unique_ptr<DirectoryWatch>* watch) = 0;
  virtual std::unique_ptr<CompletionPort> NewPort() = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_DIRECTORY_WATCH_H_
