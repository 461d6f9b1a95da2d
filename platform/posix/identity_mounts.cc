#include "platform/posix/identity_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/posix/korvex_root.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

constexpr std::string_view kUuid = "UUID=";
constexpr std::string_view kLabel = "LABEL=";
// A mounts file of people's lines stays far below this.
constexpr size_t kMountsFileLimit = 1 << 20;

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool NamesIdentity(std::string_view column, std::string_view identity) {
  if (identity.starts_with(kUuid)) {
    return column.starts_with(kUuid) && SameIgnoringAsciiCase(column, identity);
  }
  return column == identity;
}

}  // namespace

std::optional<std::wstring> PrefixForIdentity(std::string_view mounts_text,
                                              std::string_view identity) {
  const bool known = (identity.starts_with(kUuid) && identity.size() > 5) ||
                     (identity.starts_with(kLabel) && identity.size() > 6);
  if (!known) return std::nullopt;
  for (const MountEntry& entry : ParseMountLines(mounts_text)) {
    if (NamesIdentity(entry.host_dir, identity)) return entry.prefix;
  }
  return std::nullopt;
}

std::optional<std::wstring> MountPrefixForIdentity(std::string_view identity) {
  // Read as the namespace reads it (mounts_file.cc): the root may be a link.
  const std::string path = (KorvexRoot() / "mounts").string();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  std::string text;
  if (ReadRestOfFile(fd.get(), kMountsFileLimit, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  return PrefixForIdentity(text, identity);
}

}  // namespace korvex::posix
