/*
 * Tests that uid and name lookups of root agree and that absent, empty and NUL-holding names are
 * not found. Also tests that host folders reach namespace form normalised, under Z: or, below the
 * machine root's drive_c, under C:. Relative and empty folders come back empty.
 */
#include "platform/posix/host_accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

class HostAccountsTest : public korvex::testing::MachineRootTest {};

TEST_F(HostAccountsTest, FindsAccountsByIdAndByName) {
  HostAccount root;
  ASSERT_EQ(LookUpHostAccount(0u, &root), kErrorSuccess);
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.uid, 0u);
  EXPECT_EQ(root.gid, 0u);
  HostAccount by_name;
  ASSERT_EQ(LookUpHostAccount(std::string_view("root"), &by_name),
            kErrorSuccess);
  EXPECT_EQ(by_name, root);
  HostAccount none;
  // A uid that no account is expected to hold.
  EXPECT_EQ(LookUpHostAccount(4000000000u, &none), kErrorNotFound);
  EXPECT_EQ(LookUpHostAccount(std::string_view("no-such-user-here"), &none),
            kErrorNotFound);
  EXPECT_EQ(LookUpHostAccount(std::string_view(""), &none), kErrorNotFound);
  // Six bytes with an embedded NUL: the name must not be cut short to "root" and found.
  EXPECT_EQ(LookUpHostAccount(std::string_view("root\0x", 6), &none),
            kErrorNotFound);
}

TEST_F(HostAccountsTest, HomesInNamespaceForm) {
  // Folders under this one map to C: rather than Z:.
  const std::string drive_c = (root_ / "drive_c").string();
  const struct {
    std::string host;
    std::wstring shown;
  } kCases[] = {
      {"/home/ann", L"Z:\\home\\ann"},
      {"/home/ann/", L"Z:\\home\\ann"},
      {"/home/./x/../ann//", L"Z:\\home\\ann"},
      {"/", L"Z:\\"},
      {drive_c + "/Users/ann", L"C:\\Users\\ann"},
      {"home/ann", L""},
      {"", L""},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.host);
    EXPECT_EQ(NamespaceFolderOf(test.host), test.shown);
  }
  // The home reaches namespace form and the name becomes wide text.
  EXPECT_EQ(UserAccountOf({"ann", 1000, "/home/ann"}),
            (UserAccount{L"ann", 1000, L"Z:\\home\\ann"}));
  // Names map losslessly, as file names do.
  EXPECT_EQ(UserAccountOf({"b\xFFob", 1001, ""}).name, L"b\xDCFFob");
}

}  // namespace
}  // namespace korvex::posix
