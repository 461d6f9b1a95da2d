/*
 * Writes and removes the registry entries that let clients find and start the server, and drives
 * the service manager through the installer. RegisterServer first removes any existing service
 * entry, then rewrites the AppID keys, sets the service values, may create the service, and
 * finally writes the class and ProgID keys and the activation files. Each failure is shown in a
 * message box and passed to an Outcome, which keeps only the first one as the result.
 * UnregisterServer runs every removal whatever failed before it, and pools the key-removal errors
 * into one message.
 */
#include "backup_service/service_registration.h"

#include <optional>
#include <string>

#include "backup_service/service_identity.h"

namespace korvex {
namespace {

// Every key this file touches lives under this one hive, so the path helpers below give paths
// relative to it.
constexpr RegistryHive kHkcr = RegistryHive::kClassesRoot;

std::wstring AppIdKey() { return L"AppID\\" + std::wstring(kAppId); }
std::wstring ExecutableKey() {
  return L"AppID\\" + std::wstring(kExecutableName);
}
std::wstring ClassKey() { return L"CLSID\\" + std::wstring(kKorBackIClassId); }

// Keeps the first failure of a sequence of steps that all run.
class Outcome {
 public:
  // Only the first non-success value sticks: Note(success), Note(A), Note(B) leaves A as the
  // result.
  void Note(Win32Error error) {
    if (result_ == kErrorSuccess) result_ = error;
  }
  Win32Error result() const { return result_; }

 private:
  Win32Error result_ = kErrorSuccess;
};

void Show(const RegistrationHost& host, std::wstring_view text) {
  host.message_box.Show(text, kServiceName, kMbOk);
}

// kDeleteService, kNone (still set when the installer reports no step) and any other value fall
// through to the delete text.
std::wstring_view StepFailureText(ServiceManagerStep step) {
  switch (step) {
    case ServiceManagerStep::kOpenManager:
      return kOpenManagerFailedText;
    case ServiceManagerStep::kOpenService:
      return kOpenServiceFailedText;
    case ServiceManagerStep::kCreateService:
      return kCreateServiceFailedText;
    case ServiceManagerStep::kDeleteService:
    case ServiceManagerStep::kNone:
      break;
  }
  return kDeleteServiceFailedText;
}

// A key written anew, with its default value when one is given: whatever
// it held before is gone, so the entries are exactly the listed ones.
Win32Error WriteFreshKey(SettingsStore& settings, const std::wstring& path,
                         std::optional<std::wstring_view> default_value) {
  // A missing key is not an error here; any other delete failure stops before the key is created.
  Win32Error error = settings.DeleteTree(kHkcr, path);
  if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  error = settings.CreateKey(kHkcr, path, nullptr);
  // With no default value the key is left empty; a failed create is returned as is.
  if (error != kErrorSuccess || !default_value) return error;
  return settings.WriteString(kHkcr, path, L"", *default_value);
}

// Unlike WriteFreshKey it doesn't delete first; each caller passes a parent just rewritten by
// WriteFreshKey, so the subkey starts empty anyway.
Win32Error WriteSubkey(SettingsStore& settings, const std::wstring& parent,
                       std::wstring_view name,
                       std::optional<std::wstring_view> default_value) {
  const std::wstring path = parent + L"\\" + std::wstring(name);
  Win32Error error = settings.CreateKey(kHkcr, path, nullptr);
  if (error != kErrorSuccess || !default_value) return error;
  return settings.WriteString(kHkcr, path, L"", *default_value);
}

// A key that is already gone counts as removed, so unregistering twice still succeeds.
Win32Error RemoveKey(SettingsStore& settings, const std::wstring& path) {
  Win32Error error = settings.DeleteTree(kHkcr, path);
  return error == kErrorFileNotFound ? kErrorSuccess : error;
}

Win32Error WriteAppIdEntries(SettingsStore& settings) {
  Win32Error error = WriteFreshKey(settings, AppIdKey(), kServiceName);
  if (error != kErrorSuccess) return error;
  error = WriteFreshKey(settings, ExecutableKey(), std::nullopt);
  if (error != kErrorSuccess) return error;
  // The executable key's "AppID" value points back to the AppID key written first.
  return settings.WriteString(kHkcr, ExecutableKey(), L"AppID", kAppId);
}

// Each step runs only while all before it succeeded, and the first error is returned; a failed
// ProgID subkey, for example, leaves the class key without LocalServer32, TypeLib or the ProgID
// keys.
Win32Error WriteClassEntries(SettingsStore& settings,
                             std::wstring_view program_path) {
  const std::wstring key = ClassKey();
  Win32Error error = WriteFreshKey(settings, key, kClassDescription);
  if (error == kErrorSuccess) {
    error = settings.WriteString(kHkcr, key, L"AppID", kAppId);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, key, L"ProgID", kProgId);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, key, L"VersionIndependentProgID",
                        kVersionIndependentProgId);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, key, L"Programmable", std::nullopt);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, key, L"LocalServer32", program_path);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, key, L"TypeLib", kTypeLibraryId);
  }
  // The ProgID keys are top-level keys of the hive, not subkeys of the class key.
  const std::wstring prog_id(kProgId);
  if (error == kErrorSuccess) {
    error = WriteFreshKey(settings, prog_id, kClassDescription);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, prog_id, L"CLSID", kKorBackIClassId);
  }
  const std::wstring independent(kVersionIndependentProgId);
  if (error == kErrorSuccess) {
    error = WriteFreshKey(settings, independent, kClassDescription);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, independent, L"CLSID", kKorBackIClassId);
  }
  if (error == kErrorSuccess) {
    error = WriteSubkey(settings, independent, L"CurVer", kProgId);
  }
  return error;
}

