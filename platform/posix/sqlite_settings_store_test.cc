/*
 * Tests the machine settings store that OpenMachineSettingsStore returns. The store is a tree of
 * keys in hives, and each key holds named, typed byte values, all kept in one database file under
 * the folder that KORVEX_ROOT names. Before each test the fixture points that variable at a new
 * temporary folder, so every later OpenMachineSettingsStore call in that test opens the same file,
 * whether it comes from another thread or a forked child. The cases cover how paths and names
 * match, the bytes each value type keeps, the buffer rules of QueryValue, enumeration order,
 * deletion, the file's mode, refusal of a link in the file's place, and sharing between processes
 * and users. The three tests that switch to another user skip unless run as root.
 */
#include "platform/posix/sqlite_settings_store.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::posix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;
constexpr RegistryHive kHkcu = RegistryHive::kCurrentUser;
constexpr RegistryHive kHkcr = RegistryHive::kClassesRoot;

// Each test gets its own machine root and its own store in it.
class SqliteSettingsStoreTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's of pattern in place and creates the folder with mode 0700, so after
  // the call pattern holds the folder's name. KORVEX_ROOT must be set before
  // OpenMachineSettingsStore is called, because that call opens the store under this folder.
  void SetUp() override {
    char pattern[] = "/tmp/korvex-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    store_ = OpenMachineSettingsStore();
  }
  // The store is released before its folder is removed, so no connection still holds the database
  // file when remove_all deletes it.
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  // The file the store keeps under the root; tests look at it directly to check its mode, a link
  // in its place, and whether it exists yet.
  std::filesystem::path DatabasePath() const { return root_ / "registry.db"; }

  // Runs `body` in a child process and returns its exit code.
  template <typename Body>
  static int InChild(Body body) {
    // The child runs body and leaves through _exit, which skips the exit handlers and stdio
    // flushing it inherited from the test process, so its copy of the test framework reports
    // nothing. A child ended by a signal yields 128, a code none of the bodies here return, since
    // they use 0, 1 and 10 to 16.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  std::filesystem::path root_;
  std::unique_ptr<SettingsStore> store_;
};

// Ä and ä match, and so do Ÿ and ÿ, so case folding reaches beyond ASCII, while Arger without its
// umlaut does not match Ärger. One trailing backslash is ignored. An empty component, from a
// doubled, leading or doubled trailing backslash, is an invalid parameter rather than not found. A
// prefix of a name (ZU for ZUV), or a lower name used at the top level, is not found, and the
// empty path is the hive root.
TEST_F(SqliteSettingsStoreTest, KeyNamesMatchIgnoringCaseAndTrailingBackslash) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex\\ZUV\\Ärger", nullptr),
            kErrorSuccess);
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex\\Ÿ", nullptr),
            kErrorSuccess);
  struct Case {
    const wchar_t* path;
    Win32Error expected;
  } cases[] = {
      {L"SOFTWARE\\Korvex\\ZUV\\Ärger", kErrorSuccess},
      {L"software\\KORVEX\\zuv\\äRGER", kErrorSuccess},
      {L"SOFTWARE\\Korvex\\ZUV\\", kErrorSuccess},
      {L"SOFTWARE\\Korvex\\ÿ", kErrorSuccess},
      {L"", kErrorSuccess},
      {L"SOFTWARE\\Korvex\\ZU", kErrorFileNotFound},
      {L"SOFTWARE\\Korvex\\ZUV\\Arger", kErrorFileNotFound},
      {L"Korvex", kErrorFileNotFound},
      {L"SOFTWARE\\\\Korvex", kErrorInvalidParameter},
      {L"\\SOFTWARE", kErrorInvalidParameter},
      {L"SOFTWARE\\Korvex\\\\", kErrorInvalidParameter},
  };
  // Streamed through std::filesystem::path, the wide path prints as quoted text in a failure
  // message instead of as a pointer.
  for (const Case& c : cases) {
    EXPECT_EQ(store_->OpenKey(kHklm, c.path, RegistryAccess::kRead), c.expected)
        << std::filesystem::path(c.path);
  }
  // The same path in another hive is another key.
  EXPECT_EQ(store_->OpenKey(kHkcr, L"SOFTWARE\\Korvex", RegistryAccess::kRead),
            kErrorFileNotFound);
  EXPECT_EQ(store_->OpenKey(kHkcu, L"SOFTWARE\\Korvex", RegistryAccess::kRead),
            kErrorFileNotFound);
}

