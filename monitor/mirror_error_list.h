// MirrorErrorList: the drives whose failed mirror has been reported, so
// that each gets one report until a rescan no longer finds it.
#ifndef KORVEX_MONITOR_MIRROR_ERROR_LIST_H_
#define KORVEX_MONITOR_MIRROR_ERROR_LIST_H_

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr size_t kMirrorErrorEntries = 100;

class MirrorErrorList {
 public:
  // True when `serial` was not listed and now takes the first free entry:
  // the caller reports the failure. False when it is listed already or no
  // entry is free.
  bool Register(std::wstring_view serial);
  // Clears every entry whose serial number is not among `present`.
  void Prune(const std::vector<std::wstring>& present);
  bool Contains(std::wstring_view serial) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::wstring, kMirrorErrorEntries> entries_;  // empty: free
};

// The diagnostic code shown for a failed mirror, with the drive's
// partitions and serial number, each part introduced by its label.
std::wstring FormatDiagnosticCode(std::wstring_view serial,
                                  std::wstring_view drive_text,
                                  std::wstring_view partitions_label,
                                  std::wstring_view serial_label);

}  // namespace korvex

#endif  // KORVEX_MONITOR_MIRROR_ERROR_LIST_H_