// Stops and deletes the service manager's entry when there is one.
Win32Error RemoveServiceEntry(const RegistrationHost& host,
                              const ServiceDefinition& service) {
  // With no service entry there is nothing to stop or delete, and this counts as success.
  if (!host.installer.ServiceExists(service)) return kErrorSuccess;
  ServiceManagerStep failed = ServiceManagerStep::kNone;
  Win32Error error = host.installer.DeleteService(service, &failed);
  if (error != kErrorSuccess) Show(host, StepFailureText(failed));
  return error;
}

}  // namespace

Win32Error RegisterServer(const RegistrationHost& host,
                          std::wstring_view program_path, bool as_service) {
  const ServiceDefinition service = KorBackServiceDefinition();
  Outcome outcome;
  // A failed removal is shown and noted, but registration goes on; that error then stays the
  // result whatever follows.
  outcome.Note(RemoveServiceEntry(host, service));

  Win32Error error = WriteAppIdEntries(host.settings);
  if (error == kErrorSuccess) {
    // Only the result of opening the AppID key read-write is used, as a check before its values
    // change.
    error =
        host.settings.OpenKey(kHkcr, AppIdKey(), RegistryAccess::kReadWrite);
  }
  // Either failure ends registration before any class entries or activation files are written.
  if (error != kErrorSuccess) {
    Show(host, kClassEntriesFailedText);
    outcome.Note(error);
    return outcome.result();
  }
  // The results of both deletes are ignored, so values that are absent are fine.
  host.settings.DeleteValue(kHkcr, AppIdKey(), L"LocalService");
  // A plain registration leaves no service parameters behind either.
  host.settings.DeleteValue(kHkcr, AppIdKey(), L"ServiceParameters");
  if (as_service) {
    error = host.settings.WriteString(kHkcr, AppIdKey(), L"LocalService",
                                      kServiceName);
    if (error == kErrorSuccess) {
      error = host.settings.WriteString(kHkcr, AppIdKey(), L"ServiceParameters",
                                        kServiceParameters);
    }
    if (error != kErrorSuccess) {
      Show(host, kClassEntriesFailedText);
      outcome.Note(error);
      return outcome.result();
    }
    // The entry may still exist if the removal above failed, and then no new one is created. A
    // failed creation is noted, but the class entries are still written.
    if (!host.installer.ServiceExists(service)) {
      ServiceManagerStep failed = ServiceManagerStep::kNone;
      error = host.installer.CreateService(service, &failed);
      if (error != kErrorSuccess) {
        Show(host, StepFailureText(failed));
        outcome.Note(error);
      }
    }
  }

  error = WriteClassEntries(host.settings, program_path);
  if (error != kErrorSuccess) {
    Show(host, kClassEntriesFailedText);
    outcome.Note(error);
    return outcome.result();
  }
  error = host.installer.InstallActivation(service, as_service);
  if (error != kErrorSuccess) {
    Show(host, kActivationFailedText);
    outcome.Note(error);
  }
  return outcome.result();
}

Win32Error UnregisterServer(const RegistrationHost& host) {
  const ServiceDefinition service = KorBackServiceDefinition();
  Outcome outcome;
  // Key removals pool their errors here so they give one message, while outcome holds the overall
  // result. If deleting the service and a key removal both fail, the service error is returned
  // because it was noted first.
  Outcome entries;
  entries.Note(RemoveKey(host.settings, AppIdKey()));
  entries.Note(RemoveKey(host.settings, ExecutableKey()));
  // The service entry is removed between the AppID keys and the class keys; every removal runs
  // whatever failed before it.
  outcome.Note(RemoveServiceEntry(host, service));
  entries.Note(RemoveKey(host.settings, ClassKey()));
  entries.Note(RemoveKey(host.settings, std::wstring(kProgId)));
  entries.Note(
      RemoveKey(host.settings, std::wstring(kVersionIndependentProgId)));
  if (entries.result() != kErrorSuccess) {
    Show(host, kClassEntriesRemovalFailedText);
    outcome.Note(entries.result());
  }
  Win32Error error = host.installer.RemoveActivation(service);
  if (error != kErrorSuccess) {
    Show(host, kActivationRemovalFailedText);
    outcome.Note(error);
  }
  return outcome.result();
}

}  // namespace korvex
