// The usage-record pass on a made-up scan table: drives of an in-memory
// backend whose security devices are doubles that keep one record each,
// fail or answer short when a test says so, and count what they were
// asked.
#include "monitor/device_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/testing/fake_drive_backend.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// The settings key that SetVersion writes CurrentVersion and CSDVersion under. The cases below
// show UpdateUsageRecord picking the host's system and service pack from it.
constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Security devices of the drives: each path keeps the 512 bytes of one
// drive's usage record.
class SecurityDevices final : public DeviceInterfaces {
 public:
  // The state of one drive's security device. `record` is the 512 bytes that reads return and
  // writes replace, the error and byte fields choose how requests answer, and the counters record
  // what was asked.
  struct Device {
    std::vector<uint8_t> record = std::vector<uint8_t>(kDriveBlockBytes);
    Win32Error read_error = kErrorSuccess;
    uint32_t read_bytes = kSecurityBufferBytes;
    Win32Error write_error = kErrorSuccess;
    int reads = 0;
    int writes = 0;
    // Runs inside a read, before the answer is built. A test can use it to change the scan in the
    // middle of a drive's cycle.
    std::function<void()> on_read;
  };

  // The same path that AttachUsageDrive puts into the scan record, so Open finds this drive's
  // double.
  static std::wstring PathOf(std::wstring_view serial) {
    return L"\\\\?\\SCSI#KVX_SECURITY#" + std::wstring(serial) + L"#{0}";
  }
  // Creates the device on first use. References into the map stay valid as more devices are added.
  Device& Add(std::wstring_view serial) { return devices_[PathOf(serial)]; }
  int opens() const { return opens_; }

  // The pass opens paths directly and needs no enumeration.
  Win32Error Enumerate(const Guid&, std::vector<std::wstring>* paths) override {
    paths->clear();
    return kErrorSuccess;
  }
  Win32Error Open(std::wstring_view path,
                  std::unique_ptr<DeviceHandle>* handle) override {
    // Counted before the lookup, so opens of unknown paths count too.
    ++opens_;
    auto it = devices_.find(std::wstring(path));
    // An unknown path fails, and DeviceData then falls back to the library's command.
    if (it == devices_.end()) return kErrorFileNotFound;
    *handle = std::make_unique<Handle>(&it->second);
    return kErrorSuccess;
  }
  Win32Error WatchDeviceChanges(EventLoop&, ChangeHandler,
                                std::unique_ptr<DeviceChangeWatch>*) override {
    return kErrorNotSupported;
  }
  Win32Error WatchDeviceEvents(EventLoop&, EventHandler,
                               std::unique_ptr<DeviceChangeWatch>*) override {
    return kErrorNotSupported;
  }

 private:
  class Handle final : public DeviceHandle {
   public:
    explicit Handle(Device* device) : device_(device) {}
    Win32Error IoControl(uint32_t code, std::span<const uint8_t> input,
                         std::span<uint8_t> output, uint32_t* bytes,
                         Overlapped* overlapped) override {
      EXPECT_EQ(input.size(), kSecurityBufferBytes);
      *bytes = 0;
      Win32Error status = kErrorSuccess;
      if (code == kDiscreteRead) {
        ++device_->reads;
        if (device_->on_read) device_->on_read();
        status = device_->read_error;
        if (status == kErrorSuccess) {
          EXPECT_EQ(output.size(), kSecurityBufferBytes);
          // The answer echoes the request's header, and then its data part is overwritten with the
          // stored record.
          std::copy(input.begin(), input.end(), output.begin());
          std::copy(device_->record.begin(), device_->record.end(),
                    output.begin() + kSecurityBufferDataOffset);
          *bytes = device_->read_bytes;
        }
      } else if (code == kDiscreteWrite) {
        ++device_->writes;
        status = device_->write_error;
        // Only the data part is kept, and only when the write succeeds.
        if (status == kErrorSuccess)
          std::copy_n(input.begin() + kSecurityBufferDataOffset,
                      kDriveBlockBytes, device_->record.begin());
      } else {
        status = kErrorInvalidFunction;
      }
      // Completes at once and returns the final status rather than a pending one.
      // GetOverlappedResult returns what is stored here in case it is called.
      overlapped->status = status;
      overlapped->bytes = *bytes;
      overlapped->event->Set();
      return status;
    }
    Win32Error Read(std::span<uint8_t>, uint32_t*, Overlapped*) override {
      return kErrorInvalidFunction;
    }
    Win32Error GetOverlappedResult(Overlapped* overlapped, uint32_t* bytes,
                                   bool) override {
      *bytes = overlapped->bytes;
      return overlapped->status;
    }
    Win32Error CancelIo() override { return kErrorSuccess; }
    Win32Error GetHidManufacturer(std::wstring*) override {
      return kErrorInvalidFunction;
    }
    Win32Error GetHidSerialNumber(std::wstring*) override {
      return kErrorInvalidFunction;
    }

