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
  append_.reset();
  noted_.clear();
  unreadable_ = false;
  if (data_folder_.empty()) return;
  PendingCleanupFile list(files_, data_folder_);
  if (!list.Read()) {
    const Win32Error error = list.last_error();
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return;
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
  if (later.size() == list.folders().size()) return;  // nothing changed
  list.set_folders(std::move(later));
  list.Write(CreateDisposition::kCreateAlways, false);
}

void LeftoverJournal::BeginRoot() {
  append_.reset();
  noted_.clear();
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
  if (position == 0) {
    size_t written = 0;
    if (file->Write(kUtf16LeByteOrderMark.data(), kUtf16LeByteOrderMark.size(),
                    &written) != kErrorSuccess ||
        written != kUtf16LeByteOrderMark.size()) {
      return false;
    }
  }
  append_ = std::move(file);
  return true;
}

int LeftoverJournal::Note(PendingFolder folder) {
  if (!OpenForAppend()) return -1;
  // One write and one flush: the line is on the device before the first
  // leftover can be.
  if (!SettingsTextFile::WriteLine(*append_, PendingCleanupLine(folder)) ||
      append_->Flush() != kErrorSuccess) {
    append_.reset();
    return -1;
  }
  noted_.push_back(Noted{std::move(folder), false});
  return static_cast<int>(noted_.size()) - 1;
}

void LeftoverJournal::Keep(int note) {
  if (note >= 0 && static_cast<size_t>(note) < noted_.size()) {
    noted_[static_cast<size_t>(note)].keep = true;
  }
}

void LeftoverJournal::EndRoot() {
  append_.reset();
  if (noted_.empty()) return;
  std::vector<Noted> noted = std::move(noted_);
  noted_.clear();
  PendingCleanupFile list(files_, data_folder_);
  std::vector<PendingFolder> folders;
  if (list.Read()) {
    folders = list.folders();
    // This root's lines were appended after all others: each goes from the
    // end, so that an older line for the same folder stays.
    for (auto note = noted.rbegin(); note != noted.rend(); ++note) {
      if (note->keep) continue;
      for (auto line = folders.rbegin(); line != folders.rend(); ++line) {
        if (*line == note->folder) {
          folders.erase(std::next(line).base());
          break;
        }
      }
    }
  } else {
    // Someone spoilt the list meanwhile: what this root still needs stays.
    for (const Noted& note : noted) {
      if (note.keep) folders.push_back(note.folder);
    }
  }
  if (folders.empty()) {
    files_.DeleteFile(list.path());
    return;
  }
  list.set_folders(std::move(folders));
  list.Write(CreateDisposition::kCreateAlways, false);
}

}  // namespace korvex
