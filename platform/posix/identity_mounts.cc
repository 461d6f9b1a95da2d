/*
 * Looks up the drive prefix that a mounts file gives to a file system named by UUID= or LABEL=.
 * PrefixForIdentity works on text that is already read, and MountPrefixForIdentity reads the
 * machine root's mounts file and passes it on.
 */
#include "platform/posix/identity_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/host_mounts.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// A mounts file of people's lines stays far below this.
constexpr size_t kMountsFileLimit = 1 << 20;

}  // namespace

std::optional<std::wstring> PrefixForIdentity(std::string_view mounts_text,
                                              std::string_view identity) {
  // An identity of any other kind, or a malformed one, parses to nothing and gives nullopt at
  // once.
  const auto wanted = ParseFileSystemTag(identity);
  if (!wanted) return std::nullopt;
  for (const MountEntry& entry : ParseMountLines(mounts_text)) {
    // Only lines that ParseMountLines keeps are checked, in file order, so the first matching line
    // wins; tag comparison applies the case rules.
    const auto tag = ParseFileSystemTag(entry.host_dir);
    if (tag && SameFileSystemTag(*tag, *wanted)) return entry.prefix;
  }
  return std::nullopt;
}

std::optional<std::wstring> MountPrefixForIdentity(std::string_view identity) {
  // Read as the namespace reads it (mounts_file.cc): the root may be a link.
  const std::string path = (KorvexRoot() / "mounts").string();
  // O_NONBLOCK keeps a FIFO at that path from blocking the open; the S_ISREG check below then
  // refuses anything that is not a regular file.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  std::string text;
  // Reading is capped at kMountsFileLimit, and any read error gives nullopt.
  if (ReadRestOfFile(fd.get(), kMountsFileLimit, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  return PrefixForIdentity(text, identity);
}

}  // namespace korvex::posix
