/*
 * Finds the root of a path from its first two separators, and keeps a remove-all request that is
 * set and taken atomically.
 */
#include "backup_service/history_store.h"

namespace korvex {

HistoryStore::~HistoryStore() = default;

bool HistoryStore::RootOf(std::wstring_view path, std::wstring* root) const {
  root->clear();
  int found = 0;
  for (size_t i = 2; i < path.size(); ++i) {
    if (path[i] != L'\\') continue;
    if (++found == 2) {
      root->assign(path.substr(0, i));
      return true;
    }
  }
  return false;
}

void HistoryStore::SetRemoveAll() {
  int32_t expected = 0;
  // The flag moves from 0 to 1 only, so repeated requests count as one until TakeRemoveAll returns
  // it and resets it to 0.
  remove_all_flag_.compare_exchange_strong(expected, 1);
}

int32_t HistoryStore::TakeRemoveAll() {
  int32_t expected = 1;
  remove_all_flag_.compare_exchange_strong(expected, 0);
  return expected;
}

}  // namespace korvex
