/*
 * Tests SyncRegistry against a real settings store that is opened afresh under a machine root for
 * each test. Helpers write raw values under the sync key and read them back directly, so each test
 * can check both what SyncRegistry returns and what it left in the store. The tests cover the
 * string buffer limit, the creation of missing strings, missing numbers, the value types used for
 * writes, the install path, and the bounds applied by the tuning readers.
 */
#include "sync/sync_registry.h"

#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "sync/sync_tuning.h"

namespace korvex {
namespace {

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;

// The base fixture's SetUp runs before the store is opened, and its TearDown runs after the
// registry and the store are released, in reverse order of creation.
class SyncRegistryTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    store_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*store_);
  }
  void TearDown() override {
    registry_.reset();
    store_.reset();
    MachineRootTest::TearDown();
  }

  // A value with these bytes under the sync key.
  void Put(std::wstring_view name, RegistryValueType type,
           const std::string& data) {
    // ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_EQ(store_->CreateKey(kHklm, kSyncKey, nullptr), kErrorSuccess);
    ASSERT_EQ(store_->SetValue(kHklm, kSyncKey, name, type, data),
              kErrorSuccess);
  }
  // Reads the stored bytes and type directly, bypassing SyncRegistry, so the tests see exactly
  // what was written or created.
  RegistryValue Stored(std::wstring_view key, std::wstring_view name,
                       Win32Error* error) {
    RegistryValue value;
    *error = store_->GetValue(kHklm, key, name, &value);
    return value;
  }

  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SyncRegistry> registry_;
};

// A string is read through a 260-byte buffer: 129 characters and their
// zero fit, 130 do not.
TEST_F(SyncRegistryTest, StringsReadThroughA260ByteBuffer) {
  struct Case {
    const char* name;
    std::string data;
    std::wstring text;
  };
  // EncodeRegistryString adds a terminating zero. 129 characters take 258 + 2 = 260 bytes and fit;
  // 130 characters take 262 bytes, fail the query and read empty. Without the zero, 130 characters
  // take exactly 260 bytes and fit.
  const Case cases[] = {
      {"129 characters", EncodeRegistryString(std::wstring(129, L'x')),
       std::wstring(129, L'x')},
      {"130 characters read as empty",
       EncodeRegistryString(std::wstring(130, L'x')), L""},
      {"130 characters without their zero fit",
       EncodeUtf16Le(std::wstring(130, L'x')), std::wstring(130, L'x')},
      {"text up to the first zero", EncodeUtf16Le(std::wstring(L"E\0F", 3)),
       L"E"},
      {"an odd last byte meets a zero byte", std::string("E\0F", 3), L"EF"},
      {"empty", std::string(), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses one value name, and each Put overwrites the previous case's value.
    Put(kActiveDriveValue, kRegSz, c.data);
    EXPECT_EQ(registry_->ReadSyncString(kActiveDriveValue), c.text);
  }
}

TEST_F(SyncRegistryTest, AMissingStringIsCreatedEmptyAsExpandSz) {
  // Neither the key nor the value exists.
  EXPECT_EQ(registry_->ReadSyncString(kSyncIdValue), L"");
  Win32Error error = 0;
  RegistryValue value = Stored(kSyncKey, kSyncIdValue, &error);
  ASSERT_EQ(error, kErrorSuccess);
  EXPECT_EQ(value.type, kRegExpandSz);
  // An empty REG_EXPAND_SZ is stored as one UTF-16 zero, that is, two zero bytes.
  EXPECT_EQ(value.data, std::string(2, '\0'));
  // The key exists now, the value does not.
  EXPECT_EQ(registry_->ReadSyncString(kActiveDriveValue), L"");
  value = Stored(kSyncKey, kActiveDriveValue, &error);
  ASSERT_EQ(error, kErrorSuccess);
  EXPECT_EQ(value.type, kRegExpandSz);
  // So is a value of any other key, and of HKEY_CURRENT_USER.
  const std::wstring shell =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
      L"Folders";
  // Creation is not limited to the sync key or to HKEY_LOCAL_MACHINE: any key of any hive is
  // created in the same way.
  EXPECT_EQ(
      registry_->ReadString(RegistryHive::kCurrentUser, shell, L"Personal"),
      L"");
  EXPECT_EQ(
      store_->GetValue(RegistryHive::kCurrentUser, shell, L"Personal", &value),
      kErrorSuccess);
}

TEST_F(SyncRegistryTest, AMissingNumberReadsZeroAndIsNotCreated) {
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 0u);
  Win32Error error = 0;
  Stored(kSyncKey, kSyncStateValue, &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  // Because OpenKey fails first, reading a missing number creates neither the value nor the key.
  EXPECT_EQ(store_->OpenKey(kHklm, kSyncKey, RegistryAccess::kRead),
            kErrorFileNotFound);

  Put(kSyncStateValue, kRegDword, EncodeRegistryDword(7));
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 7u);
  // More than 4 bytes do not fit.
  Put(kSyncStateValue, kRegBinary, std::string(8, '\1'));
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 0u);
}

