// The monitor's log entries, written through the driver-interface
// library's log with arguments typed at the call, as KVXLog takes them, so
// that each entry stays one line at its call site.
#ifndef KORVEX_MONITOR_LIBRARY_LOGGER_H_
#define KORVEX_MONITOR_LIBRARY_LOGGER_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "panelio/panel_library.h"
#include "shared/driver_interface.h"

namespace korvex {

class LibraryLogger {
 public:
  // `library` is not owned and must outlive the logger.
  explicit LibraryLogger(PanelLibrary* library) : library_(library) {}

  template <typename... Args>
  void Log(uint32_t level, std::wstring_view format,
           const Args&... args) const {
    if constexpr (sizeof...(Args) == 0) {
      library_->Log(level, format, {});
    } else {
      const std::array<KvxLogArg, sizeof...(Args)> list{KvxLogArg(args)...};
      library_->Log(level, format, list);
    }
  }

 private:
  PanelLibrary* library_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_LIBRARY_LOGGER_H_
