// The monitor's string table: the user-visible texts by number. The
// English texts are built in; a language library may replace any of them.
//
// A language library is a shared object that exports
// kLanguageStringTableSymbol: an array of LanguageString entries, ended by
// one with id 0, texts in UTF-8. It may also export pictures by number
// (language_bitmaps.h), which are kept here beside its texts.
#ifndef KORVEX_MONITOR_MONITOR_STRINGS_H_
#define KORVEX_MONITOR_MONITOR_STRINGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "monitor/language_bitmaps.h"

namespace korvex {

inline constexpr uint32_t kStrAppInitFailed = 61205;
inline constexpr uint32_t kStrCantEnumerate = 61206;
inline constexpr uint32_t kStrUseHandlewise = 61207;
inline constexpr uint32_t kStrNoKillEvent = 61209;
inline constexpr uint32_t kStrNoHidEvent = 61210;
inline constexpr uint32_t kStrOutdatedDriver = 61211;
inline constexpr uint32_t kStrQuerySessionFailed = 61221;
inline constexpr uint32_t kStrTitle = 61226;
inline constexpr uint32_t kStrBackupNotRunning = 61227;
inline constexpr uint32_t kStrDriveNotMounted = 61228;
inline constexpr uint32_t kStrPartitions = 61232;
inline constexpr uint32_t kStrSerialNumber = 61233;
inline constexpr uint32_t kStrVistaBackupFailed = 61234;

struct LanguageString {
  uint32_t id;
  const char* text;  // UTF-8
};
inline constexpr char kLanguageStringTableSymbol[] = "TapstoneStringTable";

class MonitorStrings {
 public:
  MonitorStrings();
  // Replaces the texts that `table` holds; stops at the entry with id 0.
  void Override(const LanguageString* table);
  // The text of `id`; empty for a number the table does not know.
  std::wstring Get(uint32_t id) const;

  // The "Language" value whose library gave the texts (empty: English);
  // the labels choose their font by it.
  void set_language(std::wstring language) { language_ = std::move(language); }
  const std::wstring& language() const { return language_; }

  // The pictures of the library that gave the texts (none: the built-in
  // ones). Shared, so that a window made later on another thread keeps
  // them while it lives.
  void set_bitmaps(std::shared_ptr<const LanguageBitmaps> bitmaps) {
    bitmaps_ = std::move(bitmaps);
  }
  const std::shared_ptr<const LanguageBitmaps>& bitmaps() const {
    return bitmaps_;
  }

 private:
  std::map<uint32_t, std::wstring> texts_;
  std::wstring language_;
  std::shared_ptr<const LanguageBitmaps> bitmaps_;
};

// `text` with every "%1" replaced by `value`. Any other "%" stays as
// written: a language library's text is outside input, never a format.
std::wstring FillPlaceholder(std::wstring_view text, std::wstring_view value);

}  // namespace korvex

#endif  // KORVEX_MONITOR_MONITOR_STRINGS_H_
