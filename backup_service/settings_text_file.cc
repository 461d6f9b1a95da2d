/*
 * Reads a settings file whole through the FileSystem layer, decodes it and hands the text to a
 * subclass's Parse, and writes the subclass's lines as UTF-16LE. Read checks the attributes and
 * size before reading, and a short read fails. Most failures pass through Fail, which records
 * last_error_ and returns false. Write with kCreateAlways goes through ReplaceFile, which writes a
 * prefixed sibling file and moves it over the target. Other dispositions write in place, adding
 * the mark only at position 0. The cursor helpers work on text_ up to its first zero character.
 */
#include "backup_service/settings_text_file.h"

#include <memory>
#include <utility>

#include "backup_service/settings_text.h"

namespace korvex {

namespace {

// Where a replacement file is written before it is moved into place.
constexpr std::wstring_view kNewFilePrefix = L".korvex-new-";

std::wstring NewFilePath(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  size_t name = slash == std::wstring::npos ? 0 : slash + 1;
  return path.substr(0, name) + std::wstring(kNewFilePrefix) +
         path.substr(name);
}

// safe is set on every open here, and a mode only when writing, so reads carry no permissions.
OpenOptions SafeOptions(uint32_t access, CreateDisposition disposition) {
  OpenOptions options;
  options.access = access;
  options.disposition = disposition;
  options.safe = true;
  if (access & kGenericWrite) options.permissions = kSettingsFilePermissions;
  return options;
}

// A short write counts as failure even when the call itself reports success.
bool WriteAll(File& file, std::string_view bytes) {
  size_t written = 0;
  return file.Write(bytes.data(), bytes.size(), &written) == kErrorSuccess &&
         written == bytes.size();
}

}  // namespace

SettingsTextFile::SettingsTextFile(FileSystem& files, std::wstring data_folder)
    : files_(files), data_folder_(std::move(data_folder)) {}

SettingsTextFile::~SettingsTextFile() = default;

bool SettingsTextFile::SetDefaultPath() { return false; }

void SettingsTextFile::ResolvePath(std::wstring_view name) {
  path_ = data_folder_;
  if (!path_.empty() && path_.back() != L'\\') path_.push_back(L'\\');
  path_ += name;
}

bool SettingsTextFile::Parse() { return true; }

bool SettingsTextFile::WriteLines(File&) { return true; }

bool SettingsTextFile::MayRead() { return true; }

std::wstring SettingsTextFile::Decode(std::string_view bytes) {
  return DecodeSettingsText(bytes);
}

bool SettingsTextFile::Fail(Win32Error error) {
  last_error_ = error;
  return false;
}

bool SettingsTextFile::Read() {
  // Reset so that a success leaves no error behind from an earlier call.
  last_error_ = kErrorSuccess;
  std::unique_ptr<File> file;
  Win32Error error = files_.OpenFile(
      path_, SafeOptions(kGenericRead, CreateDisposition::kOpenExisting),
      &file);
  if (error != kErrorSuccess) return Fail(error);

  // A file the manager application has moved to offline storage is left
  // alone rather than recalled.
  FindData info;
  error = files_.GetFileInfo(path_, &info);
  if (error != kErrorSuccess) return Fail(error);
  if (info.attributes & (kFileAttributeDirectory | kFileAttributeOffline)) {
    return Fail(kErrorAccessDenied);
  }

  uint64_t size = 0;
  error = file->Size(&size);
  if (error != kErrorSuccess) return Fail(error);
  // Checked before the narrowing cast below; the 16 MiB limit fits in 32 bits.
  if (size > kMaxSettingsFileSize) return Fail(kErrorFileTooLarge);
  size_ = static_cast<uint32_t>(size);
  if (!MayRead()) return Fail(kErrorInvalidData);

  // Cleared before reading, so a failed read leaves no stale text or cursor from an earlier file.
  text_.clear();
  cursor_ = 0;
  std::string bytes;
  if (!ReadContent(*file, &bytes)) return false;
  text_ = Decode(bytes);
  if (!Parse()) return Fail(kErrorInvalidData);
  return true;
}

bool SettingsTextFile::ReadContent(File& file, std::string* bytes) {
  // Sized from the earlier Size call; the loop reads until it has that many bytes or a read
  // returns zero.
  bytes->resize(size_);
  size_t total = 0;
  while (total < bytes->size()) {
    size_t read = 0;
    Win32Error error =
        file.Read(bytes->data() + total, bytes->size() - total, &read);
    if (error != kErrorSuccess) return Fail(error);
    // A zero-byte read is taken as the end; the check below turns a short total into a failure.
    if (read == 0) break;
    total += read;
  }
  // The manager application rewrote the file while it was read: none of
  // it is trusted.
  if (total != bytes->size()) return Fail(kErrorHandleEof);
  return true;
}

bool SettingsTextFile::Write(CreateDisposition disposition, bool append) {
  last_error_ = kErrorSuccess;
  // Replacing goes through a new file rather than opening the target with kCreateAlways.
  if (disposition == CreateDisposition::kCreateAlways) return ReplaceFile();

  std::unique_ptr<File> file;
  Win32Error error =
      files_.OpenFile(path_, SafeOptions(kGenericWrite, disposition), &file);
  if (error != kErrorSuccess) return Fail(error);
  int64_t position = 0;
  error =
      file->Seek(0, append ? SeekOrigin::kEnd : SeekOrigin::kBegin, &position);
  if (error != kErrorSuccess) return Fail(error);
  // In append mode the position is the end, so a file with content gets no second mark, while an
  // empty one still gets it.
  if (position == 0 && !WriteAll(*file, kUtf16LeByteOrderMark)) {
    return Fail(kErrorWriteFault);
  }
  return WriteContent(*file);
}

bool SettingsTextFile::ReplaceFile() {
  // The move below would replace a planted link rather than follow it;
  // refusing it says clearly that something is wrong in the folder.
  FindData info;
  // A failed lookup does not stop the replacement; only an existing reparse point or directory
  // does.
  if (files_.GetFileInfo(path_, &info) == kErrorSuccess &&
      (info.attributes &
       (kFileAttributeReparsePoint | kFileAttributeDirectory))) {
    return Fail(kErrorAccessDenied);
  }
  std::wstring new_path = NewFilePath(path_);
  std::unique_ptr<File> file;
  Win32Error error = files_.OpenFile(
      new_path, SafeOptions(kGenericWrite, CreateDisposition::kCreateAlways),
      &file);
  if (error != kErrorSuccess) return Fail(error);
  bool written = WriteAll(*file, kUtf16LeByteOrderMark) &&
                 WriteContent(*file) && file->Flush() == kErrorSuccess;
  // The handle is closed before the move or delete that follows.
  file.reset();
  if (written) {
    error = files_.MoveFile(new_path, path_, kMoveReplaceExisting);
    if (error == kErrorSuccess) return true;
    last_error_ = error;
  } else if (last_error_ == kErrorSuccess) {
    last_error_ = kErrorWriteFault;
  }
  // Reached after a failed write or a failed move, so the new file is not left behind; the result
  // is ignored.
  files_.DeleteFile(new_path);
  return false;
}

bool SettingsTextFile::WriteContent(File& file) {
  if (WriteLines(file)) return true;
  return Fail(kErrorWriteFault);
}

bool SettingsTextFile::NextLine() {
  std::wstring_view text = TextBeforeZero(text_);
  // Clamps a cursor beyond the visible text (from set_cursor, or from text that ends at an early
  // zero) before the search.
  if (cursor_ > text.size()) cursor_ = text.size();
  return korvex::NextLine(text, &cursor_);
}

bool SettingsTextFile::ReadLine(std::wstring* line) const {
  return korvex::ReadLine(TextBeforeZero(text_), cursor_, line);
}

bool SettingsTextFile::WriteLine(File& file, std::wstring_view text) {
  return WriteAll(file, EncodeSettingsLine(text));
}

}  // namespace korvex
