// "ZUV_IPC_FILE_WALK": how far a backup run's walk has come, for the
// suite's own client (korback) to show done and total. It is no part of
// what the manager application reads: the progress record on
// "ZUV_IPC_FILE_PROGRESS" has a fixed layout with no room for a total or a
// whole path.
#ifndef KORVEX_SHARED_WALK_CHANNEL_H_
#define KORVEX_SHARED_WALK_CHANNEL_H_

#include <cstdint>
#include <type_traits>

#include "platform/named_objects.h"
#include "shared/progress_channel.h"

namespace korvex {

struct WalkRecord {
  // 0 while a run goes on, 1 once it has ended.
  uint32_t done;
  // Symbolic links that the walk left out (it never follows one).
  uint32_t linksLeftOut;
  // The regular files that the walk has reached, copied or not, and their
  // bytes.
  uint64_t filesSeen;
  uint64_t bytesSeen;
  // What the whole run is expected to reach: the previous run's counts of
  // its roots, refined as the walk goes; 0 files when that is not known.
  uint64_t filesExpected;
  uint64_t bytesExpected;
  // The folder the walk is in, as a whole path; zero-terminated UTF-16,
  // cut at its end when longer.
  char16_t folder[1024];
};
static_assert(std::is_standard_layout_v<WalkRecord>);
static_assert(sizeof(WalkRecord) == 40 + 2048);

inline constexpr ChannelNames kWalkChannelNames{
    L"ZUV_IPC_FILE_WALK", L"ZUV_IPC_EVENT_WALK", L"ZUV_IPC_WALK_MUTEX",
    sizeof(WalkRecord)};

class WalkChannel final : public LockedProgressChannel {
 public:
  explicit WalkChannel(NamedObjects& objects);

  bool Publish(const WalkRecord& record) { return PublishRecord(&record); }
  // The folder text is always terminated.
  bool Read(WalkRecord* record);
};

}  // namespace korvex

#endif  // KORVEX_SHARED_WALK_CHANNEL_H_
