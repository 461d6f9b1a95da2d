#include "platform/posix/file_system_tags.h"

#include <blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>

#include "platform/posix/unique_fd.h"

namespace korvex::posix {
namespace {

struct ProbeFree {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::string Value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 ||
      data == nullptr) {
    return "";
  }
  // The length counts the terminating zero.
  std::string value(data, length);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

}  // namespace

std::optional<FileSystemTags> ProbeFileSystemTags(dev_t device) {
  if (major(device) == 0) return std::nullopt;  // no block device
  char* name = blkid_devno_to_devname(device);
  if (name == nullptr) return std::nullopt;
  UniqueFd fd(open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::free(name);
  // The node found must be the device asked for, not whatever took its
  // name since.
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) ||
      st.st_rdev != device) {
    return std::nullopt;
  }
  std::unique_ptr<blkid_struct_probe, ProbeFree> probe(blkid_new_probe());
  if (probe == nullptr ||
      blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0) {
    return std::nullopt;
  }
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(
      probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  // Safe probing: a device that carries signatures of two file systems
  // names neither.
  if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
  return FileSystemTags{.uuid = Value(probe.get(), "UUID"),
                        .label = Value(probe.get(), "LABEL")};
}

}  // namespace korvex::posix