// A last component of exactly kMaxKeyNameLength characters is accepted and one more is refused.
// CreateKey makes the missing parent A on the way, since A is enumerated without ever being
// created, and the refused call leaves no second subkey behind.
TEST_F(SqliteSettingsStoreTest, KeyNameLengthIsLimited) {
  std::wstring longest(kMaxKeyNameLength, L'k');
  EXPECT_EQ(store_->CreateKey(kHklm, L"A\\" + longest, nullptr), kErrorSuccess);
  EXPECT_EQ(store_->CreateKey(kHklm, L"A\\" + longest + L"k", nullptr),
            kErrorInvalidParameter);
  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"A", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(longest));
}

// created reports whether this call made the key. The second call names the same key with other
// case and a trailing backslash, so it only opens it. Enumeration shows each stored name as first
// written, even when a later call spells the parent in capitals.
TEST_F(SqliteSettingsStoreTest,
       CreateKeyTellsCreatedFromOpenedAndKeepsFirstCase) {
  bool created = false;
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex", &created),
            kErrorSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(store_->CreateKey(kHklm, L"software\\KORVEX\\", &created),
            kErrorSuccess);
  EXPECT_FALSE(created);
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\KORVEX\\Sub", &created),
            kErrorSuccess);
  EXPECT_TRUE(created);

  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"SOFTWARE"));
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"software", &names),
            kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"Korvex"));
}

// The second write, through a differently cased key path and value name, replaces the data of the
// existing value instead of adding one, so only one name is listed and it keeps its first
// spelling.
TEST_F(SqliteSettingsStoreTest, ValueNamesMatchIgnoringCaseAndKeepFirstCase) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, L"K", L"ActiveDrive", L"E"),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, L"k\\", L"ACTIVEDRIVE", L"F"),
            kErrorSuccess);
  std::wstring text;
  ASSERT_EQ(store_->ReadString(kHklm, L"K", L"activedrive", &text),
            kErrorSuccess);
  EXPECT_EQ(text, L"F");
  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"ActiveDrive"));
}

// The empty name is the key's default value. A new key has none, so reading it is not found, and
// once written it is listed as an empty name.
TEST_F(SqliteSettingsStoreTest, DefaultValueIsTheEmptyName) {
  ASSERT_EQ(store_->CreateKey(kHkcr, L"CLSID\\{X}", nullptr), kErrorSuccess);
  std::wstring text;
  EXPECT_EQ(store_->ReadString(kHkcr, L"CLSID\\{X}", L"", &text),
            kErrorFileNotFound);
  ASSERT_EQ(store_->WriteString(kHkcr, L"CLSID\\{X}", L"", L"KorBackI Class"),
            kErrorSuccess);
  ASSERT_EQ(store_->ReadString(kHkcr, L"CLSID\\{X}", L"", &text),
            kErrorSuccess);
  EXPECT_EQ(text, L"KorBackI Class");
  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateValues(kHkcr, L"CLSID\\{X}", &names),
            kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L""));
}

