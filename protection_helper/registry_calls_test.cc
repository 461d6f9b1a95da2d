/*
 * Tests the registry calls over a SQLite settings store that each test opens under its own machine
 * root, always with the local-machine root. Values go in through SetRegistryValue and come back
 * through GetRegistryValue or straight from the store, which shows the conversion: wide text on
 * the call side, UTF-16 in the store. Further cases cover buffer sizes, keys created by a read,
 * the unnamed value, which root numbers map to a hive, and the error code for each kind of bad
 * input.
 */
#include "protection_helper/registry_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"

namespace korvex::revira {
namespace {

class RegistryCallsTest : public testing::MachineRootTest {
 protected:
  // The base SetUp runs first because root_ comes from it; the store file lives inside that root.
  void SetUp() override {
    MachineRootTest::SetUp();
    store_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }

  // These wrappers fix the store and the local-machine root, so a test passes only key, name, data
  // and a size in bytes.
  Win32Error Set(const wchar_t* key, const wchar_t* name, uint32_t type,
                 const void* data, uint32_t size) {
    return SetRegistryValue(store_.get(), kLocalMachine, key, name, type, data,
                            size);
  }
  Win32Error Get(const wchar_t* key, const wchar_t* name, void* data,
                 uint32_t size) {
    return GetRegistryValue(store_.get(), kLocalMachine, key, name, data, size);
  }

