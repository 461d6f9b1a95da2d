/*
 * Implements the helper's registry get and set over a SettingsStore: a predefined root value maps
 * to a hive, the sub-key is created if missing, then the value is read or written. Text types are
 * kept as UTF-16LE but handed across as native wchar_t, so reads decode and writes encode,
 * refusing wide text that is not whole valid characters.
 */
#include "protection_helper/registry_calls.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace korvex::revira {
namespace {

bool IsTextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// A code that UTF-16 can hold and give back unchanged: not a surrogate,
// not past U+10FFFF.
bool IsCharacter(wchar_t c) {
  const auto code = static_cast<uint32_t>(c);
  // Lone surrogate codes and, where wchar_t is 32-bit, values above U+10FFFF would not come back
  // unchanged from UTF-16, so they are refused.
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// The caller's wide text as the store's byte image; false when it is not
// whole characters.
bool StoredText(const void* data, uint32_t size, std::string* bytes) {
  // A byte count that is not a multiple of wchar_t's size (5 bytes with a 4-byte wchar_t) holds a
  // partial character.
  if (size % sizeof(wchar_t) != 0) return false;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  // Skipped for size 0 so that a null data pointer is never passed to memcpy.
  if (size != 0) std::memcpy(text.data(), data, size);
  for (wchar_t c : text) {
    if (!IsCharacter(c)) return false;
  }
  *bytes = EncodeUtf16Le(text);
  return true;
}

}  // namespace

bool HiveOfRoot(uintptr_t root, RegistryHive* hive) {
  // The host's headers define the roots as 32-bit values sign-extended to
  // a pointer: the upper half is all zeros or all ones.
  const uint64_t upper = static_cast<uint64_t>(root) >> 32;
  if (upper != 0 && upper != 0xFFFFFFFFu) return false;
  // Only the low 32 bits pick the hive: 0x80000002 and 0xFFFFFFFF80000002 both give kLocalMachine,
  // while 0x180000002 already failed above.
  switch (static_cast<uint32_t>(root)) {
    case kClassesRoot:
      *hive = RegistryHive::kClassesRoot;
      return true;
    case kCurrentUser:
      *hive = RegistryHive::kCurrentUser;
      return true;
    case kLocalMachine:
      *hive = RegistryHive::kLocalMachine;
      return true;
    default:
      return false;
  }
}

Win32Error GetRegistryValue(SettingsStore* store, uintptr_t root,
                            const wchar_t* sub_key, const wchar_t* value_name,
                            void* data, uint32_t size) {
  RegistryHive hive;
  if (!HiveOfRoot(root, &hive)) return kErrorInvalidHandle;
  if (sub_key == nullptr || (data == nullptr && size != 0)) {
    return kErrorInvalidParameter;
  }
  // The sub-key is created even for a read, so reading from a missing key leaves that key behind.
  if (Win32Error error = store->CreateKey(hive, sub_key, nullptr)) {
    return error;
  }
  RegistryValue value;
  Win32Error error = store->GetValue(
      hive, sub_key, value_name != nullptr ? value_name : L"", &value);
  if (error != kErrorSuccess) return error;
  std::string bytes;
  if (IsTextType(value.type)) {
    // The returned byte count depends on wchar_t's size: "ab" is 4 stored bytes, but 8 with a
    // 4-byte wchar_t.
    const std::wstring text = DecodeUtf16Le(value.data);
    bytes.assign(reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(wchar_t));
  } else {
    bytes = std::move(value.data);
  }
  // Null data with size 0 reports only that the value exists; nothing is copied.
  if (data == nullptr) return kErrorSuccess;
  // A buffer too small gets kErrorMoreData and is left untouched.
  if (bytes.size() > size) return kErrorMoreData;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return kErrorSuccess;
}

Win32Error SetRegistryValue(SettingsStore* store, uintptr_t root,
                            const wchar_t* sub_key, const wchar_t* value_name,
                            uint32_t type, const void* data, uint32_t size) {
  RegistryHive hive;
  if (!HiveOfRoot(root, &hive)) return kErrorInvalidHandle;
  if (sub_key == nullptr || (data == nullptr && size != 0)) {
    return kErrorInvalidParameter;
  }
  std::string bytes;
  if (IsTextType(type)) {
    if (!StoredText(data, size, &bytes)) return kErrorInvalidParameter;
  } else if (size != 0) {
    bytes.assign(static_cast<const char*>(data), size);
  }
  if (Win32Error error = store->CreateKey(hive, sub_key, nullptr)) {
    return error;
  }
  return store->SetValue(hive, sub_key,
                         value_name != nullptr ? value_name : L"", type, bytes);
}

}  // namespace korvex::revira
