/*
 * Tests path resolution in a fixture with its own machine root, whose mounts file each test may
 * rewrite. The cases cover the default drives, mounts file lines that add or replace drives,
 * malformed lines that are ignored, lossless name mapping, the length rule, the Windows error
 * codes for unknown roots, attached volumes that appear and go, and the reverse mapping from host
 * paths with its round trip.
 */
#include "platform/posix/host_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/attached_mounts.h"
#include "platform/posix/mount_table.h"
#include "platform/testing/fake_attached_volumes.h"
#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

class HostPathsTest : public korvex::testing::MachineRootTest {
 protected:
  // Replaces the mounts file (a new inode, so the table sees it at once).
  void WriteMounts(const std::string& text) {
    // Writing to a temporary name and renaming gives the mounts file a new inode instead of
    // changing the old one in place.
    fs::path temporary = root_ / "mounts.new";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, root_ / "mounts");
  }

  std::string Host(const std::wstring& path) {
    std::optional<std::string> host = HostPathFor(path);
    return host ? *host : "<none>";
  }
};

TEST_F(HostPathsTest, DefaultsAreTheRootsDriveCAndTheHostRootAsZ) {
  EXPECT_EQ(Host(L"C:\\ProgramData\\Korvex"),
            (root_ / "drive_c/ProgramData/Korvex").string());
  EXPECT_EQ(Host(L"c:\\kvxtapstone.log"),
            (root_ / "drive_c/kvxtapstone.log").string());
  EXPECT_EQ(Host(L"Z:\\home\\ann\\Documents"), "/home/ann/Documents");
  EXPECT_EQ(Host(L"Z:\\"), "/");
  EXPECT_EQ(Host(L"/usr/bin/env"), "/usr/bin/env");
  // A letter that no default or mounts line provides does not resolve.
  EXPECT_EQ(Host(L"Q:\\x"), "<none>");
}

TEST_F(HostPathsTest, MountsFileAddsAndReplacesDefaults) {
  WriteMounts(
      "# test drives\n"
      "E:\t/srv/e\tfixed\n"
      "z:\t/srv/z\tfixed\n"
      "\\\\nas\\Public\t/mnt/public\tremote\r\n"
      "C:\\Users\\ann\t/home/ann\tfixed\n"
      "C:\\Users\\ann\\Music\t/media/music/\tfixed\n");
  EXPECT_EQ(Host(L"E:\\Backup"), "/srv/e/Backup");
  // A bare drive "e:" resolves to the mount's own folder.
  EXPECT_EQ(Host(L"e:"), "/srv/e");
  // A mounts line for a letter that has a default replaces that default.
  EXPECT_EQ(Host(L"Z:\\etc"), "/srv/z/etc");  // replaced default
  // The server and share names match regardless of case.
  EXPECT_EQ(Host(L"\\\\NAS\\public\\x"), "/mnt/public/x");
  // The "\\?\UNC\" form reaches the same share.
  EXPECT_EQ(Host(L"\\\\?\\UNC\\nas\\Public\\x"), "/mnt/public/x");
  // The share name alone is not enough; the server must match as well.
  EXPECT_EQ(Host(L"\\\\other\\Public\\x"), "<none>");
  // The longest prefix wins; deeper components compare exactly.
  EXPECT_EQ(Host(L"C:\\Users\\ann\\Music\\a.mp3"), "/media/music/a.mp3");
  EXPECT_EQ(Host(L"C:\\Users\\ann\\Documents"), "/home/ann/Documents");
  // Deeper components compare exactly, so "Ann" does not match the "ann" prefix and falls back to
  // the C: default.
  EXPECT_EQ(Host(L"C:\\Users\\Ann\\Documents"),
            (root_ / "drive_c/Users/Ann/Documents").string());
  // Paths outside any mounts line still go to the default drive C:.
  EXPECT_EQ(Host(L"C:\\Windows"), (root_ / "drive_c/Windows").string());
}

TEST_F(HostPathsTest, MalformedLinesAreIgnored) {
  WriteMounts(
      "F:\t/srv/f\n"                  // no type
      "G:\t/srv/g\tfloppy\n"          // unknown type
      "H:\trelative/dir\tfixed\n"     // host folder not absolute
      "I\t/srv/i\tfixed\n"            // no drive
      "J:\t/srv/j\tfixed\textra\n"    // too many fields
      "\\\\lonely\t/srv/k\tremote\n"  // server without share
      "K:\\a*b\t/srv/k\tfixed\n"      // wildcard in prefix
      "L:\t/srv/l\tcdrom\n");
  for (const wchar_t* path :
       {L"F:\\x", L"G:\\x", L"H:\\x", L"J:\\x", L"K:\\a"}) {
    EXPECT_EQ(Host(path), "<none>")
        << "line for " << static_cast<char>(path[0]) << " used";
  }
  // cdrom is a known type, so this line is used.
  EXPECT_EQ(Host(L"L:\\x"), "/srv/l/x");
  // Parses the line directly to check that the type is kept as well as the mapping.
  std::vector<MountEntry> parsed = ParseMountLines("L:\t/srv/l\tcdrom\n");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].type, DriveType::kCdrom);
}

