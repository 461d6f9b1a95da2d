/*
 * Keeps facts as bit flags per (from, to) volume pair under one lock: Knows tests a flag, and
 * Learn ORs it in, so facts are only ever added.
 */
#include "platform/posix/volume_facts.h"

namespace korvex::posix {

bool VolumeFacts::Knows(uint64_t from, uint64_t to, VolumeFact fact) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = facts_.find({from, to});
  return it != facts_.end() && (it->second & static_cast<uint32_t>(fact));
}

void VolumeFacts::Learn(uint64_t from, uint64_t to, VolumeFact fact) {
  std::lock_guard<std::mutex> guard(lock_);
  facts_[{from, to}] |= static_cast<uint32_t>(fact);
}

}  // namespace korvex::posix