   private:
    Device* device_;
  };

  std::map<std::wstring, Device> devices_;
  int opens_ = 0;
};

// The record's raw bytes, as the double stores them.
std::vector<uint8_t> Bytes(const UsageRecord& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

UsageRecord RecordOf(const std::vector<uint8_t>& bytes) {
  UsageRecord record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// A valid record with some history: 1394B seen, 50 degrees, XP with an old
// service pack text.
UsageRecord HistoryRecord() {
  // Sealed after the changes, so the record reads back as valid.
  UsageRecord record = FreshUsageRecord();
  record.interfaces = kUsage1394B;
  record.systems = kUsageWindowsXp;
  record.hddTemp = 50;
  SetFieldText(record.spXP, L"Service Pack 1 (build 2600.xpsp1)");
  SealUsageRecord(&record);
  return record;
}

class DeviceDataTest : public testing::MachineRootTest {
 protected:
  // The library runs on the POSIX file system over the fake backend, and its log file is found at
  // drive_c/kvxtapstone.log under the root, where Log reads it. host_ points at the settings
  // store, the security doubles and the library.
  void SetUp() override {
    MachineRootTest::SetUp();
    std::filesystem::create_directories(root_ / "drive_c");
    settings_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
    files_ = posix::NewPosixFileSystem(&backend_);
    library_ = std::make_unique<PanelLibrary>(files_.get(), &backend_);
    library_->SetLogFile(kKvxLogMaskDebug, L"c:\\kvxtapstone.log");
    host_.settings = settings_.get();
    host_.devices = &security_;
    host_.library = library_.get();
    scanned_ = std::make_unique<ScannedDrives>(library_.get());
    data_ = std::make_unique<DeviceData>(host_, *scanned_);
  }

  // Torn down in reverse order of use, before the machine root goes.
  void TearDown() override {
    data_.reset();
    scanned_.reset();
    library_.reset();
    MachineRootTest::TearDown();
  }

  void SetVersion(std::wstring_view version, std::wstring_view service_pack) {
    ASSERT_EQ(
        settings_->CreateKey(RegistryHive::kLocalMachine, kVersionKey, nullptr),
        kErrorSuccess);
    ASSERT_EQ(settings_->WriteString(RegistryHive::kLocalMachine, kVersionKey,
                                     L"CurrentVersion", version),
              kErrorSuccess);
    ASSERT_EQ(settings_->WriteString(RegistryHive::kLocalMachine, kVersionKey,
                                     L"CSDVersion", service_pack),
              kErrorSuccess);
  }

  // A drive that keeps a usage record behind its own security device.
  SecurityDevices::Device& AttachUsageDrive(FakeDrive drive,
                                            bool usage = true) {
    const std::wstring serial = drive.serial;
    // Wraps any shape_record the caller gave, which runs last. A case can therefore override the
    // security path set here.
    drive.shape_record = [serial, usage,
                          shape = drive.shape_record](KVX_DEV_INFO_STRUCT& r) {
      r.usageRecordFlag = usage ? 1 : 0;
      SetFieldText(r.securityPath, SecurityDevices::PathOf(serial));
      SetFieldText(r.revision, L"2.10");
      r.capacityGB = 931.5;
      if (shape) shape(r);
    };
    backend_.Attach(std::move(drive));
    // The drive's security double, for setting answers and reading its counters.
    return security_.Add(serial);
  }

  // The rescan brings the table in line with the drives attached so far.
  void Pass() {
    scanned_->Rescan();
    data_->WriteUsageRecords();
  }

  std::string Log() {
    std::ifstream in(root_ / "drive_c" / "kvxtapstone.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Logged(std::string_view text) {
    return Log().find(text) != std::string::npos;
  }

  FakeDriveBackend backend_;
  SecurityDevices security_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
  MonitorHost host_;
  std::unique_ptr<ScannedDrives> scanned_;
  std::unique_ptr<DeviceData> data_;
};

TEST_F(DeviceDataTest, ValidRecordKeepsItsHistoryAndGetsTheDrivesIdentity) {
  SecurityDevices::Device& device = AttachUsageDrive(
      {.serial = L"SN1", .product = L"Tapstone III", .temperature = 41});
  // Its history: 1394B, XP and 50 degrees.
  device.record = Bytes(HistoryRecord());
  Pass();
  ASSERT_EQ(device.writes, 1);
  const UsageRecord written = RecordOf(device.record);
  EXPECT_EQ(FieldText(written.model), L"Tapstone III");
  EXPECT_EQ(FieldText(written.revison), L"2.10");
  EXPECT_EQ(FieldText(written.serialNum), L"SN1");
  EXPECT_EQ(written.capacity, 931.5);
  // Accumulated: a lower temperature never lowers the highest seen.
  EXPECT_EQ(written.hddTemp, 50u);
  EXPECT_EQ(written.interfaces & kUsage1394B, kUsage1394B);
  const UsageChecksums sums = ComputeUsageChecksums(written);
  EXPECT_EQ(written.checksum_A, sums.a);
  EXPECT_EQ(written.checksum_B, sums.b);
}

// A record that was read but is not ours or is damaged starts over.
TEST_F(DeviceDataTest, DamagedRecordIsRebuiltFromZeroAndWritten) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string log;
  };
  // The damage is done after sealing. Bytes 510 and 511 hold the two checksums, so raising one
  // byte breaks exactly one check.
  const Case cases[] = {
      {"checksum A off by one", [](auto& b) { ++b[510]; },
       "CheckSum A Failed, Bad Data"},
      {"checksum B off by one", [](auto& b) { ++b[511]; },
       "CheckSum B Failed, Bad Data"},
      // The signature is logged as its 8 characters, whatever follows.
      {"signature", [](auto& b) { std::memcpy(b.data(), "KVXuse#\x01", 8); },
       "Usage Discrete Data ignored  -->KVXuse#\\x01<--"},
      {"never written", [](auto& b) { std::fill(b.begin(), b.end(), 0); },
       "Usage Discrete Data ignored  -->\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
       "\\x00<--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new serial for each case, since the drive is detached at the end but its double stays.
    const std::wstring serial = L"SN" + std::to_wstring(&c - cases);
    SecurityDevices::Device& device =
        AttachUsageDrive({.serial = serial, .temperature = 33});
    device.record = Bytes(HistoryRecord());
    c.damage(device.record);
    Pass();
    // The log builds up across cases; each case looks for its own line.
    EXPECT_TRUE(Logged(c.log)) << Log();
    ASSERT_EQ(device.writes, 1);
    const UsageRecord written = RecordOf(device.record);
    EXPECT_EQ(std::memcmp(written.signature, "KVXuse#1", 8), 0);
    EXPECT_EQ(written.software_version_major, 1);
    EXPECT_EQ(written.software_version_minor, 0);
    // The history starts over.
    EXPECT_EQ(written.hddTemp, 33u);
    EXPECT_EQ(written.systems, 0);
    EXPECT_EQ(FieldText(written.spXP), L"");
    backend_.Detach(serial);
  }
}

TEST_F(DeviceDataTest, WrongVersionLeavesTheRecordAndEndsThePass) {
  UsageRecord minor_one = HistoryRecord();
  // Resealed, so only the version is wrong and the checksums pass.
  minor_one.software_version_minor = 1;
  SealUsageRecord(&minor_one);
  SecurityDevices::Device& first = AttachUsageDrive({.serial = L"SN1"});
  first.record = Bytes(minor_one);
  SecurityDevices::Device& later = AttachUsageDrive({.serial = L"SN2"});
  Pass();
  EXPECT_EQ(first.writes, 0);
  // Byte for byte as it was: nothing was written.
  EXPECT_EQ(first.record, Bytes(minor_one));
  // Drives after it in the table are not touched in that pass.
  EXPECT_EQ(later.reads, 0);
  EXPECT_EQ(later.writes, 0);
  EXPECT_FALSE(Logged("Wrong Major Version"));
  EXPECT_TRUE(Logged("\t\tDATA THREAD: Wrong Minor Version\n"));
  EXPECT_TRUE(Logged("\t\tDATA THREAD: Wrong Version No Update performed\n"));
}

// A read that failed says nothing about the record: it stays as it is,
// and the pass goes on with the next drive.
TEST_F(DeviceDataTest, RecordThatCouldNotBeReadIsNeverReplaced) {
  struct Case {
    const char* name;
    Win32Error error;
    uint32_t bytes;
  };
  // A failed request, an answer one byte short, and an empty answer.
  const Case cases[] = {
      {"request failed", kErrorIoDevice, kSecurityBufferBytes},
      {"522 bytes", kErrorSuccess, kSecurityBufferBytes - 1},
      {"nothing", kErrorSuccess, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring serial = L"SN" + std::to_wstring(&c - cases);
    SecurityDevices::Device& device = AttachUsageDrive({.serial = serial});
    device.record = Bytes(HistoryRecord());
    device.read_error = c.error;
    device.read_bytes = c.bytes;
    // Attached after the failing drive, so it shows the pass going on.
    SecurityDevices::Device& next = AttachUsageDrive({.serial = serial + L"n"});
    Pass();
    EXPECT_EQ(device.reads, 1);
    EXPECT_EQ(device.writes, 0);
    // The history is still there after the pass.
    EXPECT_EQ(device.record, Bytes(HistoryRecord()));
    EXPECT_EQ(next.writes, 1);
    backend_.Detach(serial);
    backend_.Detach(serial + L"n");
  }
  EXPECT_TRUE(Logged("\t\tDATA THREAD: Unable to read Usage Discrete Data\n"));
}

TEST_F(DeviceDataTest, DriveWithoutTheFlagIsNeverRead) {
  SecurityDevices::Device& device =
      AttachUsageDrive({.serial = L"SN1"}, /*usage=*/false);
  Pass();
  // Without the flag the drive's security device is not even opened.
  EXPECT_EQ(security_.opens(), 0);
  EXPECT_EQ(device.reads + device.writes, 0);
}

// Outside input under valid checksums: every text is logged within its
// field, however its bytes look (the ASan build would catch a read past).
TEST_F(DeviceDataTest, TextFieldsOfTheRecordAreLoggedWithinTheirFields) {
  UsageRecord record = FreshUsageRecord();
  for (auto* field : {&record.model, &record.revison, &record.serialNum,
                      &record.sp2K, &record.spXP, &record.sp2003}) {
    // 0xFF bytes with no zero, so each text fills its whole field.
    std::memset(*field, 0xFF, sizeof *field);
  }
  std::memset(record.reserved1, 0xFF, sizeof record.reserved1);
  // Sealed, so the record is valid and is logged before it is updated.
  SealUsageRecord(&record);
  SecurityDevices::Device& device = AttachUsageDrive({.serial = L"SN1"});
  device.record = Bytes(record);
  Pass();
  std::string escaped;
  // One escape per unit of the field, and nothing after it before "<--".
  for (size_t i = 0; i < kUsageTextUnits; ++i) escaped += "\\uFFFF";
  for (const char* name :
       {"Model", "Revision", "Serial Number", "SP 2000", "SP XP", "SP 2003"}) {
    EXPECT_TRUE(Logged(std::string("\t\tDATA THREAD: ") + name + " -->" +
                       escaped + "<--\n"))
        << name;
  }
  // Odd texts do not stop the write.
  EXPECT_EQ(device.writes, 1);
}

TEST_F(DeviceDataTest, HostSystemAndServicePackAreRecorded) {
  struct Case {
    std::wstring version;
    uint8_t system;
    char16_t (UsageRecord::*field)[kUsageTextUnits];
  };
  const Case cases[] = {
      {L"5.0", kUsageWindows2000, &UsageRecord::sp2K},
      {L"5.1", kUsageWindowsXp, &UsageRecord::spXP},
      {L"5.2", kUsageWindows2003, &UsageRecord::sp2003},
      {L"6.0", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.version));
    // The test expects the blanks around the text to be gone when it is recorded.
    SetVersion(c.version, L"  Service Pack 2 ");
    UsageRecord old = FreshUsageRecord();
    // A longer text from an earlier host.
    for (auto* field : {&old.sp2K, &old.spXP, &old.sp2003}) {
      // Longer than the new text, so any leftover tail would show.
      SetFieldText(*field, L"Service Pack 1 (build 2600.xpsp1.020828-1920)");
    }
    SealUsageRecord(&old);
    UsageRecord record = old;
    KVX_DEV_INFO_STRUCT drive{};
    data_->UpdateUsageRecord(drive, &record);
    EXPECT_EQ(record.systems, c.system);
    using Field = char16_t(UsageRecord::*)[kUsageTextUnits];
    for (Field field :
         {&UsageRecord::sp2K, &UsageRecord::spXP, &UsageRecord::sp2003}) {
      // The field for this host's system holds the new text and zeros. The other fields keep their
      // first 64 bytes unchanged, and for 6.0 all three do.
      if (field == c.field) {
        // The host's text, then zeros to the field's end.
        std::vector<char16_t> expected(kUsageTextUnits, u'\0');
        const std::u16string text = u"Service Pack 2";
        std::copy(text.begin(), text.end(), expected.begin());
        EXPECT_EQ(std::vector<char16_t>(std::begin(record.*field),
                                        std::end(record.*field)),
                  expected);
      } else {
        EXPECT_EQ(std::memcmp(record.*field, old.*field, 64), 0);
      }
    }
  }
}

TEST_F(DeviceDataTest, ServicePackTextIsCutToThirtyCharacters) {
  // 46 characters, of which the first 30 are kept.
  SetVersion(L"5.1", L"Service Pack 3 with a very long build tag 1234");
  UsageRecord record = FreshUsageRecord();
  KVX_DEV_INFO_STRUCT drive{};
  data_->UpdateUsageRecord(drive, &record);
  EXPECT_EQ(FieldText(record.spXP), L"Service Pack 3 with a very lon");
}

TEST_F(DeviceDataTest, TemperatureOfAnyEntryOnlyRaisesTheHighestSeen) {
  // Attribute 194 in entry 25 (offset 302), raw value in bytes 5 and 6.
  std::vector<uint8_t> smart(kDriveBlockBytes);
  uint8_t* entry = smart.data() + 2 + 25 * 12;
  ASSERT_EQ(entry - smart.data(), 302);
  entry[0] = kSmartAttributeTemperature;
  entry[3] = 60;
  entry[5] = 0x2C;  // 300
  entry[6] = 0x01;
  backend_.Attach({.serial = L"SN1", .smart_page = smart});
  KVX_DEV_INFO_STRUCT drive{};
  SetFieldText(drive.serialNumber, L"SN1");
  // 40 is raised to 300. 301 is higher than the page's value and stays.
  for (const auto& [before, after] :
       std::vector<std::pair<uint32_t, uint32_t>>{{40, 300}, {301, 301}}) {
    UsageRecord record = FreshUsageRecord();
    record.hddTemp = before;
    data_->UpdateUsageRecord(drive, &record);
    EXPECT_EQ(record.hddTemp, after);
  }
  // c2 is 194 in hex. STATUS comes from bytes 1 and 2, and VALUE is byte 3.
  EXPECT_TRUE(
      Logged("\t\tDATA THREAD: ID: c2 -->0(STATUS)  60(VALUE) 0(WORST) "
             "300(RAW)\n"));
}

TEST_F(DeviceDataTest, InterfacesInUseAreAddedToTheOldBits) {
  std::vector<uint8_t> page(kDriveBlockBytes);
  // An entry count of 3 at byte 3, with the entries from byte 4.
  page[3] = 3;
  page[4] = 0x41;  // 1394A in use
  page[5] = 0x44;  // USB in use
  page[6] = 0x04;  // USB, not in use
  backend_.Attach({.serial = L"SN1", .interfaces_page = page});
  KVX_DEV_INFO_STRUCT drive{};
  SetFieldText(drive.serialNumber, L"SN1");
  UsageRecord record = FreshUsageRecord();
  record.interfaces = kUsage1394B;
  data_->UpdateUsageRecord(drive, &record);
  // 0x41 adds 0x01 and 0x44 adds 0x04, while 0x04 is not in use and is skipped. Together with the
  // 1394B already there, the result is kUsage1394B with 0x05.
  EXPECT_EQ(record.interfaces, kUsage1394B | 0x05);
}

// Where the security device cannot be opened the library's discrete
// command carries the record: the same block 1.
TEST_F(DeviceDataTest, WithoutASecurityDeviceTheDiscreteCommandIsUsed) {
  struct Case {
    const char* name;
    std::function<void(KVX_DEV_INFO_STRUCT&)> path;
  };
  const Case cases[] = {
      {"no path", [](KVX_DEV_INFO_STRUCT& r) { r.securityPath[0] = u'\0'; }},
      {"no such device",
       [](KVX_DEV_INFO_STRUCT& r) {
         SetFieldText(r.securityPath, L"\\\\?\\X");
       }},
      // A path that does not end inside its field is not opened.
      {"path not ended",
       [](KVX_DEV_INFO_STRUCT& r) {
         std::fill(std::begin(r.securityPath), std::end(r.securityPath), u'A');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring serial = L"SN" + std::to_wstring(&c - cases);
    FakeDrive drive{.serial = serial, .temperature = 44};
    // The record lives in the backend's block, which only the library's command reaches.
    drive.blocks[kUsageRecordBlock] = Bytes(HistoryRecord());
    // Runs after AttachUsageDrive's settings, so it replaces the security path.
    drive.shape_record = c.path;
    const int opens = security_.opens();
    AttachUsageDrive(std::move(drive));
    Pass();
    // Only an existing path is opened, and it is opened twice, for the read and the write. An
    // empty or unended path is never opened.
    if (std::string(c.name) == "no such device") {
      EXPECT_EQ(security_.opens(), opens + 2);
    } else {
      EXPECT_EQ(security_.opens(), opens);
    }
    std::vector<uint8_t> block(kDriveBlockBytes);
    // Read back from the drive block that the library wrote.
    ASSERT_EQ(backend_.ReadBlocks(serial, kUsageRecordBlock, 1, block),
              kErrorSuccess);
    const UsageRecord written = RecordOf(block);
    EXPECT_EQ(FieldText(written.serialNum), serial);
    // The record read through the library was valid, so its history is kept.
    EXPECT_EQ(written.interfaces & kUsage1394B, kUsage1394B);  // kept
    backend_.Detach(serial);
  }
  EXPECT_TRUE(Logged(
      "\tBad hadle for Security FileName - Sending command directly...\n"));
}

// A rescan during a drive's cycle changes the table, not the copy the
// cycle works on: the record written is that drive's, on that drive.
TEST_F(DeviceDataTest, RescanDuringACycleNeverMixesTwoDrives) {
  SecurityDevices::Device& first =
      AttachUsageDrive({.serial = L"SN1", .product = L"Tapstone II"});
  first.record = Bytes(HistoryRecord());
  // SN2's double exists from the start, so any write to it would be counted.
  SecurityDevices::Device& other = security_.Add(L"SN2");
  // During SN1's read, SN1 leaves, SN2 arrives and the table is rescanned.
  first.on_read = [&] {
    backend_.Detach(L"SN1");
    AttachUsageDrive({.serial = L"SN2", .product = L"Tapstone+"});
    scanned_->Rescan();
  };
  Pass();
  ASSERT_EQ(first.writes, 1);
  const UsageRecord written = RecordOf(first.record);
  // Written from the copy taken before the rescan: SN1's identity, on SN1's device.
  EXPECT_EQ(FieldText(written.serialNum), L"SN1");
  EXPECT_EQ(FieldText(written.model), L"Tapstone II");
  EXPECT_EQ(other.writes, 0);
}

// A write that fails is an error of the log, not something that passes
// unnoticed.
TEST_F(DeviceDataTest, FailedWriteIsLoggedAsAnError) {
  // Errors only: the line must be of the error level.
  library_->SetLogFile(kKvxLogMaskDefault, L"c:\\kvxtapstone.log");
  SecurityDevices::Device& device = AttachUsageDrive({.serial = L"SN1"});
  device.write_error = kErrorIoDevice;
  Pass();
  // The write was tried once and failed.
  EXPECT_EQ(device.writes, 1);
  EXPECT_TRUE(
      Logged("\t\tDATA THREAD: Unable to write Usage Discrete Data "
             "of SN1\n"))
      << Log();
}

}  // namespace
}  // namespace korvex
