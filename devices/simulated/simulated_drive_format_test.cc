/*
 * Checks the state-file format in both directions. A drive with every field set survives
 * FormatSimulatedDrive and ParseSimulatedDrive unchanged. A hand-written file with comments, blank
 * lines and CRLF endings reads with defaults for the lines it lacks. Each malformed file is
 * refused with kErrorInvalidData, a reason naming the fault, and the output drive left as it was.
 */
#include "devices/simulated/simulated_drive_format.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

// Sets every field away from its default, so the round trip compares real values.
SimulatedDrive FullDrive() {
  SimulatedDrive drive;
  // Non-ASCII characters exercise the UTF-8 encoding and decoding of text fields.
  drive.serial = L"KX\u00e90001";
  drive.product = L"Tapstone IIIs";
  drive.revision = L"2.1\\b";  // a backslash survives
  drive.capacity_gb = 931.5;
  drive.interface_count = 2;
  drive.flags.poll = true;
  drive.flags.unlock_blocked = true;
  drive.flags.b = true;
  drive.volumes = {{L'E', 0x07, L"NTFS"}, {L'F', 0x0C, L"FAT32"}};
  drive.attached = true;
  drive.attach_order = 17;
  drive.panel.front_panel_1394 = true;
  drive.panel.old_driver = true;
  drive.panel.hid = true;
  // Empty differs from the panel's default, so the line is written and must read back as empty,
  // not as the default.
  drive.panel.hid_manufacturer = L"";  // none
  drive.panel.hid_serial = L"H\u00e9-1";
  drive.latched_presses = 2;
  drive.mirror_failed = true;
  drive.temperature = 51;
  drive.links = {0x04, 0x01};
  // Each block is exactly 512 bytes, as the parser requires; the first byte 'K' makes its hex
  // start with "4b00".
  drive.blocks[1] = std::string(512, '\0');
  drive.blocks[1][0] = 'K';
  drive.blocks[1][511] = '\xff';
  drive.blocks[15] = std::string(512, '\x5a');
  // flag.future is an unknown flag name that the parser returns to extra, and note's newline must
  // be escaped on write.
  drive.extra = {
      {"press.count", "3"}, {"flag.future", "1"}, {"note", "two\nlines"}};
  return drive;
}

TEST(SimulatedDriveFormatTest, RoundTripKeepsEveryFieldAndUnknownKeys) {
  const SimulatedDrive drive = FullDrive();
  const std::string text = FormatSimulatedDrive(drive);
  EXPECT_TRUE(text.starts_with("format=1\n"));
  EXPECT_NE(text.find("volume=E 07 NTFS\n"), std::string::npos);
  EXPECT_NE(text.find("flag.unlock-blocked=1\n"), std::string::npos);
  EXPECT_NE(text.find("note=two\\nlines\n"), std::string::npos);
  // Links keep their stored order: usb, then 1394a.
  EXPECT_NE(text.find("link=usb\nlink=1394a\n"), std::string::npos);
  EXPECT_NE(text.find("block.1=4b00"), std::string::npos);

  SimulatedDrive parsed;
  std::string reason;
  ASSERT_EQ(ParseSimulatedDrive(text, &parsed, &reason), kErrorSuccess)
      << reason;
  // The defaulted equality covers every field, including extra and its order.
  EXPECT_EQ(parsed, drive);
}

TEST(SimulatedDriveFormatTest, AcceptsCommentsBlankLinesAndCrLf) {
  SimulatedDrive parsed;
  std::string reason;
  // Lines end in CRLF with a comment and a blank line between them, and the volume has no file
  // system.
  ASSERT_EQ(ParseSimulatedDrive("format=1\r\n# a note\r\n\r\nserial=A1\r\n"
                                "volume=G 0B\r\n",
                                &parsed, &reason),
            kErrorSuccess)
      << reason;
  EXPECT_EQ(parsed.serial, L"A1");
  ASSERT_EQ(parsed.volumes.size(), 1u);
  EXPECT_EQ(parsed.volumes[0], (SimulatedVolume{L'G', 0x0B, L""}));
  // Keys left out keep their defaults, so attached is false.
  EXPECT_FALSE(parsed.attached);
  // An older simulator's file: the later fields take their defaults.
  EXPECT_EQ(parsed.panel, SimulatedPanel());
  EXPECT_EQ(parsed.panel.hid_manufacturer, L"Korvex");
  EXPECT_EQ(parsed.latched_presses, 0u);
  EXPECT_FALSE(parsed.mirror_failed);
  EXPECT_EQ(parsed.temperature, kSimulatedDefaultTemperature);
  EXPECT_TRUE(parsed.links.empty());
  EXPECT_TRUE(parsed.blocks.empty());
}

TEST(SimulatedDriveFormatTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "empty file"},
      {"serial=A\n", "does not start with its format line"},
      {"format=2\nserial=A\n", "format 2 is not 1"},
      {"format=x\n", "bad format number"},
      {"format=1\n", "no serial"},
      {"format=1\nserial=A\nnot a pair\n", "line 3: not a key=value line"},
      {"format=1\nserial=A\ncapacity_gb=lots\n", "bad capacity"},
      {"format=1\nserial=A\ninterfaces=-1\n", "bad interface count"},
      {"format=1\nserial=A\nattached=yes\n", "bad attached"},
      {"format=1\nserial=A\nvolume=e 07 NTFS\n", "bad volume"},
      {"format=1\nserial=A\nvolume=E 00 NTFS\n", "bad volume"},
      {"format=1\nserial=A\nvolume=E 107 NTFS\n", "bad volume"},
      {"format=1\nserial=A\nflag.poll=2\n", "bad value of flag.poll"},
      {"format=1\nserial=A\nproduct=a\\q\n", "bad escape"},
      {"format=1\nserial=A\npanel.hid=on\n", "bad value of panel.hid"},
      {"format=1\nserial=A\nlatched_presses=-1\n", "bad latched press"},
      {"format=1\nserial=A\ntemperature=hot\n", "bad temperature"},
      {"format=1\nserial=A\nlink=scsi\n", "unknown link scsi"},
      {"format=1\nserial=A\nblock.16=00\n", "bad block number"},
      {"format=1\nserial=A\nblock.x=00\n", "bad block number"},
      {"format=1\nserial=A\nblock.1=00\n", "is not 512 bytes"},
      {"format=1\nserial=A\nblock.1=zz\n", "is not 512 bytes"},
  };
  for (const Case& c : cases) {
    SimulatedDrive parsed;
    // A sentinel that a refused parse must not overwrite.
    parsed.serial = L"untouched";
    std::string reason;
    EXPECT_EQ(ParseSimulatedDrive(c.text, &parsed, &reason), kErrorInvalidData)
        << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos)
        << c.text << " gave: " << reason;
    EXPECT_EQ(parsed.serial, L"untouched") << c.text;
  }
}

}  // namespace
}  // namespace korvex
