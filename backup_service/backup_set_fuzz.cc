// Any bytes as "KorBackConfig.txt": decoded, normalised and read entry by
// entry as a backup run reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup_service/backup_set.h"
#include "backup_service/settings_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A drive "attached" for every serial number that starts with 'S'.
std::wstring Resolve(const std::wstring& destination) {
  // The drive text ends at the first backslash from the third character on, so a share keeps its
  // leading "\\" and resolves to its server part, never to a drive letter.
  std::wstring drive = destination.substr(0, destination.find(L'\\', 2));
  return !drive.empty() && drive[0] == L'S' ? L"F:" : drive;
}

// Holds the text to NormaliseBackupSet's promises: it ends in an LF, has no empty line after the
// first, no blank or TAB beside a line end, no blank beside a TAB, no TAB run, and no CR or zero.
void CheckNormalised(std::wstring_view text) {
  Check(!text.empty() && text.back() == L'\n');
  for (std::wstring_view bad :
       {L"\n\n", L"\t\t", L" \t", L"\t ", L" \n", L"\t\n", L"\n ", L"\n\t"}) {
    Check(text.find(bad) == std::wstring_view::npos);
  }
  Check(text.find(L'\r') == std::wstring_view::npos);
  Check(text.find(L'\0') == std::wstring_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::wstring text =
      korvex::NormaliseBackupSet(korvex::DecodeHandWrittenText(bytes));
  CheckNormalised(text);

  size_t cursor = 0;
  do {
    size_t before = cursor;
    korvex::BackupSetEntry entry;
    korvex::BackupRoot root;
    korvex::BackupSetCode code =
        korvex::ReadBackupSetEntry(text, &cursor, Resolve, &entry, &root);
    // The cursor never moves back and never passes the end of the text.
    Check(cursor >= before && cursor <= text.size());
    if (code == korvex::BackupSetCode::kSuccess) {
      // On success the source has lost its trailing backslashes, and each skip path starts with
      // the source because ReadSkipLines takes only such lines.
      Check(!root.source.empty() && root.source.back() != L'\\');
      for (const std::wstring& skip : root.skip_list) {
        Check(skip.starts_with(root.source));
      }
    }
  } while (korvex::NextLine(text, &cursor));
  return 0;
}
