// Any bytes as a broadcast's data block (ASan sees any read past it): a
// press always carries a path with its class part and the key built from
// it, and the serial number taken from any text keeps no blank or
// underscore.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "monitor/device_broadcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using korvex::BroadcastVerdict;
  // A copy of exactly `size` bytes, so that a read past the end is caught.
  const std::basic_string<uint8_t> block(data, size);
  const korvex::DeviceBroadcast broadcast =
      korvex::ParseDeviceBroadcast(std::span(block.data(), block.size()));
  if (broadcast.name.size() >= 60 || broadcast.path.size() >= 268) {
    std::abort();
  }
  const bool has_class = broadcast.verdict == BroadcastVerdict::kButtonPress ||
                         broadcast.verdict == BroadcastVerdict::kOtherCode;
  if (has_class) {
    if (broadcast.name != korvex::kBroadcastEventName ||
        broadcast.path.find(L'{') == std::wstring::npos ||
        broadcast.key.rfind(korvex::kDeviceClassesKey, 0) != 0) {
      std::abort();
    }
  } else if (!broadcast.key.empty()) {
    std::abort();
  }
  if ((broadcast.verdict == BroadcastVerdict::kButtonPress) !=
      (has_class && broadcast.code == korvex::kBroadcastButtonPress)) {
    std::abort();
  }
  std::wstring text;
  for (size_t i = 0; i < size; ++i) text.push_back(data[i]);
  const std::wstring serial = korvex::SerialOfDeviceInstance(text);
  if (serial.find_first_of(L" _\\") != std::wstring::npos) std::abort();
  return 0;
}
