/*
 * Tests ReadWindowsVersion against a SQLite settings store in a fresh temporary folder per test: a
 * missing key, a table of well- and badly-formed strings, and a number value, each checked against
 * the 6.0 fallback.
 */
#include "platform/windows_version.h"

#include <stdlib.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"

namespace korvex {
namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class WindowsVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/korvex-version-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    store_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }
  void TearDown() override {
    // The store is released before the folder holding its database file is removed.
    store_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  std::unique_ptr<SettingsStore> store_;
};

TEST_F(WindowsVersionTest, MissingKeyMeansVista) {
  EXPECT_EQ(ReadWindowsVersion(*store_), (WindowsVersion{6, 0}));
}

TEST_F(WindowsVersionTest, ReadsMajorAndMinorOrFallsBackToVista) {
  // The key is created once; each case then overwrites the same CurrentVersion value in it.
  ASSERT_EQ(store_->CreateKey(RegistryHive::kLocalMachine, kKey, nullptr),
            kErrorSuccess);
  struct Case {
    const wchar_t* text;
    WindowsVersion expected;
  } cases[] = {
      {L"5.0", {5, 0}}, {L"5.1", {5, 1}},      {L"5.2", {5, 2}},
      {L"6.0", {6, 0}}, {L" 5.1 ", {5, 1}},    {L"10.0", {10, 0}},
      {L"", {6, 0}},    {L"5", {6, 0}},        {L"5.", {6, 0}},
      {L".1", {6, 0}},  {L"5.1.2600", {6, 0}}, {L"five", {6, 0}},
      {L"5,1", {6, 0}}, {L"-5.1", {6, 0}},     {L"99999.1", {6, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(store_->WriteString(RegistryHive::kLocalMachine, kKey,
                                  L"CurrentVersion", c.text),
              kErrorSuccess);
    WindowsVersion version = ReadWindowsVersion(*store_);
    // The case text goes through a path so that the wide string can be streamed into the narrow
    // failure message.
    EXPECT_EQ(version, c.expected)
        << std::filesystem::path(c.text) << " read as " << version.major << "."
        << version.minor;
  }
}

TEST_F(WindowsVersionTest, NumberValueIsNotAVersion) {
  ASSERT_EQ(store_->CreateKey(RegistryHive::kLocalMachine, kKey, nullptr),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(RegistryHive::kLocalMachine, kKey,
                               L"CurrentVersion", 5),
            kErrorSuccess);
  EXPECT_EQ(ReadWindowsVersion(*store_), (WindowsVersion{6, 0}));
  // The defaulted three-way comparison orders by major, then minor, so 5.2 sorts before Vista's
  // 6.0.
  EXPECT_LT((WindowsVersion{5, 2}), kWindowsVista);
}

}  // namespace
}  // namespace korvex
