// "histMax.txt": how many history levels each destination drive keeps.
// Written by the manager application, read by the service before every use.
// One line per drive: the drive text as a destination holds it ("E:"), a
// TAB, and the maximum level.
#ifndef KORVEX_BACKUP_SERVICE_HISTORY_MAX_FILE_H_
#define KORVEX_BACKUP_SERVICE_HISTORY_MAX_FILE_H_

#include <map>
#include <string>
#include <string_view>

#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kHistoryMaxFileName = L"histMax.txt";

// The maximum of a drive that the file does not name, or when the file
// cannot be read.
inline constexpr int kDefaultHistoryMax = 5;

// Key (text before the first TAB; empty for a line without one) to value
// (the rest of the line), CRs dropped. A key that stands on several lines
// keeps its first value.
std::map<std::wstring, std::wstring> ParseHistoryMax(std::wstring_view text);

// A value read as a decimal number (leading blanks, a sign, digits; 0 when
// there is none), held within the range of int.
int HistoryMaxValue(std::wstring_view value);

class HistoryMaxFile final : public SettingsTextFile {
 public:
  // Points at the file without reading it.
  HistoryMaxFile(FileSystem& files, std::wstring data_folder);

  bool SetDefaultPath() override;

  // The values of the last successful read.
  const std::map<std::wstring, std::wstring>& values() const { return values_; }
  // The maximum for a drive text: its value, else kDefaultHistoryMax.
  int MaxFor(std::wstring_view drive) const;

 protected:
  bool Parse() override;

 private:
  std::map<std::wstring, std::wstring> values_;
};

// Reads "histMax.txt" afresh and returns the maximum level of `drive`
// ("E:"), or kDefaultHistoryMax when the file cannot be read or has no
// line for it.
int ReadMax(FileSystem& files, const std::wstring& data_folder,
            std::wstring_view drive);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_HISTORY_MAX_FILE_H_
