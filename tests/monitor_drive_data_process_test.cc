// Tapstone and the drives' own data, as a user sees them: the usage record
// that `kvxsim usage` shows, the icons and autorun files on the volumes,
// the drives handed to the manager stand-in for unlocking and formatting,
// and the programs a quoted action text names. Each test runs in a fresh
// machine root set up by the install step (scripts/install-tapstone).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "shared/dev_info_fields.h"
#include "shared/usage_record.h"
#include "tests/monitor_process_fixture.h"

namespace korvex::monitor_process_test {
namespace {

constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string RecordBytes(const UsageRecord& record) {
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// The monitor's fixture, set up by the install step (the real btnrelay
// and the shipped icons in place of the fixture's own).
class MonitorDriveDataTest : public MonitorProcessTest {
 protected:
  void SetUp() override {
    MonitorProcessTest::SetUp();
    install_ = root_ / "drive_c" / "Korvex";
    // The fixture's relay is a link to the stand-in, which the install
    // step's copy would write through.
    fs::remove(install_ / "ManagerApp" / "btnrelay");
    const std::string install = std::string(KORVEX_SOURCE_DIR) +
                                "/scripts/install-tapstone '" + KORVEX_BIN_DIR +
                                "'";
    ASSERT_EQ(std::system(install.c_str()), 0);
  }

  bool WaitForStarted(const std::string& line, size_t count = 1) {
    return WaitUntil([&] { return CountOf(Started(), line) >= count; },
                     kWaitMs);
  }
  fs::path Volume(const std::string& serial, char letter) {
    return root_ / "devices" / serial / std::string(1, letter);
  }
  std::string Shipped(const std::string& folder, const std::string& name) {
    return ReadFile(install_ / "IconFiles" / folder / name);
  }

  fs::path install_;
};

// The first pass writes a fresh record with what the monitor knows, through
// the security device, or through the discrete command where the drive has
// none.
TEST_F(MonitorDriveDataTest, UsageRecordIsWrittenWithOrWithoutSecurityDevice) {
  SetString(kVersionKey, L"CurrentVersion", L"5.1");
  SetString(kVersionKey, L"CSDVersion", L"Service Pack 2");
  Kvxsim({L"attach", L"--serial", L"KXDEV", L"--product", L"Tapstone III",
          L"--flag", L"usage", L"--volume", L"E:NTFS"});
  Kvxsim({L"attach", L"--serial", L"KXRAW", L"--product", L"Tapstone II",
          L"--flag", L"usage", L"--no-security-device", L"--volume",
          L"F:NTFS"});
  StartTapstone();
  for (const wchar_t* serial : {L"KXDEV", L"KXRAW"}) {
    SCOPED_TRACE(EncodeUtf8(serial));
    std::string shown;
    EXPECT_TRUE(WaitUntil(
        [&] {
          shown = KvxsimOutput({L"usage", serial});
          return shown.find("checksum B\t") != std::string::npos &&
                 shown.find("wrong") == std::string::npos;
        },
        kWaitMs))
        << shown << Log();
    EXPECT_NE(shown.find("signature\tKVXuse#1\n"), std::string::npos);
    EXPECT_NE(shown.find("serial number\t" + EncodeUtf8(serial) + "\n"),
              std::string::npos);
    EXPECT_NE(shown.find("systems\t0x08 XP\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("service pack XP\tService Pack 2\n"),
              std::string::npos);
    EXPECT_NE(shown.find("temperature\t35\n"), std::string::npos);
  }
  // Only the drive without a security device went the other way: its read
  // and its write.
  EXPECT_EQ(CountOf(Log(), "Bad hadle for Security FileName"), 2u) << Log();
}

// A read that fails leaves the drive's record as it was, whichever way the
// monitor reaches it.
TEST_F(MonitorDriveDataTest, FailedReadNeverReplacesTheRecord) {
  UsageRecord history = FreshUsageRecord();
  history.interfaces = kUsage1394A | kUsageUsb;
  history.systems = kUsageWindows2000;
  history.hddTemp = 61;
  SetFieldText(history.serialNum, L"KXOLD");
  SealUsageRecord(&history);
  const std::string bytes = RecordBytes(history);
  PutFile(root_ / "history.bin", bytes);
  Kvxsim({L"attach", L"--serial", L"KXDEV", L"--product", L"Tapstone III",
          L"--flag", L"usage", L"--fail", L"usage-read"});
  Kvxsim({L"attach", L"--serial", L"KXRAW", L"--product", L"Tapstone III",
          L"--flag", L"usage", L"--no-security-device", L"--fail",
          L"usage-read"});
  for (const wchar_t* serial : {L"KXDEV", L"KXRAW"}) {
    Kvxsim({L"usage", serial, L"--load", Wide(root_ / "history.bin")});
  }
  StartTapstone();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CountOf(Log(), "Unable to read Usage Discrete Data\n") >= 2;
      },
      kWaitMs))
      << Log();
  EXPECT_TRUE(WaitForLog("KXRAW not read, nothing written")) << Log();
  for (const wchar_t* serial : {L"KXDEV", L"KXRAW"}) {
    SCOPED_TRACE(EncodeUtf8(serial));
    Kvxsim({L"usage", serial, L"--dump", Wide(root_ / "after.bin")});
    EXPECT_EQ(ReadFile(root_ / "after.bin"), bytes);
  }
}

TEST_F(MonitorDriveDataTest, MiniDriveGetsOurAutorunOnBothVolumes) {
  Kvxsim({L"attach", L"--serial", L"KXMINI", L"--product", L"Tapstone III",
          L"--flag", L"mini", L"--volume", L"E:NTFS", L"--volume", L"F:NTFS"});
  PutFile(Volume("KXMINI", 'E') / "autorun.inf", "[autorun]\r\nopen=x\r\n");
  // Another model's autorun file is the user's to keep.
  Kvxsim({L"attach", L"--serial", L"KXTWO", L"--product", L"Tapstone II",
          L"--volume", L"G:NTFS"});
  PutFile(Volume("KXTWO", 'G') / "autorun.inf", "users");
  StartTapstone();
  const std::string ours = Shipped("tapstone iii Mini", "autorun.inf");
  EXPECT_EQ(ours,
            "[autorun]\r\nicon=kvxicon3.ico\r\nlabel=Korvex Tapstone\r\n");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(Volume("KXMINI", 'F') / "kvxicon3.ico") ==
                   Shipped("tapstone iii Mini", "kvxicon3.ico") &&
               fs::exists(Volume("KXTWO", 'G') / "kvxicon1.ico");
      },
      kWaitMs))
      << Log();
  EXPECT_EQ(ReadFile(Volume("KXMINI", 'E') / "autorun.inf"), ours);
  EXPECT_EQ(ReadFile(Volume("KXMINI", 'E') / "autorun.inf.bak"),
            "[autorun]\r\nopen=x\r\n");
  EXPECT_EQ(ReadFile(Volume("KXMINI", 'F') / "autorun.inf"), ours);
  EXPECT_FALSE(fs::exists(Volume("KXMINI", 'F') / "autorun.inf.bak"));
  EXPECT_EQ(ReadFile(Volume("KXMINI", 'E') / "kvxicon3.ico"),
            Shipped("tapstone iii Mini", "kvxicon3.ico"));
  EXPECT_EQ(ReadFile(Volume("KXTWO", 'G') / "autorun.inf"), "users");
  EXPECT_EQ(ReadFile(Volume("KXTWO", 'G') / "kvxicon1.ico"),
            Shipped("tapstone ii", "kvxicon1.ico"));

  // The next scan finds ours in place and writes nothing.
  const auto written =
      fs::last_write_time(Volume("KXMINI", 'E') / "autorun.inf");
  Kvxsim({L"attach", L"--serial", L"KXNEXT", L"--product", L"Tapstone II",
          L"--volume", L"H:NTFS"});
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(Log(), "Copying drive ICONS") >= 2; }, kWaitMs));
  EXPECT_EQ(fs::last_write_time(Volume("KXMINI", 'E') / "autorun.inf"),
            written);
  EXPECT_FALSE(fs::exists(Volume("KXMINI", 'E') / "autorun.inf.bak1"));
}

