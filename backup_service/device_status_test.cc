/*
 * Tests DeviceStatus against a SQLite-backed settings store in a fresh temporary folder and a
 * status channel over fake named objects. Results are read back through that same store and
 * channel. One test runs two report sequences from start to end, one checks how a long list is cut
 * in the record, and one checks the ordering of Utf16Less.
 */
#include "backup_service/device_status.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_named_objects.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// These are raw code values that match DeviceStatusCode, passed as uint32_t because that is the
// type Report takes.
constexpr uint32_t kDone = 0;
constexpr uint32_t kFailed = 1;
constexpr uint32_t kStarted = 2;
constexpr uint32_t kRunEnded = 3;

class DeviceStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-status-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds the path of the folder
    // it created.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    store_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
    channel_ = std::make_unique<StatusChannel>(objects_);
    status_ = std::make_unique<DeviceStatus>(*store_, channel_.get());
  }
  void TearDown() override {
    // The DeviceStatus holds a reference to the store, so it is destroyed first, then the store,
    // and only then is the folder removed.
    status_.reset();
    store_.reset();
    fs::remove_all(root_);
  }
  std::wstring DevName() {
    // A sentinel that shows when the value is missing, since the result of the read is not
    // checked.
    std::wstring text = L"<none>";
    store_->ReadString(RegistryHive::kLocalMachine, kBackupStatusKey,
                       kFailedDevicesValue, &text);
    return text;
  }
  uint32_t LastBkStat() {
    // 99 marks a value that was not read; the real statuses are 0, 1 and 2.
    uint32_t value = 99;
    store_->ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                      kLastBackupStatusValue, &value);
    return value;
  }
  StatusRecord Record() {
    StatusRecord record{};
    channel_->Read(&record);
    return record;
  }

  fs::path root_;
  std::unique_ptr<SettingsStore> store_;
  korvex::testing::FakeNamedObjects objects_;
  std::unique_ptr<StatusChannel> channel_;
  std::unique_ptr<DeviceStatus> status_;
};

TEST_F(DeviceStatusTest, StartShowsTheDeviceAndTheEndListsTheFailedOnes) {
  status_->Report(L"E: SER1", kStarted);
  EXPECT_EQ(LastBkStat(), 2u);
  EXPECT_EQ(Record().status, kStatusRunning);
  EXPECT_EQ(RecordText(Record().text), L"E: SER1");

  status_->Report(L"E: SER1", kFailed);
  status_->Report(L"F: SER2", kDone);
  status_->Report(L"E: SER1", kDone);  // a later group does not clear it
  status_->Report(L"   SER9", kFailed);
  // Code 7 matches no case and changes nothing.
  status_->Report(L"ignored", 7);
  status_->Report(L"ignored", kRunEnded);

  EXPECT_EQ(LastBkStat(), 1u);
  // Three blanks sort below 'E', so the label of the unattached drive comes first.
  EXPECT_EQ(DevName(), L"   SER9\nE: SER1\n");
  EXPECT_EQ(Record().status, kStatusFailed);
  EXPECT_EQ(RecordText(Record().text), L"   SER9\nE: SER1\n");
  EXPECT_TRUE(status_->results().empty());

  // The next run starts afresh.
  status_->Report(L"F: SER2", kDone);
  // F: SER2 only succeeded, so the list is empty and the status is 0.
  status_->Report(L"", kRunEnded);
  EXPECT_EQ(LastBkStat(), 0u);
  EXPECT_EQ(DevName(), L"");
  EXPECT_EQ(Record().status, kStatusSucceeded);
}

TEST_F(DeviceStatusTest, LongListIsCutInTheRecordAndKeptWholeInTheRegistry) {
  std::wstring expected;
  for (int i = 0; i < 40; ++i) {
    // Each label is 18 characters, or 19 with the newline, so 40 labels make 760 characters, more
    // than 507. Because the numbers all have three digits, the labels sort in numeric order, which
    // matches the order of expected.
    std::wstring label = L"E: SERIALNUMBER" + std::to_wstring(100 + i);
    status_->Report(label, kFailed);
    expected += label + L"\n";
  }
  ASSERT_GT(expected.size(), 507u);
  status_->Report(L"", kRunEnded);
  EXPECT_EQ(DevName(), expected);
  const StatusRecord record = Record();
  EXPECT_EQ(RecordText(record.text), expected.substr(0, 507));
  // The record's text is terminated right after the characters it keeps.
  EXPECT_EQ(record.text[507], u'\0');
}

TEST(Utf16LessTest, OrdersByUtf16CodeUnits) {
  Utf16Less less;
  EXPECT_TRUE(less(L"E: A", L"E: B"));
  EXPECT_TRUE(less(L"E:", L"E: "));
  EXPECT_TRUE(less(L"E", L"e"));
  // U+1F600 is D83D DE00 in UTF-16: below U+E000, above U+D7FF.
  EXPECT_TRUE(less(L"\U0001F600", L"\uE000"));
  // A character below U+D800 sorts below any surrogate pair.
  EXPECT_TRUE(less(L"\uD7FF", L"\U0001F600"));
  EXPECT_TRUE(less(L"\U0001F600", L"\U0001F601"));
  EXPECT_FALSE(less(L"\U0001F600", L"\U0001F600"));
}

}  // namespace
}  // namespace korvex
