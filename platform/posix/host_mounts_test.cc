#include "platform/posix/host_mounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/machine_root_test.h"
#include "platform/testing/test_mounts.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TestMount;
using ::testing::ElementsAre;

// A small namespace: the root file system on 254:1, a USB stick mounted
// on /media/usb, a folder of the root file system bound onto itself, a
// FUSE mount, and a stick mounted twice.
constexpr char kMountInfo[] =
    "1 0 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "20 1 0:20 / /proc rw,nosuid - proc proc rw\n"
    "30 1 8:17 / /media/usb rw,relatime shared:7 - vfat /dev/sdb1 rw\n"
    "31 1 254:1 /srv/bound /srv/bound rw - ext4 /dev/vda1 rw\n"
    "32 1 0:45 / /home/ann/fuse rw - fuse.sshfs /dev/sdb1 rw\n"
    "33 1 8:33 / /media/My\\040Stick rw - ext4 /dev/sdc1 rw\n"
    "34 1 8:33 /photos /srv/photos rw - ext4 /dev/sdc1 rw\n";

dev_t Dev(unsigned int major_number, unsigned int minor_number) {
  return makedev(major_number, minor_number);
}

TEST(HostMountsTest, MountInfoLinesAreReadWithTheirEscapes) {
  const std::vector<HostMount> mounts = ParseMountInfo(
      std::string(kMountInfo) +
      "bad line\n"
      "40 1 8:1 /\n"
      "41 x 8:1 / /x rw - ext4 /dev/sda1 rw\n"
      "42 1 8 / /x rw - ext4 /dev/sda1 rw\n"
      "43 1 8:49 / relative rw - ext4 /dev/sdd1 rw\n"
      "44 1 8:65 / /tab\\011and\\134backslash rw - ext4 /dev/sde1 rw");
  ASSERT_EQ(mounts.size(), 8u);
  EXPECT_EQ(mounts[0], (HostMount{.id = 1,
                                  .parent_id = 0,
                                  .device = Dev(254, 1),
                                  .root = "/",
                                  .target = "/"}));
  EXPECT_EQ(mounts[5].target, "/media/My Stick");
  EXPECT_EQ(mounts[6].root, "/photos");
  EXPECT_EQ(mounts[7].target, "/tab\tand\\backslash");
  EXPECT_EQ(mounts[7].device, Dev(8, 65));
}

TEST(HostMountsTest, AFolderIsAMountPointOnlyOnAnotherDeviceThanItsParent) {
  const std::vector<HostMount> mounts = ParseMountInfo(
      std::string(kMountInfo) +
      // A tmpfs mounted over the stick: the last mount on a folder counts.
      "50 30 0:60 / /media/usb rw - tmpfs tmpfs rw\n"
      "51 1 254:1 /home/ann /media/bind rw - ext4 /dev/vda1 rw\n");
  struct Case {
    const char* folder;
    bool mount_point;
  };
  const Case cases[] = {
      {"/media/usb", true},
      {"/media/usb/", true},
      {"/media/My Stick", true},
      {"/", true},
      {"/proc", true},
      {"/srv/bound", false},   // bound onto itself: the same file system
      {"/media/bind", false},  // a folder of the same file system
      {"/srv/photos", true},   // a folder of another file system
      {"/media", false},
      {"/media/usb/sub", false},
      {"/media/us", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMountPoint(mounts, c.folder), c.mount_point) << c.folder;
  }
}

// Probes that answer from a table and count what they were asked.
struct FakeProbe {
  std::map<dev_t, FileSystemTags> tags;
  std::vector<dev_t> asked;

  TagProbe Function() {
    return [this](dev_t device) -> std::optional<FileSystemTags> {
      asked.push_back(device);
      auto found = tags.find(device);
      if (found == tags.end()) return std::nullopt;
      return found->second;
    };
  }
};

TEST(HostMountsTest, LinesArePlacedWhereTheirDriveIsMounted) {
  const std::vector<HostMount> mounts = ParseMountInfo(kMountInfo);
  FakeProbe probe;
  probe.tags = {
      {Dev(254, 1), {.uuid = "root-uuid", .label = "system"}},
      {Dev(8, 17), {.uuid = "1234-ABCD", .label = "STICK"}},
      {Dev(8, 33),
       {.uuid = "0b1c2d3e-aaaa-bbbb-cccc-000000000001", .label = "My Stick"}},
  };
  struct Case {
    const char* line;
    const char* placed;  // "" for not ready
  };
  const Case cases[] = {
      {"E:\t/media/usb\tremovable", "/media/usb"},
      {"E:\t/media/usb/\tremovable", "/media/usb/"},
      {"E:\t/srv/bound\tremovable", ""},
      {"E:\t/media/gone\tremovable", ""},
      {"E:\t/media/gone\tfixed", "/media/gone"},  // only removable lines
      {"E:\tUUID=1234-ABCD\tremovable", "/media/usb"},
      {"E:\tUUID=1234-abcd\tfixed", "/media/usb"},  // UUIDs ignore case
      {"E:\tUUID=\"1234-ABCD\"\tremovable", "/media/usb"},
      {"E:\tLABEL=STICK\tremovable", "/media/usb"},
      {"E:\tLABEL=stick\tremovable", ""},  // labels do not
      // The whole file system, not the bind mount of its folder.
      {"E:\tLABEL=My Stick\tremovable", "/media/My Stick"},
      {"E:\tUUID=0B1C2D3E-AAAA-BBBB-CCCC-000000000001\tremovable",
       "/media/My Stick"},
      {"E:\tUUID=not-mounted\tremovable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<MountEntry> lines = ParseMountLines(c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(NeedHostMounts(lines) ||
                lines[0].type != DriveType::kRemovable);
    const std::vector<MountEntry> placed =
        PlaceMountLines(lines, mounts, probe.Function());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].host_dir, c.placed);
    EXPECT_EQ(placed[0].prefix, L"E:");
    EXPECT_EQ(placed[0].type, lines[0].type);
  }
  // The FUSE mount (0:45) is never probed: the tags of its source device
  // are not its own.
  for (dev_t device : probe.asked) EXPECT_NE(major(device), 0u);
}

