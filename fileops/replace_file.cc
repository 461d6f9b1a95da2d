/*
 * Replaces a file's content by writing a sibling temporary, flushing it, copying kept attributes
 * onto it and moving it over the target; any failure after a successful open deletes the temporary
 * and returns the error.
 */
#include "fileops/replace_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvex {

namespace {

// What a rewritten file keeps of its old attributes. Read-only never gets
// here, and the rest describe the inode, not the content.
constexpr uint32_t kKeptAttributes =
    kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive |
    kFileAttributeNotContentIndexed;

// Loops because a write may take only part of the bytes; empty content writes nothing and
// succeeds.
Win32Error WriteAll(File& file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    Win32Error error =
        file.Write(bytes.data() + done, bytes.size() - done, &written);
    if (error != kErrorSuccess) return error;
    // A write that reports success with nothing taken would loop forever; it is turned into
    // kErrorWriteFault.
    if (written == 0) return kErrorWriteFault;
    done += written;
  }
  return kErrorSuccess;
}

}  // namespace

std::wstring ReplacementPath(std::wstring_view path) {
  size_t slash = path.find_last_of(L"\\/");
  // Both separators are accepted; with none, the whole text is the name, so "state" gives
  // ".korvex-new-state".
  size_t name = slash == std::wstring_view::npos ? 0 : slash + 1;
  std::wstring result(path.substr(0, name));
  result += kReplacementPrefix;
  result += path.substr(name);
  return result;
}

Win32Error ReplaceFileContent(FileSystem& files, const std::wstring& path,
                              std::string_view bytes) {
  FindData old_file;
  Win32Error error = files.GetFileInfo(path, &old_file);
  const bool exists = error == kErrorSuccess;
  // Only a missing file goes on, to be created; a missing folder (kErrorPathNotFound) or any other
  // lookup error is returned before anything is written.
  if (!exists && error != kErrorFileNotFound) return error;  // 3: no folder
  if (exists && (old_file.attributes &
                 (kFileAttributeDirectory | kFileAttributeReparsePoint |
                  kFileAttributeReadOnly))) {
    // Refused before the temporary is opened, so nothing is written for a folder, link or
    // read-only file.
    return kErrorAccessDenied;
  }

  const std::wstring temporary = ReplacementPath(path);
  OpenOptions options;
  options.access = kGenericWrite;
  options.disposition = CreateDisposition::kCreateAlways;
  options.safe = true;
  // The old file is named in the options only when there is one; a new file has none.
  if (exists) options.like = path;
  std::unique_ptr<File> file;
  error = files.OpenFile(temporary, options, &file);
  if (error != kErrorSuccess) return error;
  error = WriteAll(*file, bytes);
  if (error == kErrorSuccess) error = file->Flush();
  // The file is closed before its attributes are set and before the move.
  file.reset();
  if (error == kErrorSuccess && exists) {
    // Best effort: a volume without attribute storage has none to keep.
    (void)files.SetAttributes(temporary, old_file.attributes & kKeptAttributes);
  }
  if (error == kErrorSuccess) {
    // The move runs only after a full write and flush; kMoveReplaceExisting lets it land on the
    // existing file.
    error = files.MoveFile(temporary, path,
                           kMoveReplaceExisting | kMoveWriteThrough);
  }
  // Covers a failed write, flush or move; a failed delete is ignored so the first error is
  // returned.
  if (error != kErrorSuccess) (void)files.DeleteFile(temporary);
  return error;
}

}  // namespace korvex
