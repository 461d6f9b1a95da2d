/*
 * Reads /proc/self/mountinfo into HostMount records and uses them to place mount lines. A
 * removable line keeps its folder only while that folder is a real mount point. A UUID= or LABEL=
 * line gets the target of the file system that carries that tag, with tags read through a
 * TagProbe. HostMounts keeps the watch descriptor, the last table read, and a per-device tag cache
 * that each read clears. Refresh must run before Place for the table to be current.
 */
#include "platform/posix/host_mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>

namespace korvex::posix {
namespace {

constexpr std::string_view kUuidTag = "UUID=";
constexpr std::string_view kLabelTag = "LABEL=";

// Decodes the kernel's "\ooo" escapes of a mountinfo path.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
        text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
        text[i + 3] >= '0' && text[i + 3] <= '7') {
      // Three octal digits make one byte; "\040" gives 0*64 + 4*8 + 0 = 32, a blank. The first
      // digit is limited to 0 to 3, which keeps the value within 255.
      out += static_cast<char>((text[i + 1] - '0') * 64 +
                               (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A decimal number that is the whole of `text`.
bool ParseNumber(std::string_view text, unsigned long* value) {
  // At most ten digits are accepted, so a value fits in 34 bits.
  if (text.empty() || text.size() > 10) return false;
  unsigned long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = number;
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view WithoutTrailingSlashes(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

// The first visible mount of the whole file system whose tags match.
const HostMount* FindTagged(const std::vector<HostMount>& mounts, bool uuid,
                            std::string_view value, const TagProbe& probe) {
  for (size_t i = 0; i < mounts.size(); ++i) {
    const HostMount& mount = mounts[i];
    // Only mounts of a whole file system count, and only those on a device with a nonzero major;
    // this leaves out bind mounts of a folder and virtual devices such as FUSE (0:45), which are
    // never probed.
    if (mount.root != "/" || major(mount.device) == 0) continue;
    bool covered = false;
    // A later mount on the same target hides this one.
    for (size_t j = i + 1; j < mounts.size() && !covered; ++j) {
      covered = mounts[j].target == mount.target;
    }
    if (covered) continue;
    // Probing comes last, so it runs only for mounts that survived the cheaper checks.
    const std::optional<FileSystemTags> tags = probe(mount.device);
    if (!tags) continue;
    if (uuid ? EqualsIgnoringAsciiCase(tags->uuid, value)
             : tags->label == value) {
      return &mount;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<HostMount> ParseMountInfo(std::string_view text) {
  std::vector<HostMount> mounts;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' is taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // id parent major:minor root target options [optional...] - type ...
    std::string_view fields[5];
    size_t count = 0;
    // Fields are split at single blanks, and only the first five are read; the rest of the line is
    // ignored.
    while (count < 5 && !line.empty()) {
      const size_t blank = line.find(' ');
      fields[count++] = line.substr(0, blank);
      line.remove_prefix(blank == std::string_view::npos ? line.size()
                                                         : blank + 1);
    }
    if (count < 5) continue;
    unsigned long id = 0, parent = 0, major_number = 0, minor_number = 0;
    const size_t colon = fields[2].find(':');
    // For example, "30 1 8:17 / /media/usb ..." gives id 30, parent 1, device 8:17. A line with a
    // bad number, no colon, or a target that is not absolute is skipped.
    if (!ParseNumber(fields[0], &id) || !ParseNumber(fields[1], &parent) ||
        colon == std::string_view::npos ||
        !ParseNumber(fields[2].substr(0, colon), &major_number) ||
        !ParseNumber(fields[2].substr(colon + 1), &minor_number) ||
        fields[3].empty() || fields[4].empty() || fields[4][0] != '/') {
      continue;
    }
    mounts.push_back(HostMount{
        .id = static_cast<int>(id),
        .parent_id = static_cast<int>(parent),
        .device = makedev(static_cast<unsigned int>(major_number),
                          static_cast<unsigned int>(minor_number)),
        .root = Unescape(fields[3]),
        .target = Unescape(fields[4]),
    });
  }
  return mounts;
}

bool IsMountPoint(const std::vector<HostMount>& mounts,
                  std::string_view folder) {
  folder = WithoutTrailingSlashes(folder);
  const HostMount* last = nullptr;
  for (const HostMount& mount : mounts) {
    // The last mount on the folder is the one visible there.
    if (mount.target == folder) last = &mount;
  }
  if (last == nullptr) return false;
  // The parent is found by id. For "/srv/bound" (254:1) the parent, mount 1, is also 254:1, so the
  // answer is false; for a tmpfs (0:60) over mount 30 (8:17) it is true.
  for (const HostMount& mount : mounts) {
    if (&mount != last && mount.id == last->parent_id) {
      return mount.device != last->device;
    }
  }
  return true;  // the namespace's own root
}

std::optional<FileSystemTag> ParseFileSystemTag(std::string_view text) {
  FileSystemTag tag;
  if (text.starts_with(kUuidTag)) {
    tag.uuid = true;
    text.remove_prefix(kUuidTag.size());
  } else if (text.starts_with(kLabelTag)) {
    text.remove_prefix(kLabelTag.size());
  } else {
    return std::nullopt;
  }
  // Quotes are dropped only when they enclose the value at both ends; LABEL="" then becomes empty
  // and is refused.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty()) return std::nullopt;
  // value views the caller's text, so that text must outlive the tag.
  tag.value = text;
  return tag;
}

bool SameFileSystemTag(const FileSystemTag& a, const FileSystemTag& b) {
  if (a.uuid != b.uuid) return false;
  return a.uuid ? EqualsIgnoringAsciiCase(a.value, b.value)
                : a.value == b.value;
}

std::vector<MountEntry> PlaceMountLines(const std::vector<MountEntry>& lines,
                                        const std::vector<HostMount>& mounts,
                                        const TagProbe& probe) {
  std::vector<MountEntry> placed;
  placed.reserve(lines.size());
  for (const MountEntry& line : lines) {
    MountEntry entry = line;
    // A tag line becomes the target of its file system, or empty when none is mounted. A removable
    // folder line empties unless it is a mount point. Order and count are kept.
    if (const auto tag = ParseFileSystemTag(line.host_dir)) {
      const HostMount* mount = FindTagged(mounts, tag->uuid, tag->value, probe);
      entry.host_dir = mount != nullptr ? mount->target : "";
    } else if (line.type == DriveType::kRemovable &&
               !IsMountPoint(mounts, line.host_dir)) {
      entry.host_dir.clear();
    }
    placed.push_back(std::move(entry));
  }
  return placed;
}

bool NeedHostMounts(const std::vector<MountEntry>& lines) {
  for (const MountEntry& line : lines) {
    if (line.type == DriveType::kRemovable || IsFileSystemTag(line.host_dir)) {
      return true;
    }
  }
  return false;
}

HostMounts::HostMounts(std::string mountinfo, TagProbe probe)
    : path_(std::move(mountinfo)), probe_(std::move(probe)) {}

bool HostMounts::Refresh() {
  // The first read, or a missing watch descriptor, always leads to a read.
  if (read_ && watch_.valid()) {
    pollfd entry{.fd = watch_.get(), .events = POLLPRI, .revents = 0};
    const int ready = poll(&entry, 1, 0);
    // A failed poll proves nothing unchanged: read again.
    if (ready == 0) return false;
    // Only POLLPRI or POLLERR tell a change; a regular file answers neither, so it is read once.
    if (ready > 0 && (entry.revents & (POLLPRI | POLLERR)) == 0) return false;
  }
  Read();
  return true;
}

void HostMounts::Read() {
  // Opened before the read, so that a change after it shows at the next
  // poll; a change in between is read now and told again, once.
  if (!watch_.valid()) {
    watch_.Reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  }
  ++reads_;
  // Cached tags belong to the previous version of the table.
  tags_.clear();
  std::string text;
  // A fresh descriptor each time, so reading starts from the beginning of the table.
  UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  ssize_t got = -1;
  if (fd.valid()) {
    char buffer[16384];
    while ((got = read(fd.get(), buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  // A table that could not be read whole is read again at the next
  // refresh; until then the last one stands (none at first: no drive).
  read_ = got == 0;
  if (read_) mounts_ = ParseMountInfo(text);
}

std::vector<MountEntry> HostMounts::Place(
    const std::vector<MountEntry>& lines) {
  // Each device is probed at most once per read, including those with no tags, whose nullopt is
  // cached too.
  return PlaceMountLines(lines, mounts_, [this](dev_t device) {
    auto known = tags_.find(device);
    if (known == tags_.end()) {
      known = tags_.emplace(device, probe_(device)).first;
    }
    return known->second;
  });
}

}  // namespace korvex::posix