// SetValue stores the bytes as given, and GetValue returns them with the same type number whatever
// the type claims, including empty data and a type number outside the named ones. The short DWORD
// written in a later test shows there is no length check on writing.
TEST_F(SqliteSettingsStoreTest, EveryValueTypeKeepsItsByteImage) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"Types", nullptr), kErrorSuccess);
  struct Case {
    const wchar_t* name;
    RegistryValueType type;
    std::string data;
  } cases[] = {
      {L"sz", kRegSz, std::string("h\0\xe9\0\0\0", 6)},
      {L"expand", kRegExpandSz, std::string("%\0X\0%\0\0\0", 8)},
      {L"binary", kRegBinary, std::string("\x00\xff\x00\x01", 4)},
      {L"empty binary", kRegBinary, ""},
      {L"dword", kRegDword, "\xef\xbe\xad\xde"},
      {L"multi", kRegMultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {L"qword", kRegQword, std::string("\x01\0\0\0\0\0\0\x80", 8)},
      {L"none", kRegNone, std::string("\0", 1)},
      {L"own type", 0x12345678, "xyz"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(store_->SetValue(kHklm, L"Types", c.name, c.type, c.data),
              kErrorSuccess);
  }
  // Read back through a new connection, as another program would.
  auto reader = OpenMachineSettingsStore();
  for (const Case& c : cases) {
    RegistryValue value;
    ASSERT_EQ(reader->GetValue(kHklm, L"Types", c.name, &value), kErrorSuccess)
        << std::filesystem::path(c.name);
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.data, c.data) << std::filesystem::path(c.name);
  }
}

TEST_F(SqliteSettingsStoreTest, TypedHelpersWriteTheHostsImages) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  // The typed helpers keep text as UTF-16 units of two bytes, low byte first, ended by a two-byte
  // zero. This string is three characters and a surrogate pair, so it takes 3 × 2 + 4 + 2 = 12
  // bytes.
  ASSERT_EQ(store_->WriteString(kHklm, L"K", L"s", L"D:\\𝄞"), kErrorSuccess);
  // An empty expandable string still gets its terminator, so its data is the two zero bytes
  // checked below.
  ASSERT_EQ(store_->WriteString(kHklm, L"K", L"e", L"", kRegExpandSz),
            kErrorSuccess);
  // A DWORD is stored low byte first: 0x01020304 becomes the bytes 04 03 02 01.
  ASSERT_EQ(store_->WriteDword(kHklm, L"K", L"d", 0x01020304), kErrorSuccess);
  // Each string is written with its own terminator, and one more two-byte zero ends the list: x
  // takes 4 bytes, yz takes 6 and the end takes 2, making 12 in all.
  ASSERT_EQ(store_->WriteMultiString(kHklm, L"K", L"m", {L"x", L"yz"}),
            kErrorSuccess);
  // WriteString accepts only string types; a DWORD type is refused rather than stored.
  EXPECT_EQ(store_->WriteString(kHklm, L"K", L"bad", L"x", kRegDword),
            kErrorInvalidParameter);
  // An empty string inside the list is refused, because its lone terminator would follow the
  // previous one and read as the end of the list.
  EXPECT_EQ(store_->WriteMultiString(kHklm, L"K", L"bad", {L"x", L""}),
            kErrorInvalidParameter);

  RegistryValue value;
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"s", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegSz);
  // D : \ and the surrogate pair of U+1D11E, then the zero.
  EXPECT_EQ(value.data, std::string("D\0:\0\\\0\x34\xd8\x1e\xdd\0\0", 12));
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"e", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegExpandSz);
  EXPECT_EQ(value.data, std::string("\0\0", 2));
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"d", &value), kErrorSuccess);
  EXPECT_EQ(value.data, "\x04\x03\x02\x01");
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"m", &value), kErrorSuccess);
  EXPECT_EQ(value.data, std::string("x\0\0\0y\0z\0\0\0\0\0", 12));

  std::wstring text;
  uint32_t number = 0;
  std::vector<std::wstring> strings;
  EXPECT_EQ(store_->ReadString(kHklm, L"K", L"s", &text), kErrorSuccess);
  EXPECT_EQ(text, L"D:\\𝄞");
  EXPECT_EQ(store_->ReadDword(kHklm, L"K", L"d", &number), kErrorSuccess);
  EXPECT_EQ(number, 0x01020304u);
  EXPECT_EQ(store_->ReadMultiString(kHklm, L"K", L"m", &strings),
            kErrorSuccess);
  EXPECT_THAT(strings, ElementsAre(L"x", L"yz"));
  // A reader of the wrong type is refused rather than misreading the bytes.
  EXPECT_EQ(store_->ReadString(kHklm, L"K", L"d", &text), kErrorInvalidData);
  EXPECT_EQ(store_->ReadDword(kHklm, L"K", L"s", &number), kErrorInvalidData);
  EXPECT_EQ(store_->ReadMultiString(kHklm, L"K", L"s", &strings),
            kErrorInvalidData);
  // A short DWORD written by some other program is not a DWORD.
  ASSERT_EQ(store_->SetValue(kHklm, L"K", L"short", kRegDword, "\x01\x02"),
            kErrorSuccess);
  // ReadDword checks the length as well as the type, so two bytes under a DWORD type are invalid
  // data.
  EXPECT_EQ(store_->ReadDword(kHklm, L"K", L"short", &number),
            kErrorInvalidData);
}

