// Registering the backup service with the host, and removing it again.
//
// HKEY_CLASSES_ROOT of the settings store receives the class entries that
// clients and the service itself read:
//   AppID\{AppID}                 (default) "KorBackServiceInt"
//                                 [service] "LocalService", "ServiceParameters"
//   AppID\KorBackServiceInt.EXE   "AppID" = "{AppID}"
//   CLSID\{CLSID}                 (default) "KorBackI Class", "AppID"
//     ProgID, VersionIndependentProgID, Programmable, LocalServer32
//     (the program's path), TypeLib
//   KorBackServiceInt.KorBackI.1  (default) "KorBackI Class"; CLSID
//   KorBackServiceInt.KorBackI    (default) "KorBackI Class"; CLSID, CurVer
// and the host receives the bus activation file and policy and, for a
// service registration, the service manager's entry. Unregistration
// removes all of it but the parent keys "AppID" and "CLSID".
#ifndef KORVEX_BACKUP_SERVICE_SERVICE_REGISTRATION_H_
#define KORVEX_BACKUP_SERVICE_SERVICE_REGISTRATION_H_

#include <string_view>

#include "platform/message_box.h"
#include "platform/service_installer.h"
#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex {

// Message-box texts of registration failures.
inline constexpr std::wstring_view kOpenManagerFailedText =
    L"Couldn't open service manager";
inline constexpr std::wstring_view kCreateServiceFailedText =
    L"Couldn't create service";
inline constexpr std::wstring_view kOpenServiceFailedText =
    L"Couldn't open service";
inline constexpr std::wstring_view kDeleteServiceFailedText =
    L"Service could not be deleted";
inline constexpr std::wstring_view kClassEntriesFailedText =
    L"Couldn't write the class registration";
inline constexpr std::wstring_view kClassEntriesRemovalFailedText =
    L"Couldn't remove the class registration";
inline constexpr std::wstring_view kActivationFailedText =
    L"Couldn't write the bus activation files";
inline constexpr std::wstring_view kActivationRemovalFailedText =
    L"Couldn't remove the bus activation files";

struct RegistrationHost {
  SettingsStore& settings;
  ServiceInstaller& installer;
  MessageBox& message_box;
};

// "RegServer" (as_service false) and "Service" (true). program_path is the
// program's own path, for "LocalServer32". Removes an existing service
// entry first (which stops the service); a service registration then
// creates the entry. Failures are shown in message boxes; the first one
// is the result.
Win32Error RegisterServer(const RegistrationHost& host,
                          std::wstring_view program_path, bool as_service);

// "UnregServer": removes what RegisterServer wrote. Entries that are
// missing already are fine; a failure is shown and is the result.
Win32Error UnregisterServer(const RegistrationHost& host);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SERVICE_REGISTRATION_H_
