// The user whose My Documents folder the "<MYDOCUMENTS>" entries of the
// sync table stand for, and that folder.
//
// KorSync may run as root or as a service account, not as the person at
// the keyboard, so it cannot take its own documents folder: it finds the
// console user and that user's folder, and the table keeps both in the
// identity's header, where later runs read the path back. A stored path
// outside "\Documents and Settings\" (one that someone chose) is kept; one
// inside it was derived, and is derived again for the current user.
//
// Where the host's answers come from (Sessions):
// - the console user: on 5.1 and 5.2 (the settings store's version), the
//   user of the session that has the console; on 5.0 and 6.0, the profile
//   list: the ordinary users logged in, in uid order, the first with
//   exactly one session, named by the last component of its home;
// - the running account's "Personal" folder: its HKCU shell-folder value,
//   "%USERPROFILE%" being its home, else its documents folder;
// - running as root or another system account, when the folder names none
//   of the service accounts: the console user's documents folder, never
//   the running account's own.
#ifndef KORVEX_SYNC_USER_PROFILES_H_
#define KORVEX_SYNC_USER_PROFILES_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/sessions.h"
#include "platform/settings_store.h"

namespace korvex {

// The accounts whose name in a "Personal" folder is replaced by the
// console user's, in the order they are tried.
inline constexpr std::wstring_view kServiceAccountNames[] = {
    L"LocalService", L"NetworkService", L"Default User"};

// A stored path that holds this (in this letter case) was derived from a
// profile folder and is derived again; any other is kept.
inline constexpr std::wstring_view kDerivedProfileMark =
    L"\\Documents and Settings\\";

// The shell folders of the running account (HKEY_CURRENT_USER).
inline constexpr wchar_t kUserShellFoldersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
    L"Folders";

// The user name and My Documents path of an identity's header.
struct UserFolders {
  std::wstring user;
  std::wstring path;

  friend bool operator==(const UserFolders&, const UserFolders&) = default;
};

class UserProfiles {
 public:
  UserProfiles(SettingsStore& settings, Sessions& sessions)
      : settings_(settings), sessions_(sessions) {}

  // The refresh of a table's initialisation, after it has read
  // `my_documents_path` from the header (empty when the header's user is):
  // with My Documents entries and no path, the folders are resolved; with
  // a path and no such entries, they are resolved without the user's
  // folder; else nothing changes (nullopt). What is returned goes into the
  // header and becomes the table's My Documents path.
  std::optional<UserFolders> RefreshUserFolders(
      bool has_my_documents_entries, std::wstring_view my_documents_path,
      std::wstring_view stored_path);

  // The header's new user and path, from the path stored in it (whatever
  // its user). `want_my_documents`: the table has My Documents entries.
  UserFolders ResolveUserFolders(bool want_my_documents,
                                 std::wstring_view stored_path);

  // The name of the console user; empty when there is none.
  std::wstring ConsoleUserName();
  // The console user as the profile list gives it; empty when none.
  std::wstring ProfileListUser();
  // The running account's "Personal" folder; empty when unknown.
  std::wstring PersonalFolderOfService();
  // The console user's My Documents folder; empty when unknown.
  std::wstring ConsoleUserPersonalFolder();

 private:
  struct ConsoleUser {
    std::wstring name;
    std::optional<uint32_t> uid;  // none: no account to ask the host about
  };

  ConsoleUser FindConsoleUser();
  ConsoleUser FindProfileListUser();
  std::wstring PersonalFolderOf(const ConsoleUser& user);

  SettingsStore& settings_;
  Sessions& sessions_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_USER_PROFILES_H_
