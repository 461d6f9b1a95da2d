// The host's accounts (passwd, through the name service: files, LDAP,
// systemd-userdb) and their form in the logic: wide names and homes in
// namespace form.
#ifndef KORVEX_PLATFORM_POSIX_HOST_ACCOUNTS_H_
#define KORVEX_PLATFORM_POSIX_HOST_ACCOUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sessions.h"
#include "platform/win32_error.h"

namespace korvex::posix {

struct HostAccount {
  std::string name;
  uint32_t uid = 0;
  std::string home;  // as passwd gives it
  // The primary group; 0 for an account that passwd does not hold (a
  // simulated user).
  uint32_t gid = 0;

  friend bool operator==(const HostAccount&, const HostAccount&) = default;
};

// getpwuid_r and getpwnam_r: kErrorNotFound when there is no such account,
// another code when the lookup itself failed.
Win32Error LookUpHostAccount(uint32_t uid, HostAccount* account);
Win32Error LookUpHostAccount(std::string_view name, HostAccount* account);

// The name mapped losslessly to wide text, the home to its namespace form
// (empty when it is not an absolute path).
UserAccount UserAccountOf(const HostAccount& account);

// The account's documents folder in namespace form (DocumentsFolderOfHome
// of xdg_user_dirs.h); empty when its home is not an absolute path.
std::wstring DocumentsFolderOf(const HostAccount& account);

// An absolute host folder in namespace form, lexically normalised and
// without a trailing separator; empty for anything else.
std::wstring NamespaceFolderOf(const std::string& host_folder);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_HOST_ACCOUNTS_H_
