/*
 * Keeps the pending-cleanup list on disk across one service's runs. WorkOff first sweeps and
 * rewrites what earlier runs left. Then, for each root walked, BeginRoot clears the per-root
 * state, Note appends and flushes one line per folder, Keep remembers folders whose leftover
 * stayed, and EndRoot cuts the list back to where that root's lines began and writes only the kept
 * ones again. The append handle, the root's start offset, the kept folders and the unreadable flag
 * are shared by these calls.
 */
#include "backup_service/leftover_journal.h"

#include <iterator>
#include <utility>

#include "backup_service/leftover_sweep.h"
#include "backup_service/settings_text.h"

namespace korvex {

LeftoverJournal::LeftoverJournal(FileSystem& files, std::wstring data_folder)
    : files_(files), data_folder_(std::move(data_folder)) {}

LeftoverJournal::~LeftoverJournal() = default;

void LeftoverJournal::WorkOff(const BackupRootCheck& is_backup_root,
                              std::vector<std::wstring>* notes) {
  // Any handle and per-root state from before are dropped, so the next Note reopens the list as
  // this call leaves it.
  append_.reset();
  root_start_ = -1;
  kept_.clear();
  unreadable_ = false;
  if (data_folder_.empty()) return;
  PendingCleanupFile list(files_, data_folder_);
  if (!list.Read()) {
    const Win32Error error = list.last_error();
    // No list means no earlier run left a line, which is not worth a note.
    if (IsNotFound(error)) return;
    // Remembered so that OpenForAppend replaces this list before appending, instead of adding
    // lines behind text that cannot be parsed.
    unreadable_ = true;
    notes->push_back(L"The list of folders to clean up (" + list.path() +
                     L") cannot be read (error " + std::to_wstring(error) +
                     L"); nothing was cleaned up for it");
    return;
  }
  if (list.folders().empty()) {
    files_.DeleteFile(list.path());
    return;
  }
  // Only lines put off for an absent drive are written back; refused lines get a note and leave
  // the list, and swept ones are done.
  std::vector<PendingFolder> later;
  for (const PendingFolder& folder : list.folders()) {
    switch (SweepLeftovers(files_, folder, is_backup_root, nullptr)) {
      case SweepOutcome::kDone:
        break;
      case SweepOutcome::kLater:
        later.push_back(folder);
        break;
      case SweepOutcome::kRefused:
        notes->push_back(L"Not cleaned up: \"" + folder.folder + L"\" in \"" +
                         folder.root + L"\" is no folder of a backup");
        break;
    }
  }
  if (later.empty()) {
    files_.DeleteFile(list.path());
    return;
  }
  // Every line was put off (say two lines, both for absent drives), so the file already holds what
  // would be written.
  if (later.size() == list.folders().size()) return;  // nothing changed
  list.set_folders(std::move(later));
  list.Write(CreateDisposition::kCreateAlways, false);
}

void LeftoverJournal::BeginRoot() {
  append_.reset();
  root_start_ = -1;
  kept_.clear();
}

bool LeftoverJournal::OpenForAppend() {
  if (append_ != nullptr) return true;
  if (data_folder_.empty()) return false;
  PendingCleanupFile list(files_, data_folder_);
  if (unreadable_) {
    // Replaced by an empty list: the lines below must be readable.
    if (!list.Write(CreateDisposition::kCreateAlways, false)) return false;
    unreadable_ = false;
  }
  OpenOptions options;
  options.access = kGenericWrite;
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  options.permissions = kSettingsFilePermissions;
  std::unique_ptr<File> file;
  if (files_.OpenFile(list.path(), options, &file) != kErrorSuccess) {
    return false;
  }
  int64_t position = 0;
  if (file->Seek(0, SeekOrigin::kEnd, &position) != kErrorSuccess) {
    return false;
  }
  // A new or emptied list gets the byte order mark first, so this root's lines start right after
  // it.
  if (position == 0) {
    size_t written = 0;
    if (file->Write(kUtf16LeByteOrderMark.data(), kUtf16LeByteOrderMark.size(),
                    &written) != kErrorSuccess ||
        written != kUtf16LeByteOrderMark.size()) {
      return false;
    }
    position = static_cast<int64_t>(written);
  }
  // A reopening after a failed line keeps the root's first start.
  if (root_start_ < 0) root_start_ = position;
  append_ = std::move(file);
  return true;
}

int LeftoverJournal::Note(const PendingFolder& folder) {
  if (!OpenForAppend()) return -1;
  // One write and one flush: the line is on the device before the first
  // leftover can be.
  if (!SettingsTextFile::WriteLine(*append_, PendingCleanupLine(folder)) ||
      append_->Flush() != kErrorSuccess) {
    // The next Note reopens the list and seeks to its end; root_start_ is kept, so a later EndRoot
    // still cuts from this root's first line.
    append_.reset();
    return -1;
  }
  return 0;
}

void LeftoverJournal::Keep(const PendingFolder& folder) {
  kept_.push_back(folder);
}

void LeftoverJournal::EndRoot() {
  std::unique_ptr<File> file = std::move(append_);
  const std::vector<PendingFolder> kept = std::move(kept_);
  kept_.clear();
  const int64_t start = root_start_;
  root_start_ = -1;
  // Nothing noted, or a line failed: what is on the list stays, and the
  // next run sweeps those folders, which finds nothing where nothing was
  // left.
  if (file == nullptr || start < 0) return;
  int64_t position = 0;
  // Every line this root appended lies after start, so setting the end there drops them all before
  // the kept ones are written back.
  bool cut = file->Seek(start, SeekOrigin::kBegin, &position) == kErrorSuccess;
  for (const PendingFolder& folder : kept) {
    cut = cut && SettingsTextFile::WriteLine(*file, PendingCleanupLine(folder));
  }
  cut =
      cut && file->SetEnd() == kErrorSuccess && file->Flush() == kErrorSuccess;
  file.reset();
  // For a fresh list, start is the mark's size, 2; if nothing was kept, the cut leaves only the
  // mark, so no line of any run remains and the file goes.
  if (cut && kept.empty() &&
      start <= static_cast<int64_t>(kUtf16LeByteOrderMark.size())) {
    files_.DeleteFile(PendingCleanupFile(files_, data_folder_).path());
  }
}

}  // namespace korvex
