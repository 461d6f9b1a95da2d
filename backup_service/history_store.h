// HistoryStore: the base of the object that keeps the older versions of
// backed-up files, with the request flag by which a client asks the next
// settings request to remove every history level.
#ifndef KORVEX_BACKUP_SERVICE_HISTORY_STORE_H_
#define KORVEX_BACKUP_SERVICE_HISTORY_STORE_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

class HistoryStore {
 public:
  HistoryStore() = default;
  virtual ~HistoryStore();

  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Takes a destination text (no text keeps the current destination) and
  // reads how many levels it keeps.
  virtual bool Init(std::optional<std::wstring_view> destination) = 0;

  // The path up to, not including, its second backslash from the third
  // character on: "E:\Korvex backup" for "E:\Korvex backup\PC1\C\x".
  // False (and *root emptied) when the path has fewer such backslashes.
  virtual bool RootOf(std::wstring_view path, std::wstring* root) const;

  // Raises the remove-all request (0 to 1); any thread may call it.
  void SetRemoveAll();
  // Consumes the request (1 to 0) and returns what the flag was.
  int32_t TakeRemoveAll();

 private:
  std::atomic<int32_t> remove_all_flag_{0};
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_HISTORY_STORE_H_
