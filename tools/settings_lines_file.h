// A settings file of the service data folder, read and written as whole
// lines by the client that edits it (korback set, schedule and keep).
//
//   SettingsLinesFile set(files, data_folder, L"KorBackConfig.txt",
//                         SettingsLinesFile::Decoding::kHandWritten);
//   if (!set.Load()) ...                 // unreadable: change nothing
//   set.Store({L"Z:\\home\\ann\tE:\\Korvex backup\\PC1\\Z\\home\\ann"});
//
// Stored files are UTF-16LE with a byte-order mark and CR LF line ends,
// written beside the old file, flushed and renamed over it, so that a
// reader (the service, at any moment) finds the old file or the new one.
#ifndef KORVEX_TOOLS_SETTINGS_LINES_FILE_H_
#define KORVEX_TOOLS_SETTINGS_LINES_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "backup_service/settings_text_file.h"

namespace korvex {

// Makes the service data folder when it is missing: the service makes it
// when it starts, and korback may run before it ever has.
void EnsureDataFolder(FileSystem& files, std::wstring_view data_folder);

class SettingsLinesFile final : public SettingsTextFile {
 public:
  enum class Decoding {
    kSettings,     // UTF-16 with a mark, else ANSI, as the service reads
    kHandWritten,  // the same, but valid UTF-8 reads as UTF-8
  };

  // `files` must outlive the object. Nothing is read yet.
  SettingsLinesFile(FileSystem& files, std::wstring data_folder,
                    std::wstring_view name, Decoding decoding);

  // Reads the whole file. A file that does not exist is read as empty;
  // false, with last_error(), for one that exists but cannot be read.
  bool Load();
  // The text as read (zero characters included).
  const std::wstring& content() const { return text(); }
  // The lines of content(): split at LF, CRs dropped, empty lines left out.
  std::vector<std::wstring> Lines() const;

  // Replaces the file with `lines`, making the data folder first when it
  // is missing. False, with last_error(), when it could not be written;
  // the old file is then as it was.
  bool Store(std::vector<std::wstring> lines);

 protected:
  std::wstring Decode(std::string_view bytes) override;
  bool WriteLines(File& file) override;

 private:
  FileSystem& files_;
  std::wstring data_folder_;
  Decoding decoding_;
  std::vector<std::wstring> to_write_;
};

}  // namespace korvex

#endif  // KORVEX_TOOLS_SETTINGS_LINES_FILE_H_
