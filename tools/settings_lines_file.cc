/*
 * Reads and rewrites one settings file of the service data folder as lines. Load reads through the
 * base class with the decoder chosen at construction, and Lines splits the decoded text. Store
 * makes sure the folder exists and keeps the new lines for the WriteLines override, which writes
 * them during the base's Write.
 */
#include "tools/settings_lines_file.h"

#include <utility>

#include "backup_service/settings_text.h"
#include "fileops/folder_tree.h"
#include "fileops/path_lookup.h"

namespace korvex {

void EnsureDataFolder(FileSystem& files, std::wstring_view data_folder) {
  std::wstring_view folder = data_folder;
  while (folder.size() > 3 && folder.back() == L'\\') folder.remove_suffix(1);
  if (!folder.empty() && !IsDirectoryLong(files, folder)) {
    CreateFolderLong(files, folder);
  }
}

SettingsLinesFile::SettingsLinesFile(FileSystem& files,
                                     std::wstring data_folder,
                                     std::wstring_view name, Decoding decoding)
    : SettingsTextFile(files, data_folder),
      files_(files),
      data_folder_(std::move(data_folder)),
      decoding_(decoding) {
  ResolvePath(name);
}

bool SettingsLinesFile::Load() {
  if (Read()) return true;
  const Win32Error error = last_error();
  // A missing file is not an error: the caller gets true and empty content.
  return IsNotFound(error);
}

std::vector<std::wstring> SettingsLinesFile::Lines() const {
  std::vector<std::wstring> lines;
  const std::wstring& text = content();
  size_t start = 0;
  // Example: "a\r\n\r\nb" gives "a" and "b"; a line of spaces is kept, because only lines with no
  // characters at all are dropped.
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line;
    for (size_t i = start; i < end; ++i) {
      if (text[i] != L'\r') line.push_back(text[i]);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool SettingsLinesFile::Store(std::vector<std::wstring> lines) {
  EnsureDataFolder(files_, data_folder_);
  to_write_ = std::move(lines);
  return Write(CreateDisposition::kCreateAlways, false);
}

std::wstring SettingsLinesFile::Decode(std::string_view bytes) {
  return decoding_ == Decoding::kHandWritten ? DecodeHandWrittenText(bytes)
                                             : DecodeSettingsText(bytes);
}

bool SettingsLinesFile::WriteLines(File& file) {
  for (const std::wstring& line : to_write_) {
    // Stops at the first line that fails and returns false to Write.
    if (!WriteLine(file, line)) return false;
  }
  return true;
}

}  // namespace korvex