  std::unique_ptr<SettingsStore> store_;
};

TEST_F(RegistryCallsTest, TextCrossesAsWideTextAndIsStoredAsUtf16) {
  // A letter outside ASCII and a character beyond the 16-bit range: here it is one wchar_t, but in
  // UTF-16 it needs a surrogate pair, so the conversion must do more than narrow each unit.
  const wchar_t text[] = L"Zürich \U0001F600";
  ASSERT_EQ(Set(L"Software\\Revira", L"Mode", kRegSz, text, sizeof text),
            kErrorSuccess);
  // What korreg and the other programs read: UTF-16LE with its zero.
  RegistryValue stored;
  // The value name is asked for in lower case and is still found, so names match without regard to
  // case.
  ASSERT_EQ(store_->GetValue(RegistryHive::kLocalMachine, L"Software\\Revira",
                             L"mode", &stored),
            kErrorSuccess);
  EXPECT_EQ(stored.type, kRegSz);
  EXPECT_EQ(stored.data, EncodeRegistryString(L"Zürich \U0001F600"));

  // 16 wide characters leave room for the text's 9, its zero included.
  wchar_t back[16] = {};
  ASSERT_EQ(Get(L"Software\\Revira", L"Mode", back, sizeof back),
            kErrorSuccess);
  EXPECT_EQ(std::wstring(back), text);
}

TEST_F(RegistryCallsTest, AValueWrittenByAnotherProgramReadsAsWideText) {
  ASSERT_EQ(store_->CreateKey(RegistryHive::kLocalMachine, L"K", nullptr),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteMultiString(RegistryHive::kLocalMachine, L"K", L"List",
                                     {L"one", L"two"}),
            kErrorSuccess);
  wchar_t back[16];
  // Filling with a non-zero byte makes the comparison fail unless the read itself wrote each zero
  // terminator.
  std::memset(back, 0x7F, sizeof back);
  ASSERT_EQ(Get(L"K", L"List", back, sizeof back), kErrorSuccess);
  // 9 units: "one", a zero, "two", a zero, and the list's closing zero.
  EXPECT_EQ(std::wstring(back, 9), std::wstring(L"one\0two\0\0", 9));
}

TEST_F(RegistryCallsTest, OtherTypesAreRawBytes) {
  const uint32_t number = 0xCAFE0001;
  ASSERT_EQ(Set(L"K", L"Count", kRegDword, &number, sizeof number),
            kErrorSuccess);
  const unsigned char bytes[] = {0, 1, 0xFF, 7};
  ASSERT_EQ(Set(L"K", L"Blob", kRegBinary, bytes, sizeof bytes), kErrorSuccess);
  uint32_t number_back = 0;
  ASSERT_EQ(Get(L"K", L"Count", &number_back, sizeof number_back),
            kErrorSuccess);
  EXPECT_EQ(number_back, number);
  uint32_t read = 0;
  // Reading through the store's own DWORD call shows that the four raw bytes were stored as a
  // DWORD.
  EXPECT_EQ(
      store_->ReadDword(RegistryHive::kLocalMachine, L"K", L"Count", &read),
      kErrorSuccess);
  EXPECT_EQ(read, number);
  unsigned char bytes_back[4] = {};
  ASSERT_EQ(Get(L"K", L"Blob", bytes_back, sizeof bytes_back), kErrorSuccess);
  EXPECT_EQ(std::memcmp(bytes_back, bytes, sizeof bytes), 0);
}

TEST_F(RegistryCallsTest, AShortBufferGets234AndNothingIsWritten) {
  const wchar_t text[] = L"abc";  // 16 bytes with the zero
  ASSERT_EQ(Set(L"K", L"T", kRegSz, text, sizeof text), kErrorSuccess);
  std::array<unsigned char, 32> buffer;
  buffer.fill(0xA5);
  // This size is one byte short of the 16 needed, so the call reports more data, and the loop
  // checks that all 32 bytes still hold the marker.
  EXPECT_EQ(Get(L"K", L"T", buffer.data(), sizeof text - 1), kErrorMoreData);
  for (unsigned char byte : buffer) EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(Get(L"K", L"T", buffer.data(), sizeof text), kErrorSuccess);
  // With the exact size the read succeeds and leaves the next byte alone, so it writes no more
  // than the value's size.
  EXPECT_EQ(buffer[sizeof text], 0xA5);
}

TEST_F(RegistryCallsTest, AMissingSubKeyIsCreatedAndTheReadGives2) {
  wchar_t buffer[4];
  // The read fails for the missing value, yet the next check finds the key path created, even when
  // opened in lower case.
  EXPECT_EQ(Get(L"Software\\New\\Deep", L"Nothing", buffer, sizeof buffer),
            kErrorFileNotFound);
  EXPECT_EQ(store_->OpenKey(RegistryHive::kLocalMachine, L"software\\new\\deep",
                            RegistryAccess::kRead),
            kErrorSuccess);
  // Null data and no size only asks whether the value is there.
  EXPECT_EQ(Get(L"Software\\New\\Deep", L"Nothing", nullptr, 0),
            kErrorFileNotFound);
}

TEST_F(RegistryCallsTest, ANullValueNameIsTheUnnamedValue) {
  const wchar_t text[] = L"default";
  // A null name writes the value that the store reads back under the empty name.
  ASSERT_EQ(Set(L"K", nullptr, kRegSz, text, sizeof text), kErrorSuccess);
  std::wstring read;
  EXPECT_EQ(store_->ReadString(RegistryHive::kLocalMachine, L"K", L"", &read),
            kErrorSuccess);
  EXPECT_EQ(read, L"default");
  wchar_t back[8] = {};
  EXPECT_EQ(Get(L"K", nullptr, back, sizeof back), kErrorSuccess);
  EXPECT_EQ(std::wstring(back), L"default");
}

TEST(HiveOfRootTest, RootsAreTheHostsValuesPlainOrSignExtended) {
  struct Case {
    uintptr_t root;
    bool known;
  };
  // Accepted are the three predefined roots and the local-machine root sign-extended to 64 bits.
  // Rejected are the next number up, the number just below the range, the local-machine number
  // with only bit 32 set above it, and zero.
  const Case cases[] = {
      {0x80000000u, true},          {0x80000001u, true},  {0x80000002u, true},
      {0xFFFFFFFF80000002u, true},  {0x80000003u, false}, {0x7FFFFFFFu, false},
      {0x0000000180000002u, false}, {0, false},
  };
  for (const Case& c : cases) {
    RegistryHive hive;
    EXPECT_EQ(HiveOfRoot(c.root, &hive), c.known) << std::hex << c.root;
  }
}

TEST_F(RegistryCallsTest, BadInputGetsAnErrorCode) {
  const uint32_t number = 1;
  wchar_t buffer[4];
  // Given with size 5 below, this is one 4-byte wide character and a stray byte.
  const wchar_t odd[] = L"ab";
  // A lone high surrogate and a unit past U+10FFFF are wide units that stand for no character.
  const wchar_t surrogate[] = {0xD800, 0};
  const wchar_t past_unicode[] = {static_cast<wchar_t>(0x110000), 0};
  struct Case {
    const char* what;
    Win32Error error;
    Win32Error expected;
  };
  // Each call runs while the array is built; the loop afterwards only compares the stored codes,
  // labelled by what.
  const Case cases[] = {
      {"unknown root, get",
       GetRegistryValue(store_.get(), 0x80000005u, L"K", L"V", buffer,
                        sizeof buffer),
       kErrorInvalidHandle},
      {"unknown root, set",
       SetRegistryValue(store_.get(), 0x12345, L"K", L"V", kRegDword, &number,
                        4),
       kErrorInvalidHandle},
      {"null sub-key, get", Get(nullptr, L"V", buffer, sizeof buffer),
       kErrorInvalidParameter},
      {"null sub-key, set", Set(nullptr, L"V", kRegDword, &number, 4),
       kErrorInvalidParameter},
      {"null data with a size, get", Get(L"K", L"V", nullptr, 4),
       kErrorInvalidParameter},
      {"null data with a size, set", Set(L"K", L"V", kRegDword, nullptr, 4),
       kErrorInvalidParameter},
      {"text of part of a character", Set(L"K", L"V", kRegSz, odd, 5),
       kErrorInvalidParameter},
      {"a surrogate", Set(L"K", L"V", kRegSz, surrogate, sizeof surrogate),
       kErrorInvalidParameter},
      {"past U+10FFFF",
       Set(L"K", L"V", kRegMultiSz, past_unicode, sizeof past_unicode),
       kErrorInvalidParameter},
      {"an empty name in the path", Set(L"K\\\\L", L"V", kRegDword, &number, 4),
       kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
}

}  // namespace
}  // namespace korvex::revira
