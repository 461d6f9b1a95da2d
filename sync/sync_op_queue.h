// The operations that a two-way pass has decided on, in the order it
// decided them. A new queue is made for every pass; planning fills it and
// the execution takes it whole.
#ifndef KORVEX_SYNC_SYNC_OP_QUEUE_H_
#define KORVEX_SYNC_SYNC_OP_QUEUE_H_

#include <cstddef>
#include <vector>

#include "sync/planned_copy.h"

namespace korvex {

// One operation: a copy in one direction, with its target as the plan saw
// it, so that a target changed while a question waited is left alone.
using SyncOp = PlannedCopy;

class SyncOpQueue {
 public:
  void Push(SyncOp op) { ops_.push_back(std::move(op)); }
  size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  const std::vector<SyncOp>& ops() const { return ops_; }
  // The operations in queue order; the queue is empty afterwards.
  std::vector<SyncOp> TakeAll() {
    std::vector<SyncOp> taken = std::move(ops_);
    ops_.clear();
    return taken;
  }

 private:
  std::vector<SyncOp> ops_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_OP_QUEUE_H_
