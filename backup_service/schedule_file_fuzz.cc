// Any bytes as "schedConfig.txt", decoded and parsed as the scheduler
// reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "backup_service/schedule_file.h"
#include "backup_service/settings_text.h"

// Aborting on an accepted schedule that breaks a range turns a bad parse into a fuzzer finding;
// inputs the parser rejects pass untouched.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<korvex::Schedule> schedule =
      korvex::ParseSchedule(korvex::DecodeSettingsText(bytes));
  if (schedule) {
    // An enabled schedule must name at least one day, because ParseSchedule reads a schedule that
    // is on with no day as off.
    bool sound = schedule->minute >= 0 && schedule->minute <= 59 &&
                 schedule->hour >= 0 && schedule->hour <= 23 &&
                 schedule->day_mask >= 0 && schedule->day_mask <= 127 &&
                 (!schedule->enabled || schedule->day_mask != 0);
    if (!sound) std::abort();
  }
  return 0;
}