// With a null buffer, QueryValue reports the size and type. With a buffer that is too small, it
// returns kErrorMoreData, sets the needed size and writes nothing. With enough room, it copies the
// bytes and sets the size to the count copied.
TEST_F(SqliteSettingsStoreTest, QueryValueFollowsTheBufferRules) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, L"K", L"v", L"abcd"), kErrorSuccess);
  // Four UTF-16 units of two bytes each, plus the two-byte terminator: 4 × 2 + 2 = 10.
  const uint32_t kNeeded = 10;  // four characters and the zero

  RegistryValueType type = 0;
  uint32_t size = 0;
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"v", &type, nullptr, &size),
            kErrorSuccess);
  EXPECT_EQ(size, kNeeded);
  EXPECT_EQ(type, kRegSz);

  char buffer[16];
  // Filled with x so that any byte QueryValue writes can be seen.
  std::memset(buffer, 'x', sizeof buffer);
  size = kNeeded - 1;
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"v", &type, buffer, &size),
            kErrorMoreData);
  EXPECT_EQ(size, kNeeded);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, 'x'));

  size = kNeeded;
  // type may be null when the caller does not need it.
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"v", nullptr, buffer, &size),
            kErrorSuccess);
  EXPECT_EQ(size, kNeeded);
  EXPECT_EQ(std::string(buffer, kNeeded), std::string("a\0b\0c\0d\0\0\0", 10));
  // Only the value's bytes are written; the byte just past them keeps its x.
  EXPECT_EQ(buffer[kNeeded], 'x');

  size = sizeof buffer;
  // With a larger buffer, size comes back as the 10 bytes copied, not the 16 offered.
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"v", nullptr, buffer, &size),
            kErrorSuccess);
  EXPECT_EQ(size, kNeeded);

  // A buffer without a size to bound it is an invalid parameter.
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"v", nullptr, buffer, nullptr),
            kErrorInvalidParameter);
  // A missing value and a missing key are both not found.
  EXPECT_EQ(store_->QueryValue(kHklm, L"K", L"w", &type, buffer, &size),
            kErrorFileNotFound);
  EXPECT_EQ(store_->QueryValue(kHklm, L"L", L"v", &type, buffer, &size),
            kErrorFileNotFound);
}

// Writing a value to a missing key fails and creates neither the key nor its parents, as the
// OpenKey after it shows.
TEST_F(SqliteSettingsStoreTest, SetValueNeedsAnExistingKey) {
  EXPECT_EQ(
      store_->WriteDword(kHklm, L"SOFTWARE\\Korvex\\ZUV", L"LastBkStat", 2),
      kErrorFileNotFound);
  EXPECT_EQ(store_->OpenKey(kHklm, L"SOFTWARE", RegistryAccess::kRead),
            kErrorFileNotFound);
  // The hive root itself can hold values.
  EXPECT_EQ(store_->WriteDword(kHkcu, L"", L"AtRoot", 1), kErrorSuccess);
  uint32_t number = 0;
  // A lone backslash reads as the root with a trailing backslash, although a leading backslash
  // before a name is refused.
  EXPECT_EQ(store_->ReadDword(kHkcu, L"\\", L"AtRoot", &number), kErrorSuccess);
  EXPECT_EQ(number, 1u);
}

