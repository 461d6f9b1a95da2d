/*
 * Turns the store's raw byte images into typed reads and writes. Every read goes through GetValue
 * and every write through SetValue, so a test double that implements only the primitive operations
 * gets all of this behaviour. The free Encode and Decode functions define the byte images that
 * those two calls carry. Type and size checks return an error before anything is copied or
 * written.
 */
#include "platform/settings_store.h"

#include <cstring>
#include <limits>

#include "platform/text.h"

namespace korvex {

std::wstring_view HiveName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kLocalMachine:
      return L"HKEY_LOCAL_MACHINE";
    case RegistryHive::kCurrentUser:
      return L"HKEY_CURRENT_USER";
    case RegistryHive::kClassesRoot:
      return L"HKEY_CLASSES_ROOT";
  }
  // Reached only for a value outside the enum; the result is then an empty name.
  return L"";
}

Win32Error SettingsStore::QueryValue(RegistryHive hive, std::wstring_view path,
                                     std::wstring_view name,
                                     RegistryValueType* type, void* data,
                                     uint32_t* size) {
  // This is checked before the store is read, so a bad call never costs a lookup.
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  RegistryValue value;
  Win32Error error = GetValue(hive, path, name, &value);
  if (error != kErrorSuccess) return error;
  // Guards the narrowing to the 32-bit size that callers receive.
  if (value.data.size() > std::numeric_limits<uint32_t>::max()) {
    return kErrorInvalidData;
  }
  uint32_t needed = static_cast<uint32_t>(value.data.size());
  // The type is written before the size check, so a caller with a buffer that is too small still
  // learns the type.
  if (type != nullptr) *type = value.type;
  if (data != nullptr) {
    // For example, a 10-byte value with an 8-byte buffer sets *size to 10 and returns
    // kErrorMoreData, leaving the buffer untouched.
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
  }
  // With data null this is the size-only query: it succeeds and reports the value's length.
  if (size != nullptr) *size = needed;
  return kErrorSuccess;
}

Win32Error SettingsStore::ReadString(RegistryHive hive, std::wstring_view path,
                                     std::wstring_view name,
                                     std::wstring* text) {
  RegistryValue value;
  Win32Error error = GetValue(hive, path, name, &value);
  if (error != kErrorSuccess) return error;
  // REG_EXPAND_SZ text is returned as stored; nothing here expands it.
  if (value.type != kRegSz && value.type != kRegExpandSz) {
    return kErrorInvalidData;
  }
  *text = DecodeRegistryString(value.data);
  return kErrorSuccess;
}

Win32Error SettingsStore::ReadDword(RegistryHive hive, std::wstring_view path,
                                    std::wstring_view name, uint32_t* number) {
  RegistryValue value;
  Win32Error error = GetValue(hive, path, name, &value);
  if (error != kErrorSuccess) return error;
  // The size must be exactly 4, so a 3- or 8-byte REG_DWORD is refused rather than truncated.
  if (value.type != kRegDword || value.data.size() != 4) {
    return kErrorInvalidData;
  }
  // Bytes are assembled little-endian, so the image 01 02 00 00 yields 0x201, which is 513.
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data.data());
  *number = static_cast<uint32_t>(bytes[0]) |
            static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 |
            static_cast<uint32_t>(bytes[3]) << 24;
  return kErrorSuccess;
}

Win32Error SettingsStore::ReadMultiString(RegistryHive hive,
                                          std::wstring_view path,
                                          std::wstring_view name,
                                          std::vector<std::wstring>* strings) {
  RegistryValue value;
  Win32Error error = GetValue(hive, path, name, &value);
  if (error != kErrorSuccess) return error;
  if (value.type != kRegMultiSz) return kErrorInvalidData;
  *strings = DecodeRegistryMultiString(value.data);
  return kErrorSuccess;
}

Win32Error SettingsStore::WriteString(RegistryHive hive, std::wstring_view path,
                                      std::wstring_view name,
                                      std::wstring_view text,
                                      RegistryValueType type) {
  // An unsupported type is refused before the store is touched.
  if (type != kRegSz && type != kRegExpandSz) return kErrorInvalidParameter;
  return SetValue(hive, path, name, type, EncodeRegistryString(text));
}

Win32Error SettingsStore::WriteDword(RegistryHive hive, std::wstring_view path,
                                     std::wstring_view name, uint32_t number) {
  return SetValue(hive, path, name, kRegDword, EncodeRegistryDword(number));
}

Win32Error SettingsStore::WriteMultiString(
    RegistryHive hive, std::wstring_view path, std::wstring_view name,
    const std::vector<std::wstring>& strings) {
  // All strings are validated before SetValue runs, so a bad list never leaves a partial value
  // behind. An empty string would end the list early when read back.
  for (const std::wstring& s : strings) {
    if (s.empty() || s.find(L'\0') != std::wstring::npos) {
      return kErrorInvalidParameter;
    }
  }
  return SetValue(hive, path, name, kRegMultiSz,
                  EncodeRegistryMultiString(strings));
}

std::string EncodeRegistryString(std::wstring_view text) {
  std::string data = EncodeUtf16Le(text);
  // Two zero bytes make one UTF-16 zero, so "ab" becomes 61 00 62 00 00 00, six bytes.
  data.append(2, '\0');
  return data;
}

std::wstring DecodeRegistryString(std::string_view data) {
  std::wstring text = DecodeUtf16Le(data);
  size_t zero = text.find(L'\0');
  // Without a zero, the whole decoded text is kept.
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

std::string EncodeRegistryDword(uint32_t number) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // For example, 0x12345678 becomes the bytes 78 56 34 12.
    data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  }
  return data;
}

std::string EncodeRegistryMultiString(
    const std::vector<std::wstring>& strings) {
  std::string data;
  for (const std::wstring& s : strings) data += EncodeRegistryString(s);
  // The list ends with an empty string; an empty list is written as two
  // zeros so that readers that look for a double zero stop in the data.
  data.append(2, '\0');
  if (strings.empty()) data.append(2, '\0');
  return data;
}

std::vector<std::wstring> DecodeRegistryMultiString(std::string_view data) {
  std::wstring text = DecodeUtf16Le(data);
  std::vector<std::wstring> strings;
  size_t start = 0;
  while (start < text.size()) {
    size_t zero = text.find(L'\0', start);
    // A last string with no terminator is still taken whole.
    if (zero == std::wstring::npos) zero = text.size();
    // Anything after the first empty string is ignored, so "a", "", "b" decodes to just "a".
    if (zero == start) break;  // the empty string that ends the list
    strings.push_back(text.substr(start, zero - start));
    start = zero + 1;
  }
  return strings;
}

}  // namespace korvex
