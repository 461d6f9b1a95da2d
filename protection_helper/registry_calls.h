// The registry helpers of the protection helper over a settings store:
// create or open the sub-key, then read or write the value; the result is
// the error code of the last step that ran. Text types cross the
// interface as wide text (wchar_t, the caller's own), and are kept in the
// store as the UTF-16LE that every other program of the suite reads.
#ifndef KORVEX_PROTECTION_HELPER_REGISTRY_CALLS_H_
#define KORVEX_PROTECTION_HELPER_REGISTRY_CALLS_H_

#include <cstdint>

#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex::revira {

// The predefined root keys, at the host's values. A 64-bit caller may
// also pass them sign-extended, as the host's headers define them.
inline constexpr uintptr_t kClassesRoot = 0x80000000u;
inline constexpr uintptr_t kCurrentUser = 0x80000001u;
inline constexpr uintptr_t kLocalMachine = 0x80000002u;

// The hive of a root key; false for any other value.
bool HiveOfRoot(uintptr_t root, RegistryHive* hive);

// RegCreateKeyEx and RegQueryValueEx with the caller's type and size
// unseen: the value's bytes (text as wide characters) go to `data` when
// they fit in `size`, else 234 and nothing is written. A missing sub-key
// is created. Null data with size 0 only tells whether the value is there.
Win32Error GetRegistryValue(SettingsStore* store, uintptr_t root,
                            const wchar_t* sub_key, const wchar_t* value_name,
                            void* data, uint32_t size);

// RegCreateKeyEx and RegSetValueEx.
Win32Error SetRegistryValue(SettingsStore* store, uintptr_t root,
                            const wchar_t* sub_key, const wchar_t* value_name,
                            uint32_t type, const void* data, uint32_t size);

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_REGISTRY_CALLS_H_