TEST_F(SqliteSettingsStoreTest, SubkeysEnumerateByNameAndValuesByCreation) {
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"ALPHA2", L"_x"}) {
    ASSERT_EQ(store_->CreateKey(kHklm, std::wstring(L"K\\") + name, nullptr),
              kErrorSuccess);
  }
  std::vector<std::wstring> names;
  // _x sorts first because the comparison lower-cases. _ is 0x5F and a is 0x61, whereas the
  // upper-case A, 0x41, would come before _. Alpha precedes ALPHA2 because it is ALPHA2's shorter
  // prefix.
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"K", &names), kErrorSuccess);
  // Ordered as CompareTextIgnoringCase orders them: lower-case code points.
  EXPECT_THAT(names,
              ElementsAre(L"_x", L"Alpha", L"ALPHA2", L"beta", L"gamma"));

  for (const wchar_t* name : {L"z", L"A", L"m"}) {
    ASSERT_EQ(store_->WriteDword(kHklm, L"K", name, 0), kErrorSuccess);
  }
  // Rewriting z keeps its place in the creation order.
  ASSERT_EQ(store_->WriteDword(kHklm, L"K", L"z", 1), kErrorSuccess);
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"z", L"A", L"m"));
  ASSERT_EQ(store_->DeleteValue(kHklm, L"K", L"A"), kErrorSuccess);
  // After A is deleted, writing a makes a new value, listed last and spelled as now written.
  ASSERT_EQ(store_->WriteDword(kHklm, L"K", L"a", 0), kErrorSuccess);
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"z", L"m", L"a"));

  // A key with no values enumerates as an empty list, not an error.
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K\\beta", &names), kErrorSuccess);
  EXPECT_THAT(names, IsEmpty());
  EXPECT_EQ(store_->EnumerateSubkeys(kHklm, L"Missing", &names),
            kErrorFileNotFound);
  EXPECT_EQ(store_->EnumerateValues(kHklm, L"Missing", &names),
            kErrorFileNotFound);
  // An empty hive has a root with nothing in it.
  ASSERT_EQ(store_->EnumerateSubkeys(kHkcr, L"", &names), kErrorSuccess);
  EXPECT_THAT(names, IsEmpty());
}

