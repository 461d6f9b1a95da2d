/*
 * Splits a destination text into drive, backup folder and computer folder, and uses the locator to
 * turn a drive serial number into a drive letter. Each successful Init rewrites every part. The
 * getters return copies of the stored parts or joins of them.
 */
#include "backup_service/destination_path.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// The non-empty components of a text of backslash-separated names, at most
// `limit` of them.
std::vector<std::wstring_view> Components(std::wstring_view text,
                                          size_t limit) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  // Using <= lets a piece after a final backslash be examined, and empty pieces are skipped. For
  // "\Backups\", the loop skips the pieces at 0 and 9 and keeps only "Backups".
  while (start <= text.size() && parts.size() < limit) {
    size_t end = text.find(L'\\', start);
    if (end == std::wstring_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

DestinationPath::DestinationPath(DriveLocator locator,
                                 std::wstring computer_name)
    : locator_(std::move(locator)), computer_name_(std::move(computer_name)) {}

DestinationPath::~DestinationPath() = default;

bool DestinationPath::Init(std::optional<std::wstring_view> text) {
  if (!text) return false;
  std::wstring_view destination = *text;

  // Where the drive part ends: the folders follow from there. A share
  // splits there too: "\\server" is its drive text, which no drive has.
  const size_t drive_end =
      std::min(destination.find(L'\\', 2), destination.size());
  drive_.assign(destination.substr(0, drive_end));
  wchar_t letter = 0;
  // Requiring size > 1 leaves a lone letter as it is, and a second character other than ':' marks
  // a serial number. When the locator finds no letter, the serial text stays as the drive.
  if (drive_.size() > 1 && drive_[1] != L':' &&
      locator_.DriveLetterForSerial(drive_, &letter)) {
    drive_ = {letter, L':'};
  }

  std::vector<std::wstring_view> parts =
      Components(destination.substr(drive_end), 2);
  folder_ = parts.size() > 0 ? L"\\" + std::wstring(parts[0])
                             : std::wstring(kDefaultBackupFolder);
  computer_folder_ = parts.size() > 1 ? L"\\" + std::wstring(parts[1])
                                      : L"\\" + computer_name_;
  extra_.clear();
  return true;
}

std::wstring DestinationPath::RootPath() const {
  return drive_ + folder_ + computer_folder_ + extra_;
}

std::wstring DestinationPath::Drive() const { return drive_; }

std::wstring DestinationPath::BackupFolderPath() const {
  return drive_ + folder_;
}

std::wstring DestinationPath::ComputerFolder() const {
  return computer_folder_;
}

std::wstring DestinationPath::Extra() const { return extra_; }

std::wstring DestinationPath::Folder() const { return folder_; }

}  // namespace korvex
