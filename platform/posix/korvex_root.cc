#include "platform/posix/korvex_root.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace korvex::posix {

std::filesystem::path KorvexRoot() {
  const char* root = std::getenv("KORVEX_ROOT");
  if (root == nullptr || *root == '\0') return "/var/lib/korvex";
  return std::filesystem::path(root).lexically_normal();
}

std::string KorvexRootNamespace() {
  // FNV-1a over the normalised root: short, stable across processes and
  // builds, and different for the roots that tests create side by side.
  std::string root = KorvexRoot().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : root) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(hash));
  return std::string(text, 10);
}

bool EnsureMachineRoot() {
  std::error_code error;
  const std::filesystem::path drive_c = KorvexRoot() / "drive_c";
  if (std::filesystem::is_directory(drive_c, error)) return true;
  std::filesystem::create_directories(drive_c, error);
  if (error) {
    errno = error.value();
    return false;
  }
  return true;
}

}  // namespace korvex::posix