// DeleteKey refuses a key that still has subkeys, here matched through other case, and leaves the
// tree intact, while DeleteTree removes a key with everything below it. Neither will delete the
// hive root.
TEST_F(SqliteSettingsStoreTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  for (const wchar_t* path : {L"A\\B\\C", L"A\\BC", L"AB"}) {
    ASSERT_EQ(store_->CreateKey(kHklm, path, nullptr), kErrorSuccess);
  }
  ASSERT_EQ(store_->WriteDword(kHklm, L"A\\B", L"v", 1), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, L"A\\B\\C", L"v", 1), kErrorSuccess);

  EXPECT_EQ(store_->DeleteKey(kHklm, L"a\\b"), kErrorAccessDenied);
  EXPECT_EQ(store_->OpenKey(kHklm, L"A\\B\\C", RegistryAccess::kRead),
            kErrorSuccess);
  // A trailing backslash names the same key; a second delete then finds nothing.
  EXPECT_EQ(store_->DeleteKey(kHklm, L"A\\B\\C\\"), kErrorSuccess);
  EXPECT_EQ(store_->DeleteKey(kHklm, L"A\\B\\C"), kErrorFileNotFound);
  // A\B can be deleted once its only subkey is gone, even though it still holds a value.
  EXPECT_EQ(store_->DeleteKey(kHklm, L"A\\B"), kErrorSuccess);
  EXPECT_EQ(store_->DeleteKey(kHklm, L""), kErrorAccessDenied);
  EXPECT_EQ(store_->DeleteTree(kHklm, L""), kErrorAccessDenied);

  // Creating A\B\C again also re-creates A\B as a new parent.
  ASSERT_EQ(store_->CreateKey(kHklm, L"A\\B\\C", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, L"A\\B\\C", L"v", 1), kErrorSuccess);
  // A re-created key starts empty: the old values went with the old key.
  RegistryValue value;
  EXPECT_EQ(store_->GetValue(kHklm, L"A\\B", L"v", &value), kErrorFileNotFound);
  // Removing the tree at A\B leaves the keys A\BC and AB, whose names only begin like it.
  EXPECT_EQ(store_->DeleteTree(kHklm, L"A\\B"), kErrorSuccess);
  EXPECT_EQ(store_->DeleteTree(kHklm, L"A\\B"), kErrorFileNotFound);

  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"A", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"BC"));
  ASSERT_EQ(store_->EnumerateSubkeys(kHklm, L"", &names), kErrorSuccess);
  EXPECT_THAT(names, ElementsAre(L"A", L"AB"));
  // Deleting a missing value and deleting in a missing key are both not found.
  EXPECT_EQ(store_->DeleteValue(kHklm, L"A", L"v"), kErrorFileNotFound);
  EXPECT_EQ(store_->DeleteValue(kHklm, L"Gone", L"v"), kErrorFileNotFound);
}

