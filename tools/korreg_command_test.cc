/*
 * Tests the korreg helpers in two ways. The parsing and formatting functions are checked as plain
 * functions over tables of cases. Whole command lines are run through RunKorreg against a
 * SQLite-backed store that each test creates in its own temporary directory. The fixture's Run
 * saves what the command wrote into out_ and err_, so every check of those fields refers to the
 * most recent Run call before it. The tests compare exact output text and then look at the store
 * directly to confirm what changed.
 */
#include "tools/korreg_command.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;

// Builds a failure label by putting a space before each argument, so {"query", "x"} gives " query
// x"; it is used only in failure messages.
std::wstring JoinForLabel(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const std::wstring& a : arguments) text += L" " + a;
  return text;
}

// Hive names match in any letter case and a trailing backslash is dropped from the path. The names
// rejected here are HKU, a remote "\\pc\" prefix, HKLMX (the hive must be a whole segment, not a
// prefix) and a path with no hive.
TEST(KorregKeyTest, ParsesShortAndLongHiveNames) {
  struct Case {
    const wchar_t* text;
    bool ok;
    RegistryHive hive;
    const wchar_t* path;
  } cases[] = {
      {L"HKLM", true, kHklm, L""},
      {L"hklm\\SOFTWARE\\Korvex\\", true, kHklm, L"SOFTWARE\\Korvex"},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE", true, kHklm, L"SOFTWARE"},
      {L"HKCU\\Software", true, RegistryHive::kCurrentUser, L"Software"},
      {L"hkey_current_user", true, RegistryHive::kCurrentUser, L""},
      {L"HKCR\\CLSID", true, RegistryHive::kClassesRoot, L"CLSID"},
      {L"HKEY_CLASSES_ROOT\\AppID", true, RegistryHive::kClassesRoot, L"AppID"},
      {L"HKU\\x", false, kHklm, L""},
      {L"\\\\pc\\HKLM\\x", false, kHklm, L""},
      {L"HKLMX\\x", false, kHklm, L""},
      {L"SOFTWARE\\Korvex", false, kHklm, L""},
      {L"", false, kHklm, L""},
  };
  for (const Case& c : cases) {
    KorregKey key;
    std::string label = EncodeUtf8(c.text);
    // ASSERT stops at the first wrong result, so hive and path are never compared after a failed
    // parse; failing cases skip those fields through the continue.
    ASSERT_EQ(ParseKorregKey(c.text, &key), c.ok) << label;
    if (!c.ok) continue;
    EXPECT_EQ(key.hive, c.hive) << label;
    EXPECT_EQ(key.path, c.path) << label;
  }
  // FullName joins the long hive name and the path with one backslash; an empty path gives the
  // bare hive name with no trailing backslash.
  EXPECT_EQ((KorregKey{kHklm, L"SOFTWARE\\Korvex"}).FullName(),
            L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex");
  EXPECT_EQ((KorregKey{RegistryHive::kCurrentUser, L""}).FullName(),
            L"HKEY_CURRENT_USER");
}

// The name, type and data are separated by four spaces, so an empty string or REG_NONE still ends
// with four spaces. QWORD bytes are read little-endian: first byte 01 and last byte 80 give
// 0x8000000000000001. A type with no name, such as 0x20, is shown as its hex number.
TEST(KorregFormatTest, ValueLinesLookLikeRegExe) {
  struct Case {
    const wchar_t* name;
    RegistryValue value;
    const wchar_t* line;
  } cases[] = {
      {L"DefaultBackup",
       {kRegSz, EncodeRegistryString(L"VISTA BACKUP")},
       L"    DefaultBackup    REG_SZ    VISTA BACKUP"},
      {L"",
       {kRegSz, EncodeRegistryString(L"KorBackI Class")},
       L"    (Default)    REG_SZ    KorBackI Class"},
      {L"Path",
       {kRegExpandSz, EncodeRegistryString(L"%SystemRoot%\\x")},
       L"    Path    REG_EXPAND_SZ    %SystemRoot%\\x"},
      {L"Empty",
       {kRegSz, EncodeRegistryString(L"")},
       L"    Empty    REG_SZ    "},
      {L"LastBkStat",
       {kRegDword, EncodeRegistryDword(0x1f)},
       L"    LastBkStat    REG_DWORD    0x1f"},
      {L"Q",
       {kRegQword, std::string("\x01\0\0\0\0\0\0\x80", 8)},
       L"    Q    REG_QWORD    0x8000000000000001"},
      {L"Bin",
       {kRegBinary, std::string("\x00\xab\x10", 3)},
       L"    Bin    REG_BINARY    00AB10"},
      {L"Multi",
       {kRegMultiSz, EncodeRegistryMultiString({L"a", L"b c"})},
       L"    Multi    REG_MULTI_SZ    a\\0b c"},
      {L"None", {kRegNone, ""}, L"    None    REG_NONE    "},
      // A DWORD of the wrong size is shown as its bytes, not misread.
      {L"Short", {kRegDword, "\x01\x02"}, L"    Short    REG_DWORD    0102"},
      {L"Odd", {0x20, "\x7f"}, L"    Odd    0x20    7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatValueLine(c.name, c.value), c.line);
  }
}

// DWORDs become four little-endian bytes, so 10 gives 0a 00 00 00 and empty text gives zero.
// Values above 32 bits, negative numbers, a bare 0x and trailing letters are refused. Strings are
// UTF-16LE with a terminator, so é gives e9 00 00 00. A REG_MULTI_SZ image ends each string and
// then the list with a zero pair. One trailing separator is allowed, but an empty string at the
// start or in the middle is refused.
TEST(KorregFormatTest, DataTextBecomesTheTypesImage) {
  struct Case {
    RegistryValueType type;
    const wchar_t* text;
    const wchar_t* separator;
    bool ok;
    std::string data;
  } cases[] = {
      {kRegDword, L"10", L"", true, std::string("\x0a\0\0\0", 4)},
      {kRegDword, L"0x1F", L"", true, std::string("\x1f\0\0\0", 4)},
      {kRegDword, L"4294967295", L"", true, "\xff\xff\xff\xff"},
      {kRegDword, L"", L"", true, std::string(4, '\0')},
      {kRegDword, L"4294967296", L"", false, ""},
      {kRegDword, L"0x100000000", L"", false, ""},
      {kRegDword, L"-1", L"", false, ""},
      {kRegDword, L"0x", L"", false, ""},
      {kRegDword, L"12a", L"", false, ""},
      {kRegQword, L"0xffffffffffffffff", L"", true, std::string(8, '\xff')},
      {kRegQword, L"18446744073709551616", L"", false, ""},
      {kRegBinary, L"00FFab", L"", true, std::string("\0\xff\xab", 3)},
      {kRegBinary, L"", L"", true, ""},
      {kRegBinary, L"0", L"", false, ""},
      {kRegBinary, L"zz", L"", false, ""},
      {kRegNone, L"01", L"", true, "\x01"},
      {kRegSz, L"é", L"", true, std::string("\xe9\0\0\0", 4)},
      {kRegMultiSz, L"a\\0bc", L"", true,
       std::string("a\0\0\0b\0c\0\0\0\0\0", 12)},
      {kRegMultiSz, L"a\\0", L"", true, std::string("a\0\0\0\0\0", 6)},
      {kRegMultiSz, L"a#b", L"#", true, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {kRegMultiSz, L"", L"", true, std::string(4, '\0')},
      {kRegMultiSz, L"a\\0\\0b", L"", false, ""},
      {kRegMultiSz, L"\\0a", L"", false, ""},
  };
  for (const Case& c : cases) {
    std::string data;
    std::wstring error;
    // The label carries the type name and the text, so a failing row names itself in the output.
    std::string label = EncodeUtf8(RegistryTypeName(c.type) + L" " + c.text);
    ASSERT_EQ(ParseValueData(c.type, c.text, c.separator, &data, &error), c.ok)
        << label;
    if (c.ok) {
      EXPECT_EQ(data, c.data) << label;
    } else {
      // A refusal only has to give some message; its wording is not checked.
      EXPECT_FALSE(error.empty()) << label;
    }
  }
}

// Runs korreg commands against a store in a fresh root.
class KorregCommandTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new directory's name. The
  // ASSERT ends the test before a store is opened on a failed path.
  void SetUp() override {
    char pattern[] = "/tmp/korvex-korreg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    store_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }
  void TearDown() override {
    // The store is closed before its directory is removed, so the database files are not in use
    // when they are deleted.
    store_.reset();
    std::filesystem::remove_all(root_);
  }

  // The exit code; out_ and err_ hold what the command wrote.
  int Run(std::vector<std::wstring> arguments) {
    // Fresh streams on each call mean out_ and err_ never carry text from an earlier command.
    std::ostringstream out, err;
    int code = RunKorreg(arguments, *store_, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }

  std::filesystem::path root_;
  std::unique_ptr<SettingsStore> store_;
  std::string out_, err_;
};

// Values are listed in the order they were added (DefaultBackup, the default value, Count), but
// subkeys are sorted by name, so KorSync comes before ZUV even though it was added later.
TEST_F(KorregCommandTest, QueryShowsValuesThenSubkeys) {
  const std::wstring key = L"HKLM\\SOFTWARE\\Korvex";
  ASSERT_EQ(Run({L"add", key + L"\\ZUV"}), 0);
  EXPECT_EQ(out_, "The operation completed successfully.\n");
  ASSERT_EQ(Run({L"add", key + L"\\KorSync"}), 0);
  ASSERT_EQ(Run({L"add", key, L"/v", L"DefaultBackup", L"/d", L"VISTA BACKUP"}),
            0);
  ASSERT_EQ(Run({L"add", key, L"/ve", L"/d", L"Korvex"}), 0);
  ASSERT_EQ(
      Run({L"add", key, L"/v", L"Count", L"/t", L"REG_DWORD", L"/d", L"0x2a"}),
      0);

  // The hive is printed with its long name, while the path is echoed as typed: lower case, with
  // the trailing backslash dropped.
  ASSERT_EQ(Run({L"query", L"hklm\\software\\korvex\\"}), 0);
  EXPECT_EQ(out_,
            "\n"
            "HKEY_LOCAL_MACHINE\\software\\korvex\n"
            "    DefaultBackup    REG_SZ    VISTA BACKUP\n"
            "    (Default)    REG_SZ    Korvex\n"
            "    Count    REG_DWORD    0x2a\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\software\\korvex\\KorSync\n"
            "HKEY_LOCAL_MACHINE\\software\\korvex\\ZUV\n");
  EXPECT_EQ(err_, "");

  // Value names are looked up in any letter case and printed as the user typed them.
  ASSERT_EQ(Run({L"query", key, L"/v", L"count"}), 0);
  EXPECT_EQ(out_,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\n"
            "    count    REG_DWORD    0x2a\n\n");
  ASSERT_EQ(Run({L"query", key, L"/ve"}), 0);
  EXPECT_THAT(out_, HasSubstr("    (Default)    REG_SZ    Korvex\n"));

  // With /s, each key has a blank line before it. The list includes SOFTWARE, which was created on
  // the way to SOFTWARE\Korvex and has no values of its own.
  ASSERT_EQ(Run({L"query", L"HKLM", L"/s"}), 0);
  EXPECT_EQ(out_,
            "\nHKEY_LOCAL_MACHINE\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\n"
            "    DefaultBackup    REG_SZ    VISTA BACKUP\n"
            "    (Default)    REG_SZ    Korvex\n"
            "    Count    REG_DWORD    0x2a\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\KorSync\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\ZUV\n");
}

// A missing key, a missing named value and a missing default value all give the same error line,
// and nothing is written to stdout.
TEST_F(KorregCommandTest, MissingKeyOrValueFails) {
  const char kNotFound[] =
      "ERROR: The system was unable to find the specified registry key or "
      "value.\n";
  EXPECT_EQ(Run({L"query", L"HKLM\\SOFTWARE\\Nothing"}), 1);
  EXPECT_EQ(err_, kNotFound);
  EXPECT_EQ(out_, "");
  ASSERT_EQ(Run({L"add", L"HKLM\\K"}), 0);
  EXPECT_EQ(Run({L"query", L"HKLM\\K", L"/v", L"x"}), 1);
  EXPECT_EQ(err_, kNotFound);
  EXPECT_EQ(Run({L"query", L"HKLM\\K", L"/ve"}), 1);
  EXPECT_EQ(Run({L"delete", L"HKLM\\K", L"/v", L"x", L"/f"}), 1);
  EXPECT_EQ(err_, kNotFound);
  EXPECT_EQ(Run({L"delete", L"HKLM\\Nothing", L"/f"}), 1);
  EXPECT_EQ(err_, kNotFound);
}

// Value names clash regardless of letter case, so "V" hits "v". Without /f the add is refused, the
// error mentions /f and the old data stays. With /f the type and data are replaced while the
// stored name stays "v".
TEST_F(KorregCommandTest, AddReplacesOnlyWithForce) {
  ASSERT_EQ(Run({L"add", L"HKLM\\K", L"/v", L"v", L"/d", L"old"}), 0);
  EXPECT_EQ(Run({L"add", L"HKLM\\K", L"/v", L"V", L"/d", L"new"}), 1);
  EXPECT_THAT(err_, HasSubstr("/f"));
  std::wstring text;
  ASSERT_EQ(store_->ReadString(kHklm, L"K", L"v", &text), kErrorSuccess);
  EXPECT_EQ(text, L"old");
  EXPECT_EQ(Run({L"add", L"HKLM\\K", L"/v", L"V", L"/t", L"REG_EXPAND_SZ",
                 L"/d", L"new", L"/f"}),
            0);
  RegistryValue value;
  ASSERT_EQ(store_->GetValue(kHklm, L"K", L"v", &value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegExpandSz);
  EXPECT_EQ(DecodeRegistryString(value.data), L"new");
  // A key that exists is simply opened.
  EXPECT_EQ(Run({L"add", L"HKLM\\K"}), 0);
}

// Without /f the delete is refused and the key stays. /ve removes only the default value, and /va
// removes every value but keeps subkeys. A plain /f removes the key together with its subkey,
// while deleting a hive root fails with "Access is denied".
TEST_F(KorregCommandTest, DeleteNeedsForceAndFollowsItsSwitches) {
  ASSERT_EQ(Run({L"add", L"HKLM\\K\\Sub", L"/v", L"s", L"/d", L"1"}), 0);
  ASSERT_EQ(Run({L"add", L"HKLM\\K", L"/v", L"a", L"/d", L"1"}), 0);
  ASSERT_EQ(Run({L"add", L"HKLM\\K", L"/v", L"b", L"/d", L"1"}), 0);
  ASSERT_EQ(Run({L"add", L"HKLM\\K", L"/ve", L"/d", L"1"}), 0);

  EXPECT_EQ(Run({L"delete", L"HKLM\\K"}), 1);
  EXPECT_THAT(err_, HasSubstr("/f"));
  EXPECT_EQ(store_->OpenKey(kHklm, L"K", RegistryAccess::kRead), kErrorSuccess);

  EXPECT_EQ(Run({L"delete", L"HKLM\\K", L"/ve", L"/f"}), 0);
  std::vector<std::wstring> names;
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K", &names), kErrorSuccess);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(Run({L"delete", L"HKLM\\K", L"/va", L"/f"}), 0);
  ASSERT_EQ(store_->EnumerateValues(kHklm, L"K", &names), kErrorSuccess);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(store_->OpenKey(kHklm, L"K\\Sub", RegistryAccess::kRead),
            kErrorSuccess);

  EXPECT_EQ(Run({L"delete", L"HKLM\\K", L"/f"}), 0);
  EXPECT_EQ(store_->OpenKey(kHklm, L"K", RegistryAccess::kRead),
            kErrorFileNotFound);
  EXPECT_EQ(Run({L"delete", L"HKLM", L"/f"}), 1);
  EXPECT_EQ(err_, "ERROR: Access is denied.\n");
}

// Each case is a malformed line: no arguments, an unknown command, a missing or bad key, an
// unknown switch, /v with no name, conflicting /v with /ve, /s, or /va, a repeated /d or /f, or a
// value switch on export. All of them exit with 1 and point to the help.
TEST_F(KorregCommandTest, BadCommandLinesAreSyntaxErrors) {
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"copy", L"HKLM\\K"},
      {L"query"},
      {L"query", L"HKU\\K"},
      {L"query", L"HKLM\\K", L"/x"},
      {L"query", L"HKLM\\K", L"/v"},
      {L"query", L"HKLM\\K", L"/v", L"a", L"/ve"},
      {L"query", L"HKLM\\K", L"/v", L"a", L"/s"},
      {L"add", L"HKLM\\K", L"/v", L"a", L"/d", L"1", L"/d", L"2"},
      {L"add", L"HKLM\\K", L"/f", L"/f"},
      {L"delete", L"HKLM\\K", L"/va", L"/v", L"a", L"/f"},
      {L"export", L"HKLM\\K", L"/v", L"a"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(Run(arguments), 1) << EncodeUtf8(JoinForLabel(arguments));
    EXPECT_THAT(err_, HasSubstr("ERROR: Invalid syntax"));
    EXPECT_THAT(err_, HasSubstr("korreg --help"));
  }
  // Type and data problems are reported and change nothing.
  const std::vector<std::vector<std::wstring>> refused = {
      {L"add", L"HKLM\\K", L"/v", L"a", L"/t", L"REG_LINK"},
      {L"add", L"HKLM\\K", L"/v", L"a", L"/t", L"REG_DWORD", L"/d", L"x"},
      {L"add", L"HKLM\\K", L"/d", L"x"},
      {L"add", L"HKLM\\K", L"/v", L"a", L"/s", L"#"},
  };
  for (const auto& arguments : refused) {
    EXPECT_EQ(Run(arguments), 1) << EncodeUtf8(JoinForLabel(arguments));
    EXPECT_THAT(err_, HasSubstr("ERROR: "));
  }
  EXPECT_EQ(store_->OpenKey(kHklm, L"K", RegistryAccess::kRead),
            kErrorFileNotFound);
}

TEST_F(KorregCommandTest, HelpIsAvailableEverywhere) {
  // Help comes from any of four spellings. A command followed by /? prints that command's own
  // usage.
  for (const wchar_t* flag : {L"--help", L"/?", L"-h", L"HELP"}) {
    EXPECT_EQ(Run({flag}), 0);
    EXPECT_THAT(out_, HasSubstr("korreg query KEY"));
  }
  EXPECT_EQ(Run({L"add", L"/?"}), 0);
  EXPECT_THAT(out_, HasSubstr("korreg add KEY"));
}

// The expected export puts the default value as @ and escapes backslashes and quotes inside quoted
// strings. A DWORD is written as eight hex digits, expand strings as hex(2), multi-strings as
// hex(7), and binary data as upper-case hex pairs. The UTF-16LE bytes of hex(2) and hex(7) keep
// their terminators. A string holding a newline becomes hex(1), and é is written as its UTF-8
// bytes. Every key block ends with a blank line, and subkeys follow their parent.
TEST_F(KorregCommandTest, ExportWritesRegFileText) {
  ASSERT_EQ(store_->CreateKey(kHklm, L"SOFTWARE\\Korvex\\ZUV", nullptr),
            kErrorSuccess);
  ASSERT_EQ(store_->CreateKey(RegistryHive::kClassesRoot, L"AppID", nullptr),
            kErrorSuccess);
  const wchar_t* k = L"SOFTWARE\\Korvex";
  ASSERT_EQ(store_->WriteString(kHklm, k, L"", L"C:\\Program \"Files\""),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteDword(kHklm, k, L"LastBkStat", 2), kErrorSuccess);
  ASSERT_EQ(store_->WriteString(kHklm, k, L"Exp", L"%A%", kRegExpandSz),
            kErrorSuccess);
  ASSERT_EQ(store_->WriteMultiString(kHklm, k, L"M", {L"a"}), kErrorSuccess);
  ASSERT_EQ(store_->SetValue(kHklm, k, L"Bin", kRegBinary, "\x01\xfe"),
            kErrorSuccess);
  // Text that a quoted string could not carry goes out as its bytes.
  ASSERT_EQ(store_->WriteString(kHklm, k, L"Lines", L"a\nb"), kErrorSuccess);
  ASSERT_EQ(
      store_->WriteString(kHklm, L"SOFTWARE\\Korvex\\ZUV", L"DevName", L"é"),
      kErrorSuccess);

  ASSERT_EQ(Run({L"export", L"HKLM\\SOFTWARE\\Korvex"}), 0);
  EXPECT_EQ(out_,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex]\n"
            "@=\"C:\\\\Program \\\"Files\\\"\"\n"
            "\"LastBkStat\"=dword:00000002\n"
            "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"M\"=hex(7):61,00,00,00,00,00\n"
            "\"Bin\"=hex:01,FE\n"
            "\"Lines\"=hex(1):61,00,0A,00,62,00,00,00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\ZUV]\n"
            "\"DevName\"=\"\xc3\xa9\"\n"
            "\n");

  ASSERT_EQ(Run({L"export"}), 0);
  // Exporting without a key walks every hive, HKEY_CLASSES_ROOT before HKEY_LOCAL_MACHINE. The
  // SOFTWARE key that was created on the way is listed even though it has no values.
  EXPECT_THAT(out_, HasSubstr("Version 5.00\n\n[HKEY_CLASSES_ROOT\\AppID]\n\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex]\n"));
  EXPECT_EQ(Run({L"export", L"HKLM\\Nothing"}), 1);
}

}  // namespace
}  // namespace korvex
