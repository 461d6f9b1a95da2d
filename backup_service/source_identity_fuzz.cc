// Any bytes as "sourceIds.txt": parsed, written back and parsed again,
// which must give the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup_service/settings_text.h"
#include "backup_service/source_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const korvex::SourceIdentities records =
      korvex::ParseSourceIdentities(korvex::DecodeSettingsText(bytes));
  const std::wstring text = korvex::FormatSourceIdentities(records);
  if (korvex::ParseSourceIdentities(text) != records) std::abort();
  return 0;
}
