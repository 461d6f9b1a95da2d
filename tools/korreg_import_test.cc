/*
 * Tests ImportRegText against a SQLite settings store that each test opens in its own new
 * temporary directory. One test round-trips a store through export and import, so a second store
 * exports the identical text. Another feeds a UTF-16LE regedit-style file with comments, key and
 * value deletions, a continued hex line and blanks around "=". A table of malformed texts must
 * each fail with the expected message and leave key A uncreated. TearDown releases the store
 * before removing the directory.
 */
#include "tools/korreg_import.h"

#include <stdlib.h>

#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"
#include "tools/korreg_command.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;

class KorregImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and
    // afterwards it holds the created directory's path.
    char pattern[] = "/tmp/korvex-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    store_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }
  void TearDown() override {
    // The store is released before its directory is removed.
    store_.reset();
    std::filesystem::remove_all(root_);
  }

  std::wstring ExportAll(SettingsStore& store) {
    std::wstring text;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(ExportKeys(store, nullptr, &text), kErrorSuccess);
    return text;
  }

  std::filesystem::path root_;
  std::unique_ptr<SettingsStore> store_;
};

TEST_F(KorregImportTest, ExportThenImportGivesTheSameStore) {
  const wchar_t* k = L"SOFTWARE\\Korvex";
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex\\ZUV\\Empty", nullptr),
            kErrorSuccess);
  ASSERT_EQ(
      store_->CreateKey(RegistryHive::kClassesRoot, L"AppID\\{A}", nullptr),
      kErrorSuccess);
  ASSERT_EQ(store_->WriteString(RegistryHive::kClassesRoot, L"AppID\\{A}",
                                L"LocalService", L"KorBackServiceInt"),
            kErrorSuccess);
  // The default value (empty name), with a quote and a backslash that the export must escape and
  // the import must undo.
  ASSERT_EQ(store_->WriteString(kHklm, k, L"", L"q\"uo\\te"), kErrorSuccess);
  // A value name with a quote, and data that includes a character outside the Basic Multilingual
  // Plane, which takes a surrogate pair in UTF-16.
  ASSERT_EQ(store_->WriteString(kHklm, k, L"na\"me", L"é 𝄞"), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, k, L"Lines", L"a\r\nb"), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, k, L"Exp", L"%X%", kRegExpandSz),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, k, L"D", 0xfffffffe), kErrorSuccess);
  ASSERT_EQ(store_->WriteMultiString(kHklm, k, L"M", {L"a", L"b"}),
            kErrorSuccess);
  ASSERT_EQ(
      store_->SetValue(kHklm, k, L"B", kRegBinary, std::string(300, '\x5a')),
      kErrorSuccess);
  // 0x4242 is not a named type, so it can only survive the round trip as hex(TYPE) data.
  ASSERT_EQ(store_->SetValue(kHklm, k, L"Raw", 0x4242, std::string("\0", 1)),
            kErrorSuccess);
  // Two bytes under a text type, which is not a whole terminated wide string; the check after the
  // import shows that the bytes come back exactly.
  ASSERT_EQ(
      store_->SetValue(kHklm, k, L"NoZero", kRegSz, std::string("a\0", 2)),
      kErrorSuccess);
  std::wstring exported = ExportAll(*store_);

  auto copy = posix::OpenSqliteSettingsStore(root_ / "copy.db");
  std::wstring error;
  ASSERT_TRUE(ImportRegText(*copy, EncodeUtf8(exported), &error))
      << EncodeUtf8(error);
  // Comparing the two exports checks every key and value at once, including the empty key
  // ZUV\Empty, which holds no values.
  EXPECT_EQ(ExportAll(*copy), exported);
  RegistryValue value;
  ASSERT_EQ(copy->GetValue(kHklm, k, L"NoZero", &value), kErrorSuccess);
  EXPECT_EQ(value.data, std::string("a\0", 2));
}

TEST_F(KorregImportTest, ReadsRegeditFilesWithDeletionsAndContinuations) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"Old\\Sub", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, L"K", L"gone", 1), kErrorSuccess);
  // Deleting a key that has a subkey and deleting one that never existed must both succeed, and
  // the continued hex line begins with blanks.
  std::wstring text =
      L"Windows Registry Editor Version 5.00\r\n\r\n"
      L"; written by hand\r\n"
      L"[-HKEY_LOCAL_MACHINE\\Old]\r\n"
      L"[-HKEY_LOCAL_MACHINE\\NeverThere]\r\n"
      L"[HKEY_LOCAL_MACHINE\\K]\r\n"
      L"\"gone\"=-\r\n"
      L"\"bytes\"=hex:01,02,\\\r\n"
      L"  03,04\r\n"
      L"\"n\" = dword:0000002a\r\n";
  // FF FE is the UTF-16LE byte-order mark, which selects the second input encoding.
  std::string utf16 = "\xff\xfe" + EncodeUtf16Le(text);
  std::wstring error;
  ASSERT_TRUE(ImportRegText(*store_, utf16, &error)) << EncodeUtf8(error);
  EXPECT_EQ(store_->OpenKey(kHklm, L"Old", RegistryAccess::kRead),
            kErrorFileNotFound);
  RegistryValue value;
  EXPECT_EQ(store_->GetValue(kHklm, L"K", L"gone", &value), kErrorFileNotFound);
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"bytes", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegBinary);
  // The continuation joins 01,02 and 03,04 into four bytes.
  EXPECT_EQ(value.data, "\x01\x02\x03\x04");
  uint32_t number = 0;
  ASSERT_EQ(store_->ReadDword(kHklm, L"K", L"n", &number), kErrorSuccess);
  // dword data is hex, so 0000002a is 42.
  EXPECT_EQ(number, 42u);
}

TEST_F(KorregImportTest, AWrongLineChangesNothing) {
  const std::string kHeader = "Windows Registry Editor Version 5.00\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", "does not start with"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:1,2g\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(x):00\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"open\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=text\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n\"v\" dword:1\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n[HKEY_USERS\\B]\n", "line 3"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A\n", "line 2"},
      {kHeader + "\"v\"=dword:1\n", "line 2"},
  };
  for (const Case& c : cases) {
    std::wstring error;
    EXPECT_FALSE(ImportRegText(*store_, c.text, &error)) << c.text;
    EXPECT_THAT(EncodeUtf8(error), HasSubstr(c.message)) << c.text;
    EXPECT_EQ(store_->OpenKey(kHklm, L"A", RegistryAccess::kRead),
              kErrorFileNotFound)
        << c.text;
  }
}

}  // namespace
}  // namespace korvex
