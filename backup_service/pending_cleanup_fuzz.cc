// Any bytes as "pendingCleanup.txt", decoded and parsed; every folder read
// must write back as a line that reads as the same folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "backup_service/pending_cleanup_file.h"
#include "backup_service/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring text =
      std::wstring(korvex::TextBeforeZero(korvex::DecodeSettingsText(bytes)));
  std::vector<korvex::PendingFolder> folders;
  if (!korvex::ParsePendingCleanup(text, &folders)) {
    if (!folders.empty()) std::abort();
    return 0;
  }
  for (const korvex::PendingFolder& folder : folders) {
    if (folder.root.empty() || folder.root.size() + folder.folder.size() >=
                                   korvex::kMaxPendingLineLength) {
      std::abort();
    }
    std::vector<korvex::PendingFolder> again;
    if (!korvex::ParsePendingCleanup(
            korvex::PendingCleanupLine(folder) + L"\r\n", &again) ||
        again.size() != 1 || !(again[0] == folder)) {
      std::abort();
    }
  }
  return 0;
}