// A folder or a link with our name, and a locked drive, get nothing.
TEST_F(MonitorDriveDataTest, FolderLinkAndLockedDriveAreLeftAlone) {
  keep_locked_ = true;  // the manager's unlock would bring its volume back
  Kvxsim({L"attach", L"--serial", L"KXMINI", L"--product", L"Tapstone III",
          L"--flag", L"mini", L"--volume", L"E:NTFS", L"--volume", L"F:NTFS"});
  Kvxsim({L"attach", L"--serial", L"KXLOCK", L"--product", L"Tapstone II",
          L"--flag", L"locked", L"--volume", L"G:NTFS"});
  fs::create_directory(Volume("KXMINI", 'E') / "autorun.inf");
  const fs::path outside = root_ / "outside.inf";
  PutFile(outside, "not on the drive");
  fs::create_symlink(outside, Volume("KXMINI", 'F') / "autorun.inf");
  StartTapstone();
  EXPECT_TRUE(WaitUntil(
      [&] { return fs::exists(Volume("KXMINI", 'F') / "kvxicon3.ico"); },
      kWaitMs));
  EXPECT_TRUE(fs::is_directory(Volume("KXMINI", 'E') / "autorun.inf"));
  EXPECT_TRUE(fs::is_symlink(Volume("KXMINI", 'F') / "autorun.inf"));
  EXPECT_EQ(ReadFile(outside), "not on the drive");
  EXPECT_TRUE(fs::is_empty(Volume("KXLOCK", 'G')));
}

