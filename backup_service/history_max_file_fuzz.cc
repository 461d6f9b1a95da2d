// Any bytes as "histMax.txt", decoded and parsed; every value is read as
// the history levels read it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup_service/history_max_file.h"
#include "backup_service/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto values = korvex::ParseHistoryMax(korvex::DecodeSettingsText(bytes));
  for (const auto& [key, value] : values) {
    if (key.find(L'\t') != std::wstring::npos ||
        key.find(L'\n') != std::wstring::npos) {
      std::abort();
    }
    korvex::HistoryMaxValue(value);
  }
  return 0;
}
