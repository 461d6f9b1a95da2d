// Any bytes as "walkCounts.txt", decoded and parsed; every count read must
// write back as a line that reads as the same count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "backup_service/settings_text.h"
#include "backup_service/walk_counts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::map<std::wstring, korvex::WalkCount> counts =
      korvex::ParseWalkCounts(korvex::DecodeSettingsText(bytes));
  for (const auto& [key, count] : counts) {
    if (key.find(L'\t') == std::wstring::npos ||
        key.find(L'\n') != std::wstring::npos) {
      std::abort();
    }
    const std::map<std::wstring, korvex::WalkCount> again =
        korvex::ParseWalkCounts(std::to_wstring(count.files) + L"\t" +
                                std::to_wstring(count.bytes) + L"\t" + key +
                                L"\r\n");
    if (again.size() != 1 || again.begin()->first != key ||
        !(again.begin()->second == count)) {
      std::abort();
    }
  }
  return 0;
}