TEST_F(HostPathsTest, NamesMapLosslesslyIntoHostPaths) {
  EXPECT_EQ(Host(L"Z:\\tmp\\a\uF05Cb"), "/tmp/a\\b");
  EXPECT_EQ(Host(L"Z:\\tmp\\\xDCFF"), "/tmp/\xFF");
  EXPECT_EQ(Host(L"Z:\\tmp\\\U0001F600"), "/tmp/\xF0\x9F\x98\x80");
}

TEST_F(HostPathsTest, LengthRuleAppliesToOrdinaryFormsOnly) {
  std::wstring deep = L"Z:\\tmp\\" + std::wstring(253, L'd');
  // Guards the premise: "Z:\tmp\" plus 253 names is at least 260 characters.
  ASSERT_GE(deep.size(), 260u);
  HostPath host;
  EXPECT_EQ(ResolveHostPath(deep, PathRules{}, &host),
            kErrorFilenameExcedRange);
  // The "\\?\" form skips the length rule and still resolves through Z:.
  EXPECT_EQ(ResolveHostPath(L"\\\\?\\" + deep, PathRules{}, &host),
            kErrorSuccess);
  EXPECT_EQ(host.path, "/tmp/" + std::string(253, 'd'));
}

TEST_F(HostPathsTest, UnknownRootsGiveTheWindowsErrors) {
  HostPath host;
  // An unknown drive gives kErrorPathNotFound, while an unknown share gives kErrorBadNetPath.
  EXPECT_EQ(ResolveHostPath(L"Q:\\x", PathRules{}, &host), kErrorPathNotFound);
  EXPECT_EQ(ResolveHostPath(L"\\\\srv\\share\\x", PathRules{}, &host),
            kErrorBadNetPath);
}

TEST_F(HostPathsTest, AttachedVolumesAddLettersWhileAttached) {
  korvex::testing::FakeAttachedVolumes drives;
  AttachedMounts attached(&drives);
  auto host = [&](const std::wstring& path) {
    std::optional<std::string> mapped = HostPathFor(path, &attached);
    return mapped ? *mapped : "<none>";
  };
  const AttachedVolume f{L'F', L"NTFS", "/srv/drive-f", L"KX1"};
  drives.Set({f});
  EXPECT_EQ(host(L"F:\\Backup"), "/srv/drive-f/Backup");
  // A lookup that is not given the drives does not see them.
  EXPECT_EQ(Host(L"F:\\Backup"), "<none>");
  drives.Set({});  // the drive was detached
  EXPECT_EQ(host(L"F:\\Backup"), "<none>");
  drives.Set({f});
  // The mounts file outranks an attached volume.
  WriteMounts("F:\t/srv/other\tfixed\n");
  // A mounts file line outranks an attached volume for the same letter, and emptying the file
  // brings the attached volume back.
  EXPECT_EQ(host(L"F:\\Backup"), "/srv/other/Backup");
  WriteMounts("");
  EXPECT_EQ(host(L"F:\\Backup"), "/srv/drive-f/Backup");
}

TEST_F(HostPathsTest, HostPathsMapBackThroughTheLongestHostFolder) {
  WriteMounts("E:\t/srv/e\tfixed\n\\\\nas\\pub\t/mnt/pub\tremote\n");
  EXPECT_EQ(WindowsPathFor("/srv/e/Backup/x.txt"), L"E:\\Backup\\x.txt");
  EXPECT_EQ(WindowsPathFor("/srv/e"), L"E:\\");
  // /srv/eve is not under /srv/e, so it falls to the host-root drive Z:.
  EXPECT_EQ(WindowsPathFor("/srv/eve"), L"Z:\\srv\\eve");
  EXPECT_EQ(WindowsPathFor("/mnt/pub/a"), L"\\\\nas\\pub\\a");
  EXPECT_EQ(WindowsPathFor((root_ / "drive_c/Windows").string()),
            L"C:\\Windows");
  EXPECT_EQ(WindowsPathFor("/tmp/a\\b/\xFF"), L"Z:\\tmp\\a\uF05Cb\\\xDCFF");
  EXPECT_EQ(WindowsPathFor("relative"), std::nullopt);
  std::string deep = "/srv/e/" + std::string(300, 'x');
  // A path over the length limit comes back in the "\\?\" form.
  EXPECT_EQ(WindowsPathFor(deep), L"\\\\?\\E:\\" + std::wstring(300, L'x'));
  // And every such path leads back to the same host path.
  for (const std::string& host : std::vector<std::string>{
           "/srv/e/Backup/x.txt", "/tmp/a\\b/\xFF", deep}) {
    // Each Windows path that is produced resolves back to exactly the host path it came from.
    EXPECT_EQ(HostPathFor(*WindowsPathFor(host)), host);
  }
}

}  // namespace
}  // namespace korvex::posix
