// SettingsTextFile: the base of the small text files through which the
// manager application and the service exchange settings, in the service
// data folder (C:\ProgramData\Korvex\ZUV\).
//
// The folder is writable by the group of users allowed to configure
// backups, and the service runs as root, so every open here refuses a
// symbolic link in the file's place and anything but a regular file, and
// gives a written file its mode through the open handle. Files are read
// whole (UTF-16 with a byte-order mark or ANSI text), handed to the
// subclass's parser, and written as UTF-16LE with a byte-order mark.
#ifndef KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_FILE_H_
#define KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

// The mode of a file the service writes in its data folder: root and the
// configuring group may write it, everyone may read it.
inline constexpr uint32_t kSettingsFilePermissions = 0664;

// Larger files are refused rather than read into memory: no settings file
// comes near this, and a huge one must not exhaust the service.
inline constexpr uint64_t kMaxSettingsFileSize = 16 * 1024 * 1024;

class SettingsTextFile {
 public:
  // `data_folder` is the service data folder in Windows form, with or
  // without a final backslash; empty when the common application-data
  // folder is unknown. `files` must outlive the object.
  SettingsTextFile(FileSystem& files, std::wstring data_folder);
  virtual ~SettingsTextFile();

  SettingsTextFile(const SettingsTextFile&) = delete;
  SettingsTextFile& operator=(const SettingsTextFile&) = delete;

  // Points the object at its own file. The base has no file name: false.
  virtual bool SetDefaultPath();
  // path = data folder + name; the name alone when the folder is unknown.
  virtual void ResolvePath(std::wstring_view name);

  // Reads and parses the whole file. True only when every byte of the file
  // was read and the parser accepted the text; last_error() tells why not.
  bool Read();

  // Opens the file with `disposition` and writes the subclass's lines,
  // after a byte-order mark when the file position is 0. kCreateAlways
  // writes a new file beside the old one and moves it into place, so a
  // reader sees the old or the new content and never a cut one.
  bool Write(CreateDisposition disposition, bool append);

  // Line operations on the cursor (see settings_text.h).
  bool NextLine();
  bool ReadLine(std::wstring* line) const;

  // Writes the text as UTF-16LE and then CR LF; true only when all of it
  // was written.
  static bool WriteLine(File& file, std::wstring_view text);

  const std::wstring& path() const { return path_; }
  // The file size in bytes found by the last read.
  uint32_t size() const { return size_; }
  // Why the last Read or Write failed: the file layer's error, or
  // kErrorInvalidData when the subclass refused the size or the text,
  // kErrorFileTooLarge for an oversized file, kErrorHandleEof when the file
  // shrank while it was read.
  Win32Error last_error() const { return last_error_; }

 protected:
  // Parses text(); the base accepts anything.
  virtual bool Parse();
  // Writes the content; the base writes nothing and succeeds.
  virtual bool WriteLines(File& file);
  // Whether a file of size() bytes is worth reading; the base says yes.
  virtual bool MayRead();
  // The file's bytes as text; the base reads UTF-16 with a mark, else ANSI
  // (DecodeSettingsText).
  virtual std::wstring Decode(std::string_view bytes);

  // The whole file as read, zero characters included.
  const std::wstring& text() const { return text_; }
  std::wstring& mutable_text() { return text_; }
  size_t cursor() const { return cursor_; }
  void set_cursor(size_t cursor) { cursor_ = cursor; }

 private:
  bool ReadContent(File& file, std::string* bytes);
  bool WriteContent(File& file);
  bool ReplaceFile();
  bool Fail(Win32Error error);

  FileSystem& files_;
  std::wstring data_folder_;
  std::wstring path_;
  std::wstring text_;
  size_t cursor_ = 0;
  uint32_t size_ = 0;
  Win32Error last_error_ = kErrorSuccess;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_FILE_H_