TEST_F(SqliteSettingsStoreTest, DatabaseIsReadableByAllAndNotAFollowedLink) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  struct stat info;
  // lstat looks at the name itself, so a link there would fail S_ISREG rather than report on its
  // target.
  ASSERT_EQ(lstat(DatabasePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // 0664 with the group korvex where it exists, else 0644.
  EXPECT_EQ(info.st_mode & 0777, getgrnam("korvex") ? 0664u : 0644u);

  // A second root holds a link at the database's name, pointing to a path that does not exist. A
  // store opened there refuses reads and writes with access denied and creates nothing through the
  // link. TearDown's remove_all still clears this folder, as it lies inside root_.
  std::filesystem::path other = root_ / "other";
  std::filesystem::create_directory(other);
  // OpenMachineSettingsStore reads the variable when it is called, so only stores opened after
  // this line use the second root.
  setenv("KORVEX_ROOT", other.c_str(), 1);
  std::filesystem::path target = root_ / "target";
  std::filesystem::create_symlink(target, other / "registry.db");
  auto planted = OpenMachineSettingsStore();
  EXPECT_EQ(planted->CreateKey(kHklm, L"K", nullptr), kErrorAccessDenied);
  RegistryValue value;
  EXPECT_EQ(planted->GetValue(kHklm, L"K", L"v", &value), kErrorAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The child inherits KORVEX_ROOT through fork and opens its own store. The parent's store, opened
// before the write, reads the value afterwards through names in other case.
TEST_F(SqliteSettingsStoreTest, ValuesPersistAcrossProcesses) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex\\KorSync", nullptr),
            kErrorSuccess);
  int code = InChild([] {
    auto store = OpenMachineSettingsStore();
    return store->WriteString(kHklm, L"SOFTWARE\\Korvex\\KorSync",
                              L"ActiveDrive", L"E") == kErrorSuccess
               ? 0
               : 1;
  });
  ASSERT_EQ(code, 0);
  std::wstring text;
  EXPECT_EQ(store_->ReadString(kHklm, L"software\\korvex\\korsync",
                               L"activedrive", &text),
            kErrorSuccess);
  EXPECT_EQ(text, L"E");
}

// A forked child and the parent's main thread each write 200 values, spread over seven subkeys of
// Race, through stores of their own. Meanwhile a second thread writes 200 values straight into
// Race through the shared store. Every count must come out exact afterwards, so no write may be
// lost to the others.
TEST_F(SqliteSettingsStoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kWrites = 200;
  ASSERT_EQ(store_->CreateKey(kHklm, L"Race", nullptr), kErrorSuccess);
  auto write_all = [](const wchar_t* prefix) {
    auto store = OpenMachineSettingsStore();
    for (int i = 0; i < kWrites; ++i) {
      // i % 7 spreads the writes over seven keys: 200 = 7 × 28 + 4, so the keys ending 0 to 3 get
      // 29 values and those ending 4 to 6 get 28.
      std::wstring key =
          L"Race\\" + std::wstring(prefix) + std::to_wstring(i % 7);
      // CreateKey on a key made by an earlier pass just opens it and succeeds.
      if (store->CreateKey(kHklm, key, nullptr) != kErrorSuccess) return 1;
      if (store->WriteDword(kHklm, key, prefix + std::to_wstring(i), i) !=
          kErrorSuccess) {
        return 1;
      }
    }
    return 0;
  };
  // The fork comes before this process opens the shared store or starts its thread, so the child
  // begins with one thread.
  pid_t pid = fork();
  // _exit keeps the child from running the rest of the test.
  if (pid == 0) _exit(write_all(L"child"));
  // Two threads of this process share one store while the child writes.
  auto shared = OpenMachineSettingsStore();
  std::thread thread([&] {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(
          shared->WriteDword(kHklm, L"Race", L"t" + std::to_wstring(i), i),
          kErrorSuccess);
    }
  });
  EXPECT_EQ(write_all(L"parent"), 0);
  thread.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"Race", &names), kErrorSuccess);
  // Only the thread's t values lie directly in Race; the values in the subkeys are counted below.
  EXPECT_EQ(names.size(), static_cast<size_t>(kWrites));
  for (const wchar_t* prefix : {L"child", L"parent"}) {
    size_t total = 0;
    for (int k = 0; k < 7; ++k) {
      ASSERT_EQ(
          store_->EnumerateValues(
              kHklm, L"Race\\" + std::wstring(prefix) + std::to_wstring(k),
              &names),
          kErrorSuccess);
      total += names.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kWrites)) << prefix;
  }
  uint32_t number = 0;
  // The last child write, i = 199, went to key child3 because 199 % 7 = 3.
  EXPECT_EQ(store_->ReadDword(kHklm, L"Race\\child3", L"child199", &number),
            kErrorSuccess);
  EXPECT_EQ(number, 199u);
}

