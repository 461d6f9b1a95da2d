/*
 * Opens the walk channel under its fixed names and, on each read, zeroes the last folder unit so
 * that a writer that filled all 1024 units still leaves a terminated path.
 */
#include "shared/walk_channel.h"

#include <iterator>

namespace korvex {

WalkChannel::WalkChannel(NamedObjects& objects)
    : LockedProgressChannel(objects, kWalkChannelNames.mutex,
                            kWalkChannelNames.event, kWalkChannelNames.mapping,
                            kWalkChannelNames.size) {}

bool WalkChannel::Read(WalkRecord* record) {
  if (!ReadRecord(record)) return false;
  record->folder[std::size(record->folder) - 1] = u'\0';
  return true;
}

}  // namespace korvex
