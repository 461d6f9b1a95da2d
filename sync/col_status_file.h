// ".colstatus" in a computer's identity folder on the sync drive: one
// status character, UTF-16LE without a byte-order mark or terminator, that
// the manager application sets to tell the next run what to do ("0" to
// "3"). The run reads it, rewrites it, and touches it while it copies onto
// the drive.
//
// The identity folder lies on a drive that others can write and the
// program may run as root: no link is followed on the way to the file or
// in its place, and folders are made one level at a time from the drive's
// own folder.
#ifndef KORVEX_SYNC_COL_STATUS_FILE_H_
#define KORVEX_SYNC_COL_STATUS_FILE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace korvex {

inline constexpr std::wstring_view kColStatusFileName = L".colstatus";

// The status of a file that cannot be read.
inline constexpr std::wstring_view kUnreadableStatus = L"1";

// At most this many bytes of the file are read.
inline constexpr size_t kColStatusReadBytes = 32;

class ColStatusFile {
 public:
  // `identity_folder` is "X:\..." on the drive; empty when the computer has
  // no usable identity, and then every operation fails without touching a
  // file. `files` must outlive the object.
  ColStatusFile(FileSystem& files, std::wstring identity_folder);

  // The file's text up to its first 0 unit (at most 16 units), creating an
  // empty file when there is none; "1" when it cannot be opened or read.
  std::wstring Read();
  // The file's text as Read gives it, for those who only look: nothing is
  // created, and nullopt when the file is missing or cannot be read.
  std::optional<std::wstring> Peek();
  // Makes the missing levels of the identity folder, then replaces the file
  // whole with `status` (see replace_file.h).
  bool Write(std::wstring_view status);
  // Opens the file for reading and writing (creating it when missing),
  // reads its first 2 bytes and cuts it there. The returned handle is held
  // while a copy onto the drive runs; null when the file cannot be opened.
  std::unique_ptr<File> Touch();

  const std::wstring& path() const { return path_; }

 private:
  // The text of the open file's first bytes; nullopt when they cannot be
  // read.
  std::optional<std::wstring> ReadOpen(File& file);
  // Whether the identity folder exists and is reached without a link.
  bool FolderReachable();
  // Makes the identity folder's missing levels, none through a link.
  bool MakeFolder();

  FileSystem& files_;
  std::wstring identity_folder_;
  std::wstring path_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_COL_STATUS_FILE_H_