// An ordinary user (outside the group korvex) reads the machine's settings,
// cannot change them, and has a HKEY_CURRENT_USER of their own.
TEST_F(SqliteSettingsStoreTest, OtherUsersReadButDoNotWrite) {
  // Root writes a machine value and a current-user value, closes its store and opens the folder to
  // others. A child then becomes another user and checks each kind of access, and each return code
  // from 10 to 16 marks the check that failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex", nullptr),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, L"SOFTWARE\\Korvex", L"DefaultBackup",
                                L"VISTA BACKUP"),
            kErrorSuccess);
  ASSERT_EQ(store_->CreateKey(kHkcu, L"Software", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHkcu, L"Software", L"RootsOwn", 1),
            kErrorSuccess);
  store_.reset();  // the last connection closes, as after a service stop
  // mkdtemp made the folder 0700; 0755 lets the other user enter it and read the file.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);

  int code = InChild([] {
    // Supplementary groups and the group id are dropped first, because once setuid drops root the
    // process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0) {
      return 10;
    }
    auto store = OpenMachineSettingsStore();
    std::wstring text;
    if (store->ReadString(kHklm, L"SOFTWARE\\Korvex", L"DefaultBackup",
                          &text) != kErrorSuccess ||
        text != L"VISTA BACKUP") {
      return 11;
    }
    if (store->OpenKey(kHklm, L"SOFTWARE\\Korvex", RegistryAccess::kRead) !=
        kErrorSuccess) {
      return 12;
    }
    if (store->OpenKey(kHklm, L"SOFTWARE\\Korvex",
                       RegistryAccess::kReadWrite) != kErrorAccessDenied) {
      return 13;
    }
    if (store->WriteString(kHklm, L"SOFTWARE\\Korvex", L"DefaultBackup",
                           L"x") != kErrorAccessDenied) {
      return 14;
    }
    if (store->CreateKey(kHklm, L"SOFTWARE\\New", nullptr) !=
        kErrorAccessDenied) {
      return 15;
    }
    // The other user's current-user hive is not root's, so root's Software key is not found there.
    if (store->OpenKey(kHkcu, L"Software", RegistryAccess::kRead) !=
        kErrorFileNotFound) {
      return 16;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A user's long-lived reader (the monitor) sees what root writes later
// (the service), although it cannot write the store's shared index.
TEST_F(SqliteSettingsStoreTest, ReadOnlyReaderSeesLaterWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(store_->CreateKey(kHklm, L"K", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, L"K", L"v", 1), kErrorSuccess);
  store_.reset();
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // The two pipes form a handshake. The child reads 1, says so, and waits; the parent then writes
  // 2 and lets the child read again through the same store object.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setuid(65534) != 0) _exit(10);
    auto store = OpenMachineSettingsStore();
    uint32_t number = 0;
    if (store->ReadDword(kHklm, L"K", L"v", &number) != 0 || number != 1) {
      _exit(11);
    }
    char byte = 0;
    if (write(to_parent[1], &byte, 1) != 1 || read(to_child[0], &byte, 1) != 1)
      _exit(12);
    if (store->ReadDword(kHklm, L"K", L"v", &number) != 0 || number != 2) {
      _exit(13);
    }
    _exit(0);
  }
  char byte = 0;
  // The parent waits for the child's first read, so the write of 2 surely comes after it.
  ASSERT_EQ(read(to_parent[0], &byte, 1), 1);
  // store_ was released above, so a new store is opened for root's write.
  store_ = OpenMachineSettingsStore();
  EXPECT_EQ(store_->WriteDword(kHklm, L"K", L"v", 2), kErrorSuccess);
  ASSERT_EQ(write(to_child[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's copies of the pipe ends were closed by its _exit; these are the parent's.
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) {
    close(fd);
  }
}

TEST_F(SqliteSettingsStoreTest, UserWithoutTheFileReadsAnEmptyStore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  store_.reset();
  // Opening the store in SetUp did not create the file, and no write has happened yet.
  ASSERT_FALSE(std::filesystem::exists(DatabasePath()));
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // Without the file, the other user sees an empty store, where a read is not found rather than an
  // error, and cannot create keys.
  int code = InChild([] {
    if (setgroups(0, nullptr) != 0 || setuid(65534) != 0) return 10;
    auto store = OpenMachineSettingsStore();
    RegistryValue value;
    if (store->GetValue(kHklm, L"SOFTWARE", L"v", &value) !=
        kErrorFileNotFound) {
      return 11;
    }
    if (store->CreateKey(kHklm, L"SOFTWARE", nullptr) != kErrorAccessDenied) {
      return 12;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  // Once the machine's store exists, the same kind of reader sees it.
  store_ = OpenMachineSettingsStore();
  // Once root writes, the file exists, and a new child running as the same user reads the value 7.
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE", nullptr), kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, L"SOFTWARE", L"v", 7), kErrorSuccess);
  code = InChild([] {
    if (setgroups(0, nullptr) != 0 || setuid(65534) != 0) return 10;
    uint32_t number = 0;
    return OpenMachineSettingsStore()->ReadDword(kHklm, L"SOFTWARE", L"v",
                                                 &number) == kErrorSuccess &&
                   number == 7
               ? 0
               : 11;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvex::posix
