// The two tuning values of the folder sync, read at every start and held
// within their bounds: the quiet time before watched changes are applied,
// and the bucket count of the table that collects them.
#ifndef KORVEX_SYNC_SYNC_TUNING_H_
#define KORVEX_SYNC_SYNC_TUNING_H_

#include <cstdint>

#include "sync/sync_registry.h"

namespace korvex {

// Seconds: 0 (also a missing value) gives 2; above 3600 gives 3600.
inline constexpr uint32_t kDefaultSyncWaitTime = 2;
inline constexpr uint32_t kMaxSyncWaitTime = 3600;
uint32_t BoundSyncWaitTime(uint32_t stored);

// Buckets: outside 512..10240 (also a missing value) gives 1024.
inline constexpr uint32_t kDefaultSyncTableSize = 1024;
inline constexpr uint32_t kMinSyncTableSize = 512;
inline constexpr uint32_t kMaxSyncTableSize = 10240;
uint32_t BoundSyncTableSize(uint32_t stored);

// "SyncWaitTime" and "SyncTableSize", bounded.
uint32_t ReadSyncWaitTime(SyncRegistry& registry);
uint32_t ReadSyncTableSize(SyncRegistry& registry);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_TUNING_H_