TEST_F(SyncRegistryTest, WritesCreateTheKeyWithExpandSzAndDword) {
  ASSERT_EQ(registry_->WriteSyncString(kSyncPathValue, L"Z:\\opt\\KorSync"),
            kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncnowPercentValue, 75),
            kErrorSuccess);
  Win32Error error = 0;
  RegistryValue path = Stored(kSyncKey, kSyncPathValue, &error);
  ASSERT_EQ(error, kErrorSuccess);
  EXPECT_EQ(path.type, kRegExpandSz);
  EXPECT_EQ(path.data, EncodeRegistryString(L"Z:\\opt\\KorSync"));
  RegistryValue percent = Stored(kSyncKey, kSyncnowPercentValue, &error);
  ASSERT_EQ(error, kErrorSuccess);
  EXPECT_EQ(percent.type, kRegDword);
  EXPECT_EQ(percent.data, EncodeRegistryDword(75));
}

// The first read creates nothing under the suite key; the value is then written directly and read
// back unchanged.
TEST_F(SyncRegistryTest, InstallPathIsReadButNeverCreated) {
  EXPECT_EQ(registry_->ReadInstallPath(), L"");
  Win32Error error = 0;
  Stored(kSuiteKey, kInstallPathValue, &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  ASSERT_EQ(store_->CreateKey(kHklm, kSuiteKey, nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, kSuiteKey, kInstallPathValue,
                                L"C:\\Program Files\\Korvex\\"),
            kErrorSuccess);
  EXPECT_EQ(registry_->ReadInstallPath(), L"C:\\Program Files\\Korvex\\");
}

TEST_F(SyncRegistryTest, TuningValuesAreBounded) {
  struct Case {
    std::wstring_view name;
    std::optional<uint32_t> stored;  // none: missing
    uint32_t value;
    uint32_t (*read)(SyncRegistry&);
  };
  // Wait time: missing or 0 gives 2, and values above 3600 are clamped to 3600. Table size: values
  // outside 512 to 10240 fall back to 1024 rather than being clamped, so 511 and 10241 both give
  // 1024.
  const Case cases[] = {
      {kSyncWaitTimeValue, std::nullopt, 2, ReadSyncWaitTime},
      {kSyncWaitTimeValue, 0, 2, ReadSyncWaitTime},
      {kSyncWaitTimeValue, 1, 1, ReadSyncWaitTime},
      {kSyncWaitTimeValue, 3600, 3600, ReadSyncWaitTime},
      {kSyncWaitTimeValue, 5000, 3600, ReadSyncWaitTime},
      {kSyncTableSizeValue, std::nullopt, 1024, ReadSyncTableSize},
      {kSyncTableSizeValue, 100, 1024, ReadSyncTableSize},
      {kSyncTableSizeValue, 511, 1024, ReadSyncTableSize},
      {kSyncTableSizeValue, 512, 512, ReadSyncTableSize},
      {kSyncTableSizeValue, 4096, 4096, ReadSyncTableSize},
      {kSyncTableSizeValue, 10240, 10240, ReadSyncTableSize},
      {kSyncTableSizeValue, 10241, 1024, ReadSyncTableSize},
      {kSyncTableSizeValue, 20000, 1024, ReadSyncTableSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)) + " " +
                 (c.stored ? std::to_string(*c.stored) : "missing"));
    // The value is deleted before each case so that the missing cases really are missing. The
    // result is ignored because the value may not exist yet.
    store_->DeleteValue(kHklm, kSyncKey, c.name);
    if (c.stored) Put(c.name, kRegDword, EncodeRegistryDword(*c.stored));
    EXPECT_EQ(c.read(*registry_), c.value);
  }
}

}  // namespace
}  // namespace korvex