TEST_F(MonitorDriveDataTest, DriveIconValueZeroCopiesNothing) {
  struct Case {
    const char* name;
    RegistryValueType type;
    std::string data;
    bool copied;
  };
  const Case cases[] = {
      {"zero", kRegDword, std::string(4, '\0'), false},
      {"empty: as missing", kRegBinary, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring serial = L"KX" + std::to_wstring(&c - cases);
    const char letter = static_cast<char>('E' + (&c - cases));
    ASSERT_EQ(settings_->SetValue(RegistryHive::kLocalMachine, kTapstoneKey,
                                  L"DriveIcon", c.type, c.data),
              kErrorSuccess);
    Kvxsim({L"attach", L"--serial", serial, L"--product", L"Tapstone III",
            L"--volume", std::wstring(1, letter) + L":NTFS"});
    StartTapstone();
    EXPECT_TRUE(WaitForLog("Read DRIVEICON_VALUE size"));
    const fs::path autorun = Volume(EncodeUtf8(serial), letter) / "autorun.inf";
    if (c.copied) {
      EXPECT_TRUE(WaitUntil([&] { return fs::exists(autorun); }, kWaitMs));
    } else {
      std::this_thread::sleep_for(milliseconds(500));
      EXPECT_FALSE(fs::exists(autorun));
    }
    Stop(*running_.back());
    running_.pop_back();
  }
}

TEST_F(MonitorDriveDataTest, LockedDriveIsHandedOverOnceWhileLocked) {
  keep_locked_ = true;
  Kvxsim({L"attach", L"--serial", L"KXLOCK", L"--product", L"Tapstone II",
          L"--flag", L"locked"});
  StartTapstone();
  ASSERT_TRUE(WaitForStarted("start: -unlock KXLOCK")) << Started();
  EXPECT_TRUE(WaitForStarted("left KXLOCK locked"));
  // Another scan while it stays locked hands it over no more.
  Kvxsim({L"attach", L"--serial", L"KXNTFS", L"--product", L"Tapstone II",
          L"--volume", L"E:NTFS"});
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(Log(), "Number of Drives Scanned 2") >= 1; },
      kWaitMs));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(CountOf(Started(), "start: -unlock KXLOCK"), 1u) << Started();
  // Seen unlocked, then locked again: handed over again.
  Kvxsim({L"set", L"KXLOCK", L"--flag", L"locked=0"});
  EXPECT_TRUE(WaitForLog("Number of Drives Scanned 2"));
  Kvxsim({L"set", L"KXLOCK", L"--flag", L"locked"});
  EXPECT_TRUE(WaitForStarted("start: -unlock KXLOCK", 2)) << Started();
}

TEST_F(MonitorDriveDataTest, DriveWithOneFat32VolumeIsHandedOverForFormat) {
  Kvxsim({L"attach", L"--serial", L"KXNTFS", L"--product", L"Tapstone III",
          L"--volume", L"E:NTFS"});
  StartTapstone();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(Started().find("-format"), std::string::npos) << Started();
  Kvxsim({L"attach", L"--serial", L"KXFAT", L"--product", L"Tapstone III",
          L"--volume", L"F:FAT32"});
  EXPECT_TRUE(WaitForStarted("start: -format")) << Started() << Log();
  EXPECT_TRUE(WaitForStarted("format requested"));
  EXPECT_TRUE(WaitForLog("Found File system need to be created/modified"));
}

// A program named in double quotes starts, with and without its switch,
// by its Windows-form and its Linux-form path.
TEST_F(MonitorDriveDataTest, QuotedProgramOfAnActionStarts) {
  const fs::path folder = root_ / "drive_c" / "dir with space";
  fs::create_directories(folder);
  const fs::path marker = root_ / "ran";
  PutFile(folder / "prog", "#!/bin/sh\nprintf '[%s]' \"$@\" >> '" +
                               marker.string() + "'\necho >> '" +
                               marker.string() + "'\n");
  fs::permissions(folder / "prog", fs::perms::owner_all);
  Kvxsim({L"attach", L"--serial", L"KXACT", L"--product", L"Tapstone II",
          L"--flag", L"poll", L"--volume", L"E:NTFS"});
  StartTapstone();
  const std::wstring linux_form = L"\"" + Wide(folder / "prog") + L"\"";
  struct Case {
    std::wstring action;
    std::string ran;
  };
  const Case cases[] = {
      {L"\"C:\\dir with space\\prog\" -x", "[-x]"},
      {L"\"C:\\dir with space\\prog\"", "[]"},
      {linux_form + L" -y", "[-y]"},
      {linux_form, "[]"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.action));
    Kvxsim({L"set", L"KXACT", L"--action", c.action});
    Kvxsim({L"press", L"KXACT"});
    expected += c.ran + "\n";
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(marker) == expected; }, kWaitMs))
        << ReadFile(marker) << Log();
  }
  EXPECT_EQ(Log().find("Failed to launch"), std::string::npos) << Log();
}

}  // namespace
}  // namespace korvex::monitor_process_test
