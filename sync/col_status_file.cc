/*
 * Reads, peeks at, writes and touches the status file. Every reader first checks that the identity
 * folder opens without links, then opens the file with the safe option. Write builds missing
 * levels one at a time from the drive root and then replaces the content. ReadOpen reads at most
 * kColStatusReadBytes and decodes them as UTF-16LE.
 */
#include "sync/col_status_file.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "fileops/path_text.h"
#include "fileops/replace_file.h"
#include "platform/text.h"

namespace korvex {

namespace {

// The folder names below the drive root of "X:\a\b\c"; false for a path
// that is not in that form or has an empty level.
bool SplitDriveFolder(std::wstring_view folder, std::wstring* root,
                      std::vector<std::wstring>* levels) {
  if (folder.size() < 4 || !IsDriveForm(folder) || folder[2] != L'\\') {
    return false;
  }
  *root = std::wstring(folder.substr(0, 3));
  levels->clear();
  size_t start = 3;
  while (start <= folder.size()) {
    size_t end = folder.find(L'\\', start);
    if (end == std::wstring_view::npos) end = folder.size();
    if (end == start) return false;
    levels->emplace_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

ColStatusFile::ColStatusFile(FileSystem& files, std::wstring identity_folder)
    : files_(files), identity_folder_(std::move(identity_folder)) {
  // With no identity folder, path_ stays empty and each method stops before it is used.
  if (!identity_folder_.empty()) {
    path_ = JoinPath(identity_folder_, kColStatusFileName);
  }
}

bool ColStatusFile::FolderReachable() {
  if (identity_folder_.empty()) return false;
  std::unique_ptr<Folder> folder;
  Win32Error error = files_.OpenFolderWithoutLinks(identity_folder_, &folder);
  // A file system without folder handles leaves the check to the open,
  // which refuses a link in the file's own place.
  return error == kErrorSuccess || error == kErrorInvalidFunction;
}

bool ColStatusFile::MakeFolder() {
  std::wstring root;
  std::vector<std::wstring> levels;
  if (!SplitDriveFolder(identity_folder_, &root, &levels)) return false;
  std::unique_ptr<Folder> folder;
  if (files_.OpenFolderWithoutLinks(root, &folder) != kErrorSuccess) {
    return false;
  }
  for (const std::wstring& name : levels) {
    std::unique_ptr<Folder> next;
    // Each level is opened through the handle of the level above, never by a whole path.
    Win32Error error = folder->OpenFolder(name, &next);
    if (IsNotFound(error)) {
      // A new level takes the mode and owner of the one it is made in, so
      // that whoever could write there can write below it.
      error = folder->CreateFolder(name, FolderCreation{.like = folder.get()},
                                   &next);
      // Another process may make the level between the two calls; it is then opened.
      if (error == kErrorAlreadyExists) error = folder->OpenFolder(name, &next);
    }
    if (error != kErrorSuccess) return false;
    folder = std::move(next);
  }
  return true;
}

std::wstring ColStatusFile::Read() {
  if (!FolderReachable()) return std::wstring(kUnreadableStatus);
  OpenOptions options;
  options.access = kGenericRead;
  // Read creates a missing file, while Peek opens only an existing one and leaves a missing file
  // missing.
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  std::unique_ptr<File> file;
  if (files_.OpenFile(path_, options, &file) != kErrorSuccess) {
    return std::wstring(kUnreadableStatus);
  }
  return ReadOpen(*file).value_or(std::wstring(kUnreadableStatus));
}

std::optional<std::wstring> ColStatusFile::Peek() {
  if (!FolderReachable()) return std::nullopt;
  OpenOptions options;
  options.access = kGenericRead;
  options.disposition = CreateDisposition::kOpenExisting;
  options.safe = true;
  std::unique_ptr<File> file;
  if (files_.OpenFile(path_, options, &file) != kErrorSuccess) {
    return std::nullopt;
  }
  return ReadOpen(*file);
}

std::optional<std::wstring> ColStatusFile::ReadOpen(File& file) {
  // 32 bytes hold at most 16 UTF-16 units; a longer file is cut there.
  std::string bytes(kColStatusReadBytes, '\0');
  size_t total = 0;
  while (total < bytes.size()) {
    size_t read = 0;
    if (file.Read(bytes.data() + total, bytes.size() - total, &read) !=
        kErrorSuccess) {
      return std::nullopt;
    }
    // Short reads are added up; a read of 0 bytes is the end of the file.
    if (read == 0) break;
    total += read;
  }
  bytes.resize(total);
  return DecodeUtf16LeText(bytes);
}

bool ColStatusFile::Write(std::wstring_view status) {
  // Unlike the readers, Write needs MakeFolder, which also fails on a folder not in the form
  // X:\a\b.
  if (identity_folder_.empty() || !MakeFolder()) return false;
  return ReplaceFileContent(files_, path_, EncodeUtf16Le(status)) ==
         kErrorSuccess;
}

std::unique_ptr<File> ColStatusFile::Touch() {
  if (!FolderReachable()) return nullptr;
  OpenOptions options;
  options.access = kGenericRead | kGenericWrite;
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  std::unique_ptr<File> file;
  if (files_.OpenFile(path_, options, &file) != kErrorSuccess) return nullptr;
  char first[2];
  size_t read = 0;
  if (file->Read(first, sizeof first, &read) != kErrorSuccess ||
      file->SetEnd() != kErrorSuccess) {
    return nullptr;
  }
  return file;
}

}  // namespace korvex
