// Any bytes as "nextBackup.txt", decoded and parsed; the value read must
// survive a write and a new read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup_service/next_backup_file.h"
#include "backup_service/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int64_t next_time =
      korvex::ParseNextBackupTime(korvex::DecodeSettingsText(bytes));
  std::string written =
      std::string(korvex::kUtf16LeByteOrderMark) +
      korvex::EncodeSettingsLine(korvex::NextBackupLine(next_time));
  if (korvex::ParseNextBackupTime(korvex::DecodeSettingsText(written)) !=
      next_time) {
    std::abort();
  }
  return 0;
}
