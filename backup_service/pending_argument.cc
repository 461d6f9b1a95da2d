/*
 * Store and Read each wait at most kWaitMs for the slot's mutex. Read copies the text while
 * holding the mutex, so the returned string cannot change under the caller.
 */
#include "backup_service/pending_argument.h"

namespace korvex {

bool PendingArgument::Store(std::wstring_view text) {
  if (!mutex_.Lock(kWaitMs)) return false;
  text_.assign(text);
  mutex_.Unlock();
  return true;
}

std::wstring PendingArgument::Read() {
  if (!mutex_.Lock(kWaitMs)) return std::wstring(kUnreadable);
  std::wstring copy = text_;
  mutex_.Unlock();
  return copy;
}

}  // namespace korvex
