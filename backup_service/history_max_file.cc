/*
 * Turns the text of histMax.txt into a drive-to-value map and a value into a level count held
 * within int. HistoryMaxFile runs the parse on each read, and ReadMax reads the file afresh,
 * falling back to the default when the read fails.
 */
#include "backup_service/history_max_file.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "backup_service/settings_text.h"
#include "platform/text.h"

namespace korvex {

std::map<std::wstring, std::wstring> ParseHistoryMax(std::wstring_view text) {
  text = TextBeforeZero(text);
  std::map<std::wstring, std::wstring> values;
  size_t cursor = 0;
  std::wstring line;
  // A do-while loop, so the first line is read before NextLine is ever consulted.
  do {
    if (!ReadLine(text, cursor, &line)) break;
    size_t tab = line.find(L'\t');
    std::wstring key = tab == std::wstring::npos ? L"" : line.substr(0, tab);
    std::wstring value =
        tab == std::wstring::npos ? line : line.substr(tab + 1);
    // emplace leaves an existing key alone, so a repeated drive keeps its first value; every line
    // without a TAB shares the empty key.
    values.emplace(std::move(key), std::move(value));
  } while (NextLine(text, &cursor));
  return values;
}

int HistoryMaxValue(std::wstring_view value) {
  int64_t number = LeadingInteger(value);
  // Values are clamped rather than wrapped, so "99999999999" gives the largest int.
  if (number > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  if (number < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(number);
}

HistoryMaxFile::HistoryMaxFile(FileSystem& files, std::wstring data_folder)
    : SettingsTextFile(files, std::move(data_folder)) {
  SetDefaultPath();
}

bool HistoryMaxFile::SetDefaultPath() {
  ResolvePath(kHistoryMaxFileName);
  return true;
}

bool HistoryMaxFile::Parse() {
  values_ = ParseHistoryMax(text());
  return true;
}

int HistoryMaxFile::MaxFor(std::wstring_view drive) const {
  auto found = values_.find(std::wstring(drive));
  return found == values_.end() ? kDefaultHistoryMax
                                : HistoryMaxValue(found->second);
}

int ReadMax(FileSystem& files, const std::wstring& data_folder,
            std::wstring_view drive) {
  HistoryMaxFile file(files, data_folder);
  // An unreadable file gives 5 for every drive.
  if (!file.Read()) return kDefaultHistoryMax;
  return file.MaxFor(drive);
}

}  // namespace korvex
