// A Trash double that keeps nothing: it records every call in order,
// answers each with success or with the error a test chose, and can run a
// test's step inside a call (to note its order among other doubles' calls,
// or to change the file at that moment). Safe from any thread.
#ifndef KORVEX_PLATFORM_TESTING_RECORDING_TRASH_H_
#define KORVEX_PLATFORM_TESTING_RECORDING_TRASH_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trash.h"

namespace korvex::testing {

struct RecordedKeep {
  std::wstring folder;  // the folder's path()
  std::wstring name;
  uint64_t volume_serial = 0;  // of `seen`
  uint64_t file_index = 0;

  friend bool operator==(const RecordedKeep&, const RecordedKeep&) = default;
};

class RecordingTrash final : public Trash {
 public:
  // Calls for a file of this name fail with `error` from now on.
  void FailKeepsOf(std::wstring_view name, Win32Error error);
  // Every call fails with `error` from now on (a name's own failure first);
  // kErrorSuccess ends that.
  void FailEveryKeep(Win32Error error);
  // Runs `step` in each call, after it was recorded and before it answers,
  // without the double's lock.
  void OnKeep(std::function<void(const RecordedKeep&)> step);

  // The calls so far, in order, failed ones included.
  std::vector<RecordedKeep> Keeps();

  // Records the call; on success `kept_at` gets "Z:\trash\files\" and the
  // name.
  Win32Error KeepCopy(Folder& folder, std::wstring_view name,
                      const FindData& seen, std::wstring* kept_at) override;

 private:
  std::mutex mutex_;
  std::vector<RecordedKeep> keeps_;
  std::map<std::wstring, Win32Error, std::less<>> failures_;
  Win32Error every_ = kErrorSuccess;
  std::function<void(const RecordedKeep&)> step_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_RECORDING_TRASH_H_
