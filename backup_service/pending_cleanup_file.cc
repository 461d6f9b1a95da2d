/*
 * Reads and writes the pending-cleanup list. ParsePendingCleanup splits text into root and folder
 * pairs, and PendingCleanupLine joins one pair back into a line. PendingCleanupFile plugs both
 * into SettingsTextFile's parse and write hooks, keeping the list in folders_.
 */
#include "backup_service/pending_cleanup_file.h"

#include <utility>

#include "backup_service/settings_text.h"

namespace korvex {

bool ParsePendingCleanup(std::wstring_view text,
                         std::vector<PendingFolder>* folders) {
  // Clearing first and filling a local vector means every false return leaves *folders empty,
  // while success replaces it whole.
  folders->clear();
  std::vector<PendingFolder> parsed;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(L'\n', at);
    // For "R\tC\nR\tC\Da" the text after the last line end is dropped, giving one folder.
    if (end == std::wstring_view::npos) break;  // an append cut short
    std::wstring_view line = text.substr(at, end - at);
    at = end + 1;
    // A CR is stripped before the empty check, so a bare "\r\n" counts as an empty line.
    if (line.ends_with(L'\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() > kMaxPendingLineLength) return false;
    const size_t tab = line.find(L'\t');
    // tab == 0 means an empty root. The folder part may be empty, as in "R\t" for the root itself.
    if (tab == 0 || tab == std::wstring_view::npos ||
        line.find(L'\t', tab + 1) != std::wstring_view::npos) {
      return false;
    }
    parsed.push_back(PendingFolder{std::wstring(line.substr(0, tab)),
                                   std::wstring(line.substr(tab + 1))});
  }
  *folders = std::move(parsed);
  return true;
}

std::wstring PendingCleanupLine(const PendingFolder& folder) {
  return folder.root + L"\t" + folder.folder;
}

PendingCleanupFile::PendingCleanupFile(FileSystem& files,
                                       std::wstring data_folder)
    : SettingsTextFile(files, std::move(data_folder)) {
  ResolvePath(kPendingCleanupFileName);
}

bool PendingCleanupFile::SetDefaultPath() {
  ResolvePath(kPendingCleanupFileName);
  return true;
}

bool PendingCleanupFile::Parse() {
  // A zero character ends the text as it ends every settings file's.
  return ParsePendingCleanup(TextBeforeZero(text()), &folders_);
}

bool PendingCleanupFile::WriteLines(File& file) {
  for (const PendingFolder& folder : folders_) {
    if (!WriteLine(file, PendingCleanupLine(folder))) return false;
  }
  return true;
}

// Files larger than kMaxPendingFileSize are not read.
bool PendingCleanupFile::MayRead() { return size() <= kMaxPendingFileSize; }

}  // namespace korvex
