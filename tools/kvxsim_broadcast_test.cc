/*
 * Checks the block that BroadcastBlock builds from a parsed `broadcast` command and the parser's
 * refusals, then checks that WriteDeviceClasses stores a DeviceInstance value for each interface
 * of a drive. The offsets the tests read give the block's layout: a 4-byte word at 4, a 60-byte
 * name field from 20 to 80, a path field from 80 to 348, and a 2-byte code at 348, 350 bytes in
 * all.
 */
#include "tools/kvxsim_broadcast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device_interfaces.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"

namespace korvex {
namespace {

// Parses, and fails the test on a refusal, but still returns the half-filled command so the test
// can go on.
KvxsimCommand Parsed(const std::vector<std::string>& args) {
  KvxsimCommand command;
  std::string error;
  EXPECT_TRUE(ParseKvxsimCommand(args, &command, &error)) << error;
  return command;
}

// Copies `bytes` bytes (at most 4) into a zeroed word, so a 2-byte field such as the code reads as
// its value on a little-endian host.
uint32_t Word(const std::vector<uint8_t>& block, size_t at, size_t bytes) {
  uint32_t value = 0;
  std::memcpy(&value, block.data() + at, bytes);
  return value;
}

// The text of the field [at, end) up to its first NUL; a field with no NUL comes back whole.
std::string Text(const std::vector<uint8_t>& block, size_t at, size_t end) {
  std::string text(block.begin() + at, block.begin() + end);
  return text.substr(0, text.find('\0'));
}

TEST(KvxsimBroadcastTest, TheDefaultsMakeAPressOfTheDrive) {
  const std::vector<uint8_t> block =
      BroadcastBlock(Parsed({"broadcast", "SN0001"}));
  // Without options the type word is 0, the name is the default event name, the path is the disk
  // interface path of the serial, and the code is 0x402.
  ASSERT_EQ(block.size(), 350u);
  EXPECT_EQ(Word(block, 4, 4), 0u);
  EXPECT_EQ(Text(block, 20, 80), "KVX\\Event");
  EXPECT_EQ(Text(block, 80, 348), EncodeUtf8(DiskInterfacePath(L"SN0001")));
  EXPECT_EQ(Word(block, 348, 2), 0x402u);
}

TEST(KvxsimBroadcastTest, OptionsMakeTheBadVariants) {
  const std::vector<uint8_t> block =
      BroadcastBlock(Parsed({"broadcast", "SN0001", "--code", "0x401", "--type",
                             "1", "--name", std::string(60, 'N')}));
  EXPECT_EQ(Word(block, 348, 2), 0x401u);
  EXPECT_EQ(Word(block, 4, 4), 1u);
  // A name of the whole field has no end inside it.
  EXPECT_EQ(std::string(block.begin() + 20, block.begin() + 80),
            std::string(60, 'N'));
  EXPECT_EQ(Parsed({"broadcast", "S", "--raw", "f"}).broadcast_raw, "f");
  for (const char* word : {"kvxsim broadcast S", "--code", "--name", "--type",
                           "--raw", "DeviceInstance"}) {
    EXPECT_NE(KvxsimUsage().find(word), std::string::npos) << word;
  }

  KvxsimCommand command;
  std::string error;
  // Each of these is refused with a message: no serial, a code that needs more than 16 bits, a
  // name one byte longer than the 60-byte field, an option with no value, and an unknown option.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"broadcast"},
        {"broadcast", "S", "--code", "0x10000"},
        {"broadcast", "S", "--name", std::string(61, 'N')},
        {"broadcast", "S", "--code"},
        {"broadcast", "S", "--path", "x"}}) {
    EXPECT_FALSE(ParseKvxsimCommand(bad, &command, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

class KvxsimDeviceClassesTest : public testing::MachineRootTest {};

TEST_F(KvxsimDeviceClassesTest, EachInterfaceNamesTheDrivesInstance) {
  auto settings = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  ASSERT_EQ(WriteDeviceClasses(*settings, L"SN0001"), kErrorSuccess);
  const std::wstring paths[] = {
      DiskInterfacePath(L"SN0001"),
      L"\\\\?\\1394#KVX_FRONT_PANEL#SN0001#"
      L"{65F23187-C97D-4279-864B-DFF61E40B46A}",
      L"\\\\?\\HID#KVX_TAPSTONE#SN0001#"
      L"{4D1E55B2-F16F-11CF-88CB-001111000030}",
  };
  for (const std::wstring& path : paths) {
    std::wstring instance;
    ASSERT_EQ(settings->ReadString(RegistryHive::kLocalMachine,
                                   DeviceInterfaceKey(path),
                                   kDeviceInstanceValue, &instance),
              kErrorSuccess)
        << EncodeUtf8(path);
    // When the instance has no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole
    // string is checked.
    const std::wstring last = instance.substr(instance.rfind(L'\\') + 1);
    EXPECT_TRUE(last.starts_with(L"SN0001_")) << EncodeUtf8(instance);
  }
}

}  // namespace
}  // namespace korvex
