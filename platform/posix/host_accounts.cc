/*
 * Looks up host accounts in passwd by uid or by name and turns one into its logical form: the name
 * as wide text, and the home or the documents folder as a namespace path. Both lookups share one
 * template that sizes the buffer. Every folder goes through NamespaceFolderOf, which normalises an
 * absolute host path before WindowsPathFor maps it.
 */
#include "platform/posix/host_accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/posix/host_names.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/win32_errno.h"
#include "platform/posix/xdg_user_dirs.h"

namespace korvex::posix {
namespace {

// Runs one of the reentrant passwd lookups with a buffer that grows until
// the entry fits.
template <typename Lookup>
Win32Error LookUp(Lookup lookup, HostAccount* account) {
  // The system's suggested size, or -1 when it has none, in which case 1024 bytes are tried first.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles (1024, 2048, ...) and the lookup
    // runs again; once it reaches 1 MiB, ERANGE is returned as an error.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return Win32ErrorFromErrno(error);
    // Success with no entry means no such account; on this path and on errors, account is left as
    // it was.
    if (found == nullptr) return kErrorNotFound;
    // The passwd strings point into buffer, so they are copied out before it is freed; a null
    // field becomes empty.
    account->name = entry.pw_name != nullptr ? entry.pw_name : "";
    account->uid = entry.pw_uid;
    account->home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    account->gid = entry.pw_gid;
    return kErrorSuccess;
  }
}

}  // namespace

Win32Error LookUpHostAccount(uint32_t uid, HostAccount* account) {
  return LookUp(
      [uid](struct passwd* entry, char* buffer, size_t size,
            struct passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
      },
      account);
}

Win32Error LookUpHostAccount(std::string_view name, HostAccount* account) {
  const std::string text(name);
  // getpwnam_r reads a C string, so "root\0x" would be cut short and find root; such names, and
  // the empty one, are refused without a lookup.
  if (text.empty() || text.find('\0') != std::string::npos) {
    return kErrorNotFound;
  }
  return LookUp(
      [&text](struct passwd* entry, char* buffer, size_t size,
              struct passwd** found) {
        return ::getpwnam_r(text.c_str(), entry, buffer, size, found);
      },
      account);
}

std::wstring NamespaceFolderOf(const std::string& host_folder) {
  if (host_folder.empty() || host_folder.front() != '/') return L"";
  std::string normal =
      std::filesystem::path(host_folder).lexically_normal().string();
  // lexically_normal keeps a trailing separator ("/home/./x/../ann//" gives "/home/ann/"), so it
  // is dropped here, but a lone "/" stays.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return WindowsPathFor(normal).value_or(L"");
}

std::wstring DocumentsFolderOf(const HostAccount& account) {
  if (account.home.empty() || account.home.front() != '/') return L"";
  return NamespaceFolderOf(DocumentsFolderOfHome(account.home, account.uid));
}

UserAccount UserAccountOf(const HostAccount& account) {
  return UserAccount{WideNameFromHost(account.name), account.uid,
                     NamespaceFolderOf(account.home)};
}

}  // namespace korvex::posix
