/*
 * Reads and writes values in the settings store under the rules in sync_registry.h. A string is
 * read into a fixed, zeroed buffer and decoded as UTF-16LE. A number is assembled little-endian
 * from 4 bytes. Reads of the sync values open the key for writing, and a missing string is created
 * as an empty REG_EXPAND_SZ. ReadInstallPath opens its key for reading only and never creates
 * anything.
 */
#include "sync/sync_registry.h"

#include <array>
#include <cstring>

#include "platform/text.h"

namespace korvex {

Win32Error SyncRegistry::QueryString(RegistryHive hive, std::wstring_view key,
                                     std::wstring_view name,
                                     std::wstring* text) {
  // The buffer is zeroed, and size goes in as its capacity and comes back as the stored length. A
  // value larger than the buffer fails the query and is not truncated.
  std::array<char, kSyncStringBufferBytes> buffer{};
  uint32_t size = static_cast<uint32_t>(buffer.size());
  Win32Error error =
      settings_.QueryValue(hive, key, name, nullptr, buffer.data(), &size);
  if (error != kErrorSuccess) return error;
  *text = DecodeUtf16LeText(std::string_view(buffer.data(), size));
  return kErrorSuccess;
}

std::wstring SyncRegistry::ReadString(RegistryHive hive, std::wstring_view key,
                                      std::wstring_view name) {
  // The key is opened for writing even to read, so a store the process may not write reads every
  // value as empty.
  Win32Error error = settings_.OpenKey(hive, key, RegistryAccess::kReadWrite);
  std::wstring text;
  if (error == kErrorSuccess) error = QueryString(hive, key, name, &text);
  if (error == kErrorSuccess) return text;
  // Only a missing key or value leads to creation. Any other error returns empty and leaves the
  // store unchanged.
  if (error == kErrorFileNotFound &&
      settings_.CreateKey(hive, key, nullptr) == kErrorSuccess) {
    (void)settings_.WriteString(hive, key, name, L"", kRegExpandSz);
  }
  return std::wstring();
}

uint32_t SyncRegistry::ReadNumber(RegistryHive hive, std::wstring_view key,
                                  std::wstring_view name) {
  if (settings_.OpenKey(hive, key, RegistryAccess::kReadWrite) !=
      kErrorSuccess) {
    return 0;
  }
  // The zeroed array means a value shorter than 4 bytes reads with zero high bytes. A value longer
  // than 4 bytes fails the query and reads as 0.
  std::array<unsigned char, 4> bytes{};
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (settings_.QueryValue(hive, key, name, nullptr, bytes.data(), &size) !=
      kErrorSuccess) {
    return 0;
  }
  // Little-endian: the bytes 07 00 00 00 give 7.
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

Win32Error SyncRegistry::WriteString(RegistryHive hive, std::wstring_view key,
                                     std::wstring_view name,
                                     std::wstring_view text) {
  // CreateKey comes first because the value cannot be written under a key that does not exist.
  Win32Error error = settings_.CreateKey(hive, key, nullptr);
  if (error != kErrorSuccess) return error;
  return settings_.WriteString(hive, key, name, text, kRegExpandSz);
}

Win32Error SyncRegistry::WriteNumber(RegistryHive hive, std::wstring_view key,
                                     std::wstring_view name, uint32_t number) {
  Win32Error error = settings_.CreateKey(hive, key, nullptr);
  if (error != kErrorSuccess) return error;
  return settings_.WriteDword(hive, key, name, number);
}

std::wstring SyncRegistry::ReadInstallPath() {
  std::wstring text;
  // When the open fails, the || skips the query. Nothing is ever created here.
  if (settings_.OpenKey(RegistryHive::kLocalMachine, kSuiteKey,
                        RegistryAccess::kRead) != kErrorSuccess ||
      QueryString(RegistryHive::kLocalMachine, kSuiteKey, kInstallPathValue,
                  &text) != kErrorSuccess) {
    return std::wstring();
  }
  return text;
}

}  // namespace korvex
