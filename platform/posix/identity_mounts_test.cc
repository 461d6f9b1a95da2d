#include "platform/posix/identity_mounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

constexpr char kMounts[] =
    "# drives by identity\n"
    "D:\t/srv/data\tfixed\n"
    "F:\tUUID=3f0c1e2a-77b1-4c1e-9d55-0a1b2c3d4e5f\tremovable\r\n"
    "G:\tLABEL=Backup Disk\tremovable\n"
    "J:\tLABEL=\"Quoted Disk\"\tremovable\n"
    "H:\tUUID=3F0C1E2A-77B1-4C1E-9D55-0A1B2C3D4E5F\tremovable\n"
    "\tLABEL=nameless\tremovable\n"
    "K:\tLABEL=no type\n";

TEST(PrefixForIdentityTest, FirstLineThatNamesTheFileSystem) {
  struct Case {
    const char* identity;
    std::optional<std::wstring> prefix;
  };
  const Case cases[] = {
      {"UUID=3f0c1e2a-77b1-4c1e-9d55-0a1b2c3d4e5f", L"F:"},
      // A UUID is the same in either case; the first line wins.
      {"UUID=3F0C1E2A-77b1-4C1E-9D55-0A1B2C3D4E5F", L"F:"},
      {"LABEL=Backup Disk", L"G:"},
      // Quotes around a value, as /etc/fstab allows, on either side.
      {"LABEL=\"Backup Disk\"", L"G:"},
      {"LABEL=Quoted Disk", L"J:"},
      // Labels are compared exactly.
      {"LABEL=backup disk", std::nullopt},
      {"LABEL=Backup", std::nullopt},
      // Lines without a prefix or a type name nothing.
      {"LABEL=nameless", std::nullopt},
      {"LABEL=no type", std::nullopt},
      // Only the two kinds of identity, never a folder.
      {"/srv/data", std::nullopt},
      {"UUID=", std::nullopt},
      {"PARTUUID=3f0c1e2a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrefixForIdentity(kMounts, c.identity), c.prefix) << c.identity;
  }
}

class MountPrefixForIdentityTest : public korvex::testing::MachineRootTest {};

TEST_F(MountPrefixForIdentityTest, ReadsTheMountsFileOfTheMachineRoot) {
  EXPECT_EQ(MountPrefixForIdentity("LABEL=Backup Disk"), std::nullopt);
  std::ofstream(root_ / "mounts") << kMounts;
  EXPECT_EQ(MountPrefixForIdentity("LABEL=Backup Disk"), L"G:");
}

}  // namespace
}  // namespace korvex::posix
