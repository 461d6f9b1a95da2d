// PathRules: the one per-process record of where Windows lives, which the
// backup and the sync use to leave the Windows and System directories out.
// Built once at program start, read-only afterwards and safe to share
// between threads.
#ifndef KORVEX_FILEOPS_PATH_RULES_H_
#define KORVEX_FILEOPS_PATH_RULES_H_

#include <string>
#include <string_view>

namespace korvex {

class PathRules {
 public:
  // Either folder may be empty when the host could not tell it.
  PathRules(std::wstring windows_dir, std::wstring system_dir);

  // The folders of this machine's namespace (C:\Windows and its
  // system32 folder).
  static PathRules ForThisMachine();

  const std::wstring& windows_dir() const { return windows_dir_; }
  const std::wstring& system_dir() const { return system_dir_; }

  // False for a path that begins with the Windows directory (ignoring case,
  // by text alone: "C:\Windows2" is left out too) or that is the System
  // directory; true otherwise. An unknown Windows directory leaves every
  // path out, since nothing can be shown to lie outside it.
  bool IsOutsideWindows(std::wstring_view path) const;

 private:
  std::wstring windows_dir_;
  std::wstring system_dir_;
};

}  // namespace korvex

#endif  // KORVEX_FILEOPS_PATH_RULES_H_