TEST(HostMountsTest, FileSystemLinesAreWellFormedOrLeftOut) {
  const std::vector<MountEntry> lines = ParseMountLines(
      "E:\tUUID=abcd\tremovable\n"
      "F:\tLABEL=Backup Drive\tfixed\n"
      "G:\tUUID=\tremovable\n"
      "H:\tLABEL=\"\"\tremovable\n"
      "I:\tPARTUUID=abcd\tremovable\n"
      "J:\tuuid=abcd\tremovable\n");
  EXPECT_THAT(
      lines,
      ElementsAre(MountEntry{L"E:", "UUID=abcd", DriveType::kRemovable},
                  MountEntry{L"F:", "LABEL=Backup Drive", DriveType::kFixed}));
  // Until placed, such a line is not ready: it has no folder in the table.
  MountTable table = MergeMountTable({}, lines);
  for (const ResolvedMount& mount : table) {
    if (mount.entry.prefix == L"E:" || mount.entry.prefix == L"F:") {
      EXPECT_FALSE(IsReady(mount.entry)) << mount.entry.prefix;
    }
  }
  EXPECT_FALSE(NeedHostMounts(ParseMountLines("E:\t/srv/e\tfixed\n")));
}

class HostMountsFileTest : public korvex::testing::MachineRootTest {};

TEST_F(HostMountsFileTest, TagsAreProbedOncePerVersionOfTheTable) {
  const fs::path info = root_ / "mountinfo";
  std::ofstream(info) << kMountInfo;
  FakeProbe probe;
  probe.tags = {{Dev(8, 17), {.uuid = "1234-ABCD", .label = "STICK"}}};
  HostMounts host(info.string(), probe.Function());
  EXPECT_TRUE(host.Refresh());
  // A file that is no mount table tells no change: it is read once.
  EXPECT_FALSE(host.Refresh());
  EXPECT_EQ(host.reads(), 1u);
  const std::vector<MountEntry> lines =
      ParseMountLines("E:\tUUID=1234-ABCD\tremovable\n");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(host.Place(lines).at(0).host_dir, "/media/usb");
  }
  // One probe per device looked at, however often lines are placed.
  std::vector<dev_t> once = probe.asked;
  std::sort(once.begin(), once.end());
  EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end());
}

// The real table: a poll costs no read while nothing is mounted or
// unmounted, and a mount or an unmount is seen at the next refresh.
TEST_F(HostMountsFileTest, MountsAndUnmountsAreSeenAtTheNextRefresh) {
  HostMounts host;
  EXPECT_TRUE(host.Refresh());
  const fs::path folder = root_ / "stick";
  fs::create_directories(folder);
  const std::vector<MountEntry> lines =
      ParseMountLines("E:\t" + folder.string() + "\tremovable\n");

  // Others on this machine may mount at any time: a read tells a change,
  // a refresh without one must not read.
  int quiet = 0;
  for (int i = 0; i < 50; ++i) {
    const uint64_t before = host.reads();
    if (!host.Refresh()) {
      EXPECT_EQ(host.reads(), before);
      ++quiet;
    }
  }
  EXPECT_GT(quiet, 0);
  EXPECT_EQ(host.Place(lines).at(0).host_dir, "");

  std::unique_ptr<TestMount> mount;
  const std::string why = TestMount::Tmpfs(folder, &mount);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(host.Refresh());
  EXPECT_EQ(host.Place(lines).at(0).host_dir, folder.string());
  ASSERT_TRUE(mount->Unmount());
  EXPECT_TRUE(host.Refresh());
  EXPECT_EQ(host.Place(lines).at(0).host_dir, "");
}

TEST_F(HostMountsFileTest, AFileSystemIsFoundByItsTagsWhereverItIsMounted) {
  const std::string uuid = korvex::testing::RandomUuid();
  const std::string label = "KVX" + uuid.substr(0, 8);
  std::unique_ptr<TestMount> mount;
  const std::string why =
      TestMount::Ext4(root_ / "disk.img", root_ / "first", uuid, label, &mount);
  if (!why.empty()) GTEST_SKIP() << why;

  const std::optional<FileSystemTags> tags =
      ProbeFileSystemTags(mount->device());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->uuid, uuid);
  EXPECT_EQ(tags->label, label);
  // A device number that is no block device.
  EXPECT_EQ(ProbeFileSystemTags(makedev(0, 1)), std::nullopt);

  const std::vector<MountEntry> lines = ParseMountLines(
      "E:\tUUID=" + uuid + "\tremovable\nF:\tLABEL=" + label + "\tfixed\n");
  HostMounts host;
  host.Refresh();
  std::vector<MountEntry> placed = host.Place(lines);
  EXPECT_EQ(placed.at(0).host_dir, (root_ / "first").string());
  EXPECT_EQ(placed.at(1).host_dir, (root_ / "first").string());

  ASSERT_TRUE(mount->Unmount());
  host.Refresh();
  placed = host.Place(lines);
  EXPECT_EQ(placed.at(0).host_dir, "");
  EXPECT_EQ(placed.at(1).host_dir, "");

  ASSERT_EQ(mount->MountAgain(root_ / "second"), "");
  host.Refresh();
  EXPECT_EQ(host.Place(lines).at(0).host_dir, (root_ / "second").string());
}

}  // namespace
}  // namespace korvex::posix
