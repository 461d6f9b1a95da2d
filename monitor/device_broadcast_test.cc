/*
 * Tests ParseDeviceBroadcast and SerialOfDeviceInstance. Bytes turns a Block description into a
 * data block, with each field placed at its offset. The defaults of Block make a valid button
 * press, and each failure case changes one field, so the verdict it expects points to the single
 * check that tripped.
 */
#include "monitor/device_broadcast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace korvex {
namespace {

// An interface path whose class part is the GUID after the last "{". The key expected in the first
// test shows that the path's leading "\\?\" comes out as "##?#" under the class's key.
constexpr char kPath[] =
    "\\\\?\\USBSTOR#Disk&Ven_Korvex#SN0001_00#"
    "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// Its defaults give a press of exactly kBroadcastBytes bytes. A case changes one member and leaves
// the others valid.
struct Block {
  uint32_t type = 0;
  std::string name = "KVX\\Event";
  std::string path = kPath;
  uint16_t code = kBroadcastButtonPress;
  // The length handed to the parser. It can be less than kBroadcastBytes, which cuts the block
  // after its fields are written, or more, which adds a tail of zeros.
  size_t size = kBroadcastBytes;
};

// The bytes of a block; texts are written as given, so a text as long as
// its field leaves no zero inside it.
std::vector<uint8_t> Bytes(const Block& block) {
  // At least kBroadcastBytes long, so every field can be written at its offset before the resize
  // cuts it to block.size. For example, size 349 writes the code and then drops its high byte.
  std::vector<uint8_t> bytes(std::max<size_t>(block.size, kBroadcastBytes));
  std::memcpy(bytes.data() + kBroadcastTypeOffset, &block.type, 4);
  std::memcpy(bytes.data() + kBroadcastNameOffset, block.name.data(),
              block.name.size());
  std::memcpy(bytes.data() + kBroadcastPathOffset, block.path.data(),
              block.path.size());
  // The code is written low byte first. 0x402 becomes 0x02 at offset 348 and 0x04 at offset 349.
  bytes[kBroadcastCodeOffset] = static_cast<uint8_t>(block.code);
  bytes[kBroadcastCodeOffset + 1] = static_cast<uint8_t>(block.code >> 8);
  bytes.resize(block.size);
  return bytes;
}

TEST(DeviceBroadcastTest, APressNamesItsDeviceInstanceKey) {
  const DeviceBroadcast press = ParseDeviceBroadcast(Bytes({}));
  EXPECT_EQ(press.verdict, BroadcastVerdict::kButtonPress);
  EXPECT_EQ(press.name, L"KVX\\Event");
  EXPECT_EQ(press.path, DecodeUtf8(kPath));
  EXPECT_EQ(press.key,
            L"System\\CurrentControlSet\\Control\\DeviceClasses\\"
            L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}\\"
            L"##?#USBSTOR#Disk&Ven_Korvex#SN0001_00#"
            L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");
  // A longer block is read the same; its tail is not looked at.
  Block longer;
  // Bytes 350 to 599 stay zero.
  longer.size = 600;
  EXPECT_EQ(ParseDeviceBroadcast(Bytes(longer)).key, press.key);
}

TEST(DeviceBroadcastTest, BadBlocksAreIgnoredWithTheirReason) {
  struct Case {
    const char* what;
    Block block;
    BroadcastVerdict verdict;
  };
  Block type1;
  type1.type = 1;
  Block other_name;
  other_name.name = "KVX\\Evenx";
  Block other_code;
  other_code.code = 0x401;
  Block short_block;
  short_block.size = kBroadcastBytes - 1;
  Block name_unended;
  // Sixty characters fill bytes 20 to 79, so no zero ends the name inside its field.
  name_unended.name = std::string(60, 'N');
  Block path_unended;
  // 268 characters fill bytes 80 to 347, which leaves the path no zero inside its field.
  path_unended.path = std::string(268, 'P');
  Block path_without_class;
  path_without_class.path = "\\\\?\\USBSTOR#Disk#SN0001";
  // The longest texts that still end inside their fields.
  Block name_longest;
  // 59 characters leave byte 79 zero, so the name ends in time. It is then compared and differs
  // from the event name.
  name_longest.name = std::string(59, 'N');
  Block path_longest;
  // 267 characters leave byte 347 zero. The lone "{" counts as the class part, so this is still a
  // press.
  path_longest.path = std::string(266, 'P') + "{";
  const Case cases[] = {
      {"device type 1", type1, BroadcastVerdict::kNotDeviceType0},
      {"another name", other_name, BroadcastVerdict::kOtherName},
      {"code 0x401", other_code, BroadcastVerdict::kOtherCode},
      {"349 bytes", short_block, BroadcastVerdict::kTooShort},
      {"name not ended within 20-79", name_unended,
       BroadcastVerdict::kNameUnended},
      {"path not ended before 348", path_unended,
       BroadcastVerdict::kPathUnended},
      {"path without {", path_without_class,
       BroadcastVerdict::kPathWithoutClass},
      {"longest name", name_longest, BroadcastVerdict::kOtherName},
      {"longest path", path_longest, BroadcastVerdict::kButtonPress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Bytes(c.block);
    const DeviceBroadcast broadcast = ParseDeviceBroadcast(bytes);
    EXPECT_EQ(broadcast.verdict, c.verdict);
    if (c.verdict != BroadcastVerdict::kButtonPress) {
      // Each verdict other than a press must have a log text.
      EXPECT_FALSE(BroadcastVerdictText(c.verdict).empty());
    }
  }
  // An empty span is too short, and none of its bytes is read.
  EXPECT_EQ(ParseDeviceBroadcast({}).verdict, BroadcastVerdict::kTooShort);
}

TEST(DeviceBroadcastTest, SerialNumberOfADeviceInstance) {
  struct Case {
    std::wstring_view instance;
    std::wstring_view serial;
  };
  // The cases cut at an underscore and at a blank, take the whole text when no "\" is present, and
  // give an empty serial when the last component is empty or starts with "_".
  const Case cases[] = {
      {L"USBSTOR\\DISK&VEN_KORVEX\\SN0001_00", L"SN0001"},
      {L"USBSTOR\\DISK&VEN_KORVEX\\SN0001 X", L"SN0001"},
      {L"USBSTOR\\DISK&VEN_KORVEX\\SN0001", L"SN0001"},
      {L"SN0001", L"SN0001"},
      {L"USBSTOR\\DISK\\_00", L""},
      {L"USBSTOR\\DISK\\", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialOfDeviceInstance(c.instance), c.serial)
        << EncodeUtf8(c.instance);
  }
}

}  // namespace
}  // namespace korvex
