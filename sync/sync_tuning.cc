#include "sync/sync_tuning.h"

namespace korvex {

uint32_t BoundSyncWaitTime(uint32_t stored) {
  if (stored == 0) return kDefaultSyncWaitTime;
  return stored > kMaxSyncWaitTime ? kMaxSyncWaitTime : stored;
}

uint32_t BoundSyncTableSize(uint32_t stored) {
  return stored < kMinSyncTableSize || stored > kMaxSyncTableSize
             ? kDefaultSyncTableSize
             : stored;
}

uint32_t ReadSyncWaitTime(SyncRegistry& registry) {
  return BoundSyncWaitTime(registry.ReadSyncNumber(kSyncWaitTimeValue));
}

uint32_t ReadSyncTableSize(SyncRegistry& registry) {
  return BoundSyncTableSize(registry.ReadSyncNumber(kSyncTableSizeValue));
}

}  // namespace korvex
