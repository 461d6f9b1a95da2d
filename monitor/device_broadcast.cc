/*
 * Checks a fixed-layout device broadcast block step by step: length, device type, event name,
 * device path with its interface key, then the event code. The first failing check sets the
 * verdict and returns, keeping the fields filled so far; only a full pass can give kButtonPress.
 * SerialOfDeviceInstance takes the serial part of an instance path, and BroadcastVerdictText gives
 * a log text for each verdict.
 */
#include "monitor/device_broadcast.h"

#include <cstring>

namespace korvex {
namespace {

// The 8-bit text of block[from, to) up to its zero; false, and no text,
// when no zero ends it inside the field. Each byte widens to the character of
// that number, as the driver's texts are plain ASCII.
bool FieldText(std::span<const uint8_t> block, size_t from, size_t to,
               std::wstring* text) {
  text->clear();
  for (size_t i = from; i < to; ++i) {
    // A zero at `from` itself gives an empty text and true.
    if (block[i] == 0) return true;
    text->push_back(static_cast<wchar_t>(block[i]));
  }
  // No zero came before `to`, so the partial text is dropped.
  text->clear();
  return false;
}

}  // namespace

DeviceBroadcast ParseDeviceBroadcast(std::span<const uint8_t> block) {
  DeviceBroadcast result;
  if (block.size() < kBroadcastBytes) {
    result.verdict = BroadcastVerdict::kTooShort;
    return result;
  }
  uint32_t device_type = 0;
  // Copied out with memcpy, in host byte order, rather than read through a cast pointer.
  std::memcpy(&device_type, block.data() + kBroadcastTypeOffset,
              sizeof device_type);
  if (device_type != 0) {
    result.verdict = BroadcastVerdict::kNotDeviceType0;
    return result;
  }
  if (!FieldText(block, kBroadcastNameOffset, kBroadcastPathOffset,
                 &result.name)) {
    result.verdict = BroadcastVerdict::kNameUnended;
    return result;
  }
  // The name must match kBroadcastEventName exactly, case included.
  if (result.name != kBroadcastEventName) {
    result.verdict = BroadcastVerdict::kOtherName;
    return result;
  }
  if (!FieldText(block, kBroadcastPathOffset, kBroadcastCodeOffset,
                 &result.path)) {
    result.verdict = BroadcastVerdict::kPathUnended;
    return result;
  }
  result.key = DeviceInterfaceKey(result.path);
  // An empty key from DeviceInterfaceKey rejects the broadcast.
  if (result.key.empty()) {
    result.verdict = BroadcastVerdict::kPathWithoutClass;
    return result;
  }
  // The code is little-endian: bytes 0x01, 0x02 give 0x0201.
  result.code = static_cast<uint16_t>(block[kBroadcastCodeOffset] |
                                      (block[kBroadcastCodeOffset + 1] << 8));
  result.verdict = result.code == kBroadcastButtonPress
                       ? BroadcastVerdict::kButtonPress
                       : BroadcastVerdict::kOtherCode;
  return result;
}

std::wstring SerialOfDeviceInstance(std::wstring_view instance) {
  // Keeps the part after the last backslash, then cuts it at the first space or underscore:
  // BUS\DEV\AB12_0 gives AB12. Text without a backslash is cut as a whole.
  const size_t slash = instance.rfind(L'\\');
  std::wstring_view last =
      slash == std::wstring_view::npos ? instance : instance.substr(slash + 1);
  const size_t cut = last.find_first_of(L" _");
  if (cut != std::wstring_view::npos) last = last.substr(0, cut);
  return std::wstring(last);
}

std::wstring_view BroadcastVerdictText(BroadcastVerdict verdict) {
  switch (verdict) {
    case BroadcastVerdict::kButtonPress:
      return L"a button press";
    case BroadcastVerdict::kTooShort:
      return L"Broadcast ignored: shorter than 350 bytes";
    case BroadcastVerdict::kNotDeviceType0:
      return L"Broadcast ignored: device type not 0";
    case BroadcastVerdict::kNameUnended:
      return L"Broadcast ignored: event name not ended within its field";
    case BroadcastVerdict::kOtherName:
      return L"Broadcast ignored: another event name";
    case BroadcastVerdict::kPathUnended:
      return L"Broadcast ignored: device path not ended within its field";
    case BroadcastVerdict::kPathWithoutClass:
      return L"Broadcast ignored: device path without a class part";
    case BroadcastVerdict::kOtherCode:
      return L"Broadcast ignored: event code not a button press";
  }
  // Reached only for a value outside the enumerators.
  return L"";
}

}  // namespace korvex
