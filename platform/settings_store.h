// The settings store: the machine's registry, HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, with typed values.
//
// Keys are addressed by hive and path ("SOFTWARE\Korvex\ZUV"); there are no
// open handles, so a key deleted by another process simply reads as missing.
// The rules are those the system's callers rely on:
// - Key and value names are compared ignoring case (CompareTextIgnoringCase);
//   the letter case of a name's first creation is kept and enumerated.
// - One trailing backslash of a key path is ignored ("SOFTWARE\Korvex\ZUV\"
//   is "SOFTWARE\Korvex\ZUV"); the empty path is the hive itself; an empty
//   component ("a\\b", "\a") is refused with 87.
// - The default value of a key is the value with the empty name.
// - Data is kept as the byte image that RegSetValueEx stores: REG_SZ and
//   REG_EXPAND_SZ as UTF-16LE with the terminating zero, REG_DWORD as four
//   bytes little-endian, REG_MULTI_SZ as zero-terminated strings followed by
//   one more zero. Any 32-bit type may be stored; its bytes are kept as given.
// - Failures are Win32 codes: 2 for a missing key or value, 234 when a
//   caller's buffer is too small, 5 when writing is not allowed (a store the
//   process may only read, deleting a key that has subkeys or a hive root),
//   87 for a bad name or path.
//
// Implementations are safe to share between the threads of one process.
// After fork() a child must open its own store.
#ifndef KORVEX_PLATFORM_SETTINGS_STORE_H_
#define KORVEX_PLATFORM_SETTINGS_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

enum class RegistryHive {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
  kCurrentUser,   // HKEY_CURRENT_USER: one per user of the host
  kClassesRoot,   // HKEY_CLASSES_ROOT
};

// The long name, "HKEY_LOCAL_MACHINE" and so on.
std::wstring_view HiveName(RegistryHive hive);

using RegistryValueType = uint32_t;
inline constexpr RegistryValueType kRegNone = 0;
inline constexpr RegistryValueType kRegSz = 1;
inline constexpr RegistryValueType kRegExpandSz = 2;
inline constexpr RegistryValueType kRegBinary = 3;
inline constexpr RegistryValueType kRegDword = 4;
inline constexpr RegistryValueType kRegMultiSz = 7;
inline constexpr RegistryValueType kRegQword = 11;

// Name limits of the registry, in characters.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

// What a caller means to do with a key it opens. Opening for writing fails
// with 5 when this process may only read the store.
enum class RegistryAccess { kRead, kReadWrite };

struct RegistryValue {
  RegistryValueType type = kRegNone;
  std::string data;  // the stored byte image
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // ---- The primitive operations; a test double implements these. ----

  // Creates the key and any missing parents, or opens it when it exists.
  // *created (when given) tells which happened.
  virtual Win32Error CreateKey(RegistryHive hive, std::wstring_view path,
                               bool* created) = 0;
  // 0 when the key exists, 2 when it does not.
  virtual Win32Error OpenKey(RegistryHive hive, std::wstring_view path,
                             RegistryAccess access) = 0;
  // 2 when the key or the value is missing.
  virtual Win32Error GetValue(RegistryHive hive, std::wstring_view path,
                              std::wstring_view name, RegistryValue* value) = 0;
  // Writes (creates or replaces) a value of an existing key: 2 when the key
  // is missing. Replacing keeps the value's place in the enumeration.
  virtual Win32Error SetValue(RegistryHive hive, std::wstring_view path,
                              std::wstring_view name, RegistryValueType type,
                              std::string_view data) = 0;
  // 2 when the key or the value is missing.
  virtual Win32Error DeleteValue(RegistryHive hive, std::wstring_view path,
                                 std::wstring_view name) = 0;
  // Deletes a key without subkeys, with its values. A key that has subkeys
  // is refused with 5, as RegDeleteKey does; so is a hive root.
  virtual Win32Error DeleteKey(RegistryHive hive, std::wstring_view path) = 0;
  // Deletes a key with all its subkeys and values (5 for a hive root).
  virtual Win32Error DeleteTree(RegistryHive hive, std::wstring_view path) = 0;
  // Names of the direct subkeys, ordered by CompareTextIgnoringCase.
  virtual Win32Error EnumerateSubkeys(RegistryHive hive, std::wstring_view path,
                                      std::vector<std::wstring>* names) = 0;
  // Names of the key's values in the order they were first created (as
  // RegEnumValue returns them); the default value, when set, is "".
  virtual Win32Error EnumerateValues(RegistryHive hive, std::wstring_view path,
                                     std::vector<std::wstring>* names) = 0;

  // ---- Reads and writes in the host's manner, built on the above. ----

  // RegQueryValueEx: type may be null. With data null, reports the size in
  // *size and succeeds. Otherwise *size is the buffer's size in bytes; when
  // the value is larger the call fails with 234 and copies nothing; in every
  // case *size receives the bytes the value holds. data without size is 87.
  Win32Error QueryValue(RegistryHive hive, std::wstring_view path,
                        std::wstring_view name, RegistryValueType* type,
                        void* data, uint32_t* size);

  // Text of a REG_SZ or REG_EXPAND_SZ value, up to its first zero (as a
  // caller reading it into a zeroed buffer sees it). Another type is 13.
  Win32Error ReadString(RegistryHive hive, std::wstring_view path,
                        std::wstring_view name, std::wstring* text);
  // A REG_DWORD value; another type or size is 13.
  Win32Error ReadDword(RegistryHive hive, std::wstring_view path,
                       std::wstring_view name, uint32_t* number);
  // The strings of a REG_MULTI_SZ value (the empty list for "\0\0");
  // another type is 13.
  Win32Error ReadMultiString(RegistryHive hive, std::wstring_view path,
                             std::wstring_view name,
                             std::vector<std::wstring>* strings);

  // type must be kRegSz or kRegExpandSz; stores the text and its zero.
  Win32Error WriteString(RegistryHive hive, std::wstring_view path,
                         std::wstring_view name, std::wstring_view text,
                         RegistryValueType type = kRegSz);
  Win32Error WriteDword(RegistryHive hive, std::wstring_view path,
                        std::wstring_view name, uint32_t number);
  // Strings must not hold a zero or be empty (a REG_MULTI_SZ cannot carry
  // an empty string): 87.
  Win32Error WriteMultiString(RegistryHive hive, std::wstring_view path,
                              std::wstring_view name,
                              const std::vector<std::wstring>& strings);
};

// Byte images of the value types, shared by the store, its tools and tests.
std::string EncodeRegistryString(std::wstring_view text);  // with its zero
std::wstring DecodeRegistryString(std::string_view data);  // to first zero
std::string EncodeRegistryDword(uint32_t number);
std::string EncodeRegistryMultiString(const std::vector<std::wstring>& strings);
std::vector<std::wstring> DecodeRegistryMultiString(std::string_view data);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SETTINGS_STORE_H_
