// "walkCounts.txt" in the service data folder: what each root's walk
// reached in the last run (see walk_estimate.h). Only the service reads and
// writes it; a line is "<files>\t<bytes>\t<source>\t<destination>". A file
// that is missing or malformed only leaves the next run's total unknown.
#ifndef KORVEX_BACKUP_SERVICE_WALK_COUNTS_FILE_H_
#define KORVEX_BACKUP_SERVICE_WALK_COUNTS_FILE_H_

#include <map>
#include <string>
#include <string_view>

#include "backup_service/progress_tracker.h"
#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kWalkCountsFileName = L"walkCounts.txt";

// The counts of a text, by root key (source TAB destination); lines that
// are not of the form are passed over.
std::map<std::wstring, WalkCount> ParseWalkCounts(std::wstring_view text);

class WalkCountsFile final : public SettingsTextFile {
 public:
  WalkCountsFile(FileSystem& files, std::wstring data_folder);

  bool SetDefaultPath() override;

  const std::map<std::wstring, WalkCount>& counts() const { return counts_; }
  // Replaces the file with these counts.
  bool Store(std::map<std::wstring, WalkCount> counts);

 protected:
  bool Parse() override;
  bool MayRead() override;
  bool WriteLines(File& file) override;

 private:
  std::map<std::wstring, WalkCount> counts_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_WALK_COUNTS_FILE_H_
