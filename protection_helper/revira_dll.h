/* libReviraDLL.so: the system-protection helper that the outside program
 * "Revira" loads by name. Registry helpers over the machine's settings
 * store, a test for a second running Revira, and two requests to the
 * Pelleron backup program's window "PX API Window".
 *
 * From C: the two free functions. From C++ also the class ReviraFunction,
 * whose members are exported under their C++ names (see README.md), so
 * that a loader may call a member found by dlsym with the object as its
 * first argument.
 *
 * Nothing here ends or changes the calling process: every failure is a
 * return value. Any thread may call.
 */
#ifndef KORVEX_PROTECTION_HELPER_REVIRA_DLL_H_
#define KORVEX_PROTECTION_HELPER_REVIRA_DLL_H_

#include <stddef.h>
#include <stdint.h>

#if defined(REVIRA_DLL_BUILD)
#define REVIRA_DLL_EXPORT __attribute__((visibility("default")))
#else
#define REVIRA_DLL_EXPORT
#endif

/* A root key of the registry; only the three predefined ones exist. */
typedef struct HKEY__* HKEY;
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

/* Value types. Text types cross this interface as wide text (wchar_t)
 * with its terminator(s), sizes in bytes; the others as raw bytes. */
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#ifdef __cplusplus
extern "C" {
#endif

/* Posts "PX API Message" (wParam 2, lParam `value`) to the window
 * "PX API Window". 0 when the message was posted; 1 when the window or
 * the message is missing (no display, no such window, a failed send). */
REVIRA_DLL_EXPORT int ReviraBackupSysApp(uint16_t value);

/* Shows the "Revira Tips" dialog; after OK posts wParam 3 and lParam
 * `value` as above. 1 when OK was chosen and the message was posted, else
 * 0 (Cancel, Escape, the window closed, or OK with nobody to post to, which
 * also writes a line to standard error). Without a display the dialog is a
 * line on standard error and takes its default button, OK. */
REVIRA_DLL_EXPORT int ReviraDisplayTips(uint16_t value);

#ifdef __cplusplus
}  // extern "C"

#include <cstdint>

class REVIRA_DLL_EXPORT ReviraFunction {
 public:
  /* Creates or opens the sub-key, then reads the value into `data` (at
   * most `size` bytes). `type` is not used; the value's own type decides
   * how it is returned. 0, or the registry error of the last step: 2 for a
   * missing value (the sub-key is created all the same), 234 when `size` is
   * too small (nothing written), 6 for an unknown root, 87 for a null
   * sub-key or null data with a non-zero size. A null value name is the
   * key's unnamed value. */
  std::int32_t GetRegValue(HKEY root, const wchar_t* subKey,
                           const wchar_t* valueName, std::uint32_t type,
                           void* data, std::uint32_t size);
  /* Creates or opens the sub-key, then writes the value with the type and
   * `size` bytes of `data`. The error codes are those of GetRegValue; text
   * that is not whole wide characters, or holds a code that is no
   * character, is 87. */
  std::int32_t SetRegValue(HKEY root, const wchar_t* subKey,
                           const wchar_t* valueName, std::uint32_t type,
                           const void* data, std::uint32_t size);
  /* True when two or more running processes have "Revira.exe" in their
   * image name (a program without a dot in its name counts with ".exe"
   * added): the caller counts itself, so true means another copy runs. */
  bool IsReviraRunning();
  /* Copies nothing (the class has no data) and returns *this. */
  ReviraFunction& operator=(const ReviraFunction&);
};

#endif /* __cplusplus */

#endif /* KORVEX_PROTECTION_HELPER_REVIRA_DLL_H_ */
