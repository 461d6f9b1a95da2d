/*
 * Works out which user's My Documents folder a sync table's header should name, and that folder.
 * RefreshUserFolders decides from what the header holds whether to resolve at all, and
 * ResolveUserFolders either keeps a chosen stored path or derives a new one. FindConsoleUser picks
 * between the console session's user and FindProfileListUser by the stored Windows version.
 * PersonalFolderOf starts from the running account's own folder (PersonalFolderOfService) and
 * turns it into the console user's. No method reports an error: failed lookups show up as empty
 * names or paths, or as a value left unexpanded.
 */
#include "sync/user_profiles.h"

#include <vector>

#include "platform/text.h"
#include "platform/windows_version.h"
#include "sync/sync_registry.h"

namespace korvex {
namespace {

// Expanded only when the Personal value starts with it; any other variable, or this one later in
// the value, is left as it is.
constexpr std::wstring_view kUserProfileVariable = L"%USERPROFILE%";

// The expansion of a variable fills at most this many characters with its
// zero.
constexpr size_t kExpansionLimit = 260;

// The text after the last "\" (all of it when there is none).
std::wstring LastComponent(std::wstring_view path) {
  // For example "Z:\srv\people\anna" gives "anna", and a home at the root such as "Z:\" gives an
  // empty name.
  const size_t slash = path.rfind(L'\\');
  return std::wstring(
      slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<UserFolders> UserProfiles::RefreshUserFolders(
    bool has_my_documents_entries, std::wstring_view my_documents_path,
    std::wstring_view stored_path) {
  // The table has My Documents entries but the header gave no path, so both the user and the path
  // are resolved.
  if (has_my_documents_entries && my_documents_path.empty()) {
    return ResolveUserFolders(true, stored_path);
  }
  // A path but no entries: resolve without asking for a user, so a derived path ends empty and a
  // chosen one is kept with an empty user.
  if (!has_my_documents_entries && !my_documents_path.empty()) {
    return ResolveUserFolders(false, stored_path);
  }
  return std::nullopt;
}

UserFolders UserProfiles::ResolveUserFolders(bool want_my_documents,
                                             std::wstring_view stored_path) {
  // The search is case-sensitive: "D:\Papers" and "C:\documents and settings\old\x" are kept,
  // while "C:\Documents and Settings\old\My Documents" is derived again.
  const bool keep = !stored_path.empty() &&
                    stored_path.find(kDerivedProfileMark) == std::wstring::npos;
  UserFolders folders;
  if (keep) {
    folders.path = std::wstring(stored_path);
    // A kept path still gets the current console user's name when the table has My Documents
    // entries.
    if (want_my_documents) folders.user = FindConsoleUser().name;
    return folders;
  }
  if (want_my_documents) {
    // One answer for both, so that the path is the named user's.
    const ConsoleUser user = FindConsoleUser();
    folders.user = user.name;
    // With no named user the path stays empty, even when a derived path was stored before.
    if (!user.name.empty()) folders.path = PersonalFolderOf(user);
  }
  return folders;
}

std::wstring UserProfiles::ConsoleUserName() { return FindConsoleUser().name; }

std::wstring UserProfiles::ProfileListUser() {
  return FindProfileListUser().name;
}

std::wstring UserProfiles::ConsoleUserPersonalFolder() {
  return PersonalFolderOf(FindConsoleUser());
}

UserProfiles::ConsoleUser UserProfiles::FindConsoleUser() {
  const WindowsVersion version = ReadWindowsVersion(settings_);
  // Versions 5.1 and 5.2 pass (major above 4, minor not 0); 5.0 and 6.0 fall back to the profile
  // list.
  if (!(version.major > 4 && version.minor != 0)) return FindProfileListUser();
  // The session functions' answer: the user of the console session.
  const std::optional<ConsoleSession> console =
      sessions_.ActiveConsoleSession();
  // No console session, or one with no user on it, gives an empty name and no uid.
  if (!console || !console->uid) return {};
  UserAccount account;
  if (sessions_.FindUserById(*console->uid, &account) != kErrorSuccess) {
    return {};
  }
  return {account.name, account.uid};
}

UserProfiles::ConsoleUser UserProfiles::FindProfileListUser() {
  std::vector<LoggedInUser> users;
  if (sessions_.LoggedInUsers(&users) != kErrorSuccess) return {};
  const UserIdRange ordinary = sessions_.OrdinaryUserIds();
  for (const LoggedInUser& user : users) {
    // System accounts stand for the well-known profiles, which the list
    // leaves out.
    if (!ordinary.Contains(user.uid)) continue;
    // Users with zero or several sessions are passed over; the first remaining user in the order
    // LoggedInUsers returns ends the search, whatever follows.
    if (user.sessions.size() != 1) continue;
    UserAccount account;
    if (sessions_.FindUserById(user.uid, &account) != kErrorSuccess) {
      // The uid is kept even when the account can't be looked up, but the name is empty.
      return {L"", user.uid};
    }
    return {LastComponent(account.home), user.uid};
  }
  return {};
}

std::wstring UserProfiles::PersonalFolderOfService() {
  std::wstring folder = SyncRegistry(settings_).ReadString(
      RegistryHive::kCurrentUser, kUserShellFoldersKey, L"Personal");
  const uint32_t self = sessions_.ProcessUserId();
  if (folder.starts_with(kUserProfileVariable)) {
    UserAccount account;
    // A variable that cannot be expanded stays as it is.
    if (sessions_.FindUserById(self, &account) == kErrorSuccess &&
        !account.home.empty()) {
      // A home of kExpansionLimit characters or more gives an empty folder instead of an
      // expansion.
      if (account.home.size() >= kExpansionLimit) return L"";
      folder.replace(0, kUserProfileVariable.size(), account.home);
    }
    return folder;
  }
  // Only an empty value falls back to the account's documents folder; any other text, such as an
  // unexpanded variable, is returned as read.
  if (folder.empty() &&
      sessions_.DocumentsFolder(self, &folder) != kErrorSuccess) {
    // A failed lookup leaves the result empty.
    folder.clear();
  }
  return folder;
}

std::wstring UserProfiles::PersonalFolderOf(const ConsoleUser& user) {
  std::wstring folder = PersonalFolderOfService();
  for (std::wstring_view account : kServiceAccountNames) {
    const size_t at = folder.find(account);
    // A match at position 0 is not replaced and the next name is tried; only the first match of a
    // name is replaced, so "C:\LocalService\LocalService" becomes "C:\carl\LocalService".
    if (at != std::wstring::npos && at > 0) {
      return folder.replace(at, account.size(), user.name);
    }
  }
  // An ordinary running account keeps its own folder even when another user has the console.
  if (sessions_.OrdinaryUserIds().Contains(sessions_.ProcessUserId())) {
    return folder;
  }
  // A system account's own folder is nobody's documents.
  std::wstring documents;
  // Without a uid, as when no one is at the console, there is no account whose documents folder
  // could be asked for.
  if (!user.uid ||
      sessions_.DocumentsFolder(*user.uid, &documents) != kErrorSuccess) {
    return L"";
  }
  return documents;
}

}  // namespace korvex
