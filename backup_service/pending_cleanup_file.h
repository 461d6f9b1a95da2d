// "pendingCleanup.txt": the backup folders that may still hold what an
// interrupted run left behind there, a copy's temporary file or a version
// that a full rotation had moved aside.
//
// The service writes a line before the first such file can appear in a
// folder and removes it once the folder's root was walked to its end; the
// next run, clean or trim works off whatever a killed run left. One line
// per folder: the backup root ("E:\Korvex backup\PC1"), a TAB, and the
// folder's path below it ("C\Users\ann", "History\Level5\C\Users\ann"; empty
// for the root itself). The file sits in the service data folder, which
// the group korvex may write: its lines are outside input, and nothing in
// them is trusted beyond their shape (see leftover_sweep.h for what a line
// may lead to).
#ifndef KORVEX_BACKUP_SERVICE_PENDING_CLEANUP_FILE_H_
#define KORVEX_BACKUP_SERVICE_PENDING_CLEANUP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kPendingCleanupFileName =
    L"pendingCleanup.txt";

// A line longer than this (a long-form path is at most 32,767 units, and so
// are root and folder together) is no line the service wrote.
inline constexpr size_t kMaxPendingLineLength = 32767;
// The service never lists more than a few thousand folders; a larger file
// is refused rather than read.
inline constexpr uint64_t kMaxPendingFileSize = 4 * 1024 * 1024;

// One folder that may hold leftovers: `folder` below the backup root `root`.
struct PendingFolder {
  std::wstring root;
  std::wstring folder;
  bool operator==(const PendingFolder&) const = default;
};

// The folders of the list's text, in file order. An unfinished last line
// (no line end: an append cut short) is left out. False, with nothing in
// *folders, when the text is no such list: a line without exactly one TAB,
// with an empty root, or longer than kMaxPendingLineLength. Empty lines
// are passed over.
bool ParsePendingCleanup(std::wstring_view text,
                         std::vector<PendingFolder>* folders);

// The line of one folder, without its line end.
std::wstring PendingCleanupLine(const PendingFolder& folder);

class PendingCleanupFile final : public SettingsTextFile {
 public:
  // Points at the file without reading it.
  PendingCleanupFile(FileSystem& files, std::wstring data_folder);

  bool SetDefaultPath() override;

  // The folders of the last successful read, or the ones to write.
  const std::vector<PendingFolder>& folders() const { return folders_; }
  void set_folders(std::vector<PendingFolder> folders) {
    folders_ = std::move(folders);
  }

 protected:
  bool Parse() override;
  bool WriteLines(File& file) override;
  bool MayRead() override;

 private:
  std::vector<PendingFolder> folders_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_PENDING_CLEANUP_FILE_H_
