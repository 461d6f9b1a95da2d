/*
 * Tests the log reading in two ways. A table of raw byte cases goes through DecodeLogBytes and
 * LogTextAsUtf8 and is compared with UTF-8. A sample log with two runs checks LastHeaderSection,
 * LastHeaderDate, ResultLines, IsFailureLine and LogDateKey. A fixture test then runs "korback
 * log" with no log file and again with a written one.
 */
#include "tools/korback_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/korback_test_fixture.h"

namespace korvex {
namespace {

// Little-endian code units as the log file holds them.
std::string Units(std::initializer_list<uint16_t> units) {
  // Each 16-bit unit becomes two bytes, low byte first. For example, 0xD83D becomes "\x3D\xD8".
  std::string bytes;
  for (uint16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// kBom is the UTF-16LE byte-order mark, and kReplacement is U+FFFD encoded in UTF-8.
const std::string kBom = "\xFF\xFE";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(KorbackLogText, DecodesUtf16WithUnpairedSurrogatesAsReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string utf8;
  };
  // The pair cases show that only a high surrogate followed directly by a low one joins into a
  // single character. Every other surrogate prints as U+FFFD on its own.
  const Case cases[] = {
      {"Ascii", kBom + Units({'a', '\t', 'b'}), "a\tb"},
      {"NoByteOrderMark", Units({'a', 'b'}), "ab"},
      {"OnlyTheMark", kBom, ""},
      {"Umlaut", kBom + Units({0xDC}), "\xC3\x9C"},
      {"PairIsOneCharacter", kBom + Units({0xD83D, 0xDE00}),
       "\xF0\x9F\x98\x80"},
      {"LoneHigh", kBom + Units({'a', 0xD83D, 'b'}), "a" + kReplacement + "b"},
      {"LoneLow", kBom + Units({'a', 0xDE00, 'b'}), "a" + kReplacement + "b"},
      // A name byte that is not UTF-8 reaches the log as U+DC80 + byte.
      {"EscapedNameByte", kBom + Units({'x', 0xDCFF}), "x" + kReplacement},
      {"HighAtTheEnd", kBom + Units({'a', 0xD800}), "a" + kReplacement},
      {"ReversedPair", kBom + Units({0xDE00, 0xD83D}),
       kReplacement + kReplacement},
      {"TwoHighsThenLow", kBom + Units({0xD83D, 0xD83D, 0xDE00}),
       kReplacement + "\xF0\x9F\x98\x80"},
      {"OddLastByteDropped", kBom + Units({'a'}) + "b", "a"},
      {"CrLfBecomesLf", kBom + Units({'a', '\r', '\n', 'b'}), "a\nb"},
      {"LoneCrStays", kBom + Units({'a', '\r', 'b'}), "a\rb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogTextAsUtf8(DecodeLogBytes(c.bytes)), c.utf8) << c.name;
  }
}

TEST(KorbackLogText, FindsTheLastRunAndItsResultLines) {
  const std::wstring text =
      L"\r\n*******************************************\r\n"
      L"Monday, January 08, 2007, at 09:05\r\n"
      L"Z:\\old.txt\t\tAccess denied\r\n"
      L"\r\nBackup completed Monday, January 08, 2007, at 09:06\r\n"
      L"\r\n*******************************************\r\n"
      L"Tuesday, February 13, 2007, at 22:00\r\n"
      L"Z:\\a.txt\t\tAccess denied\r\n"
      L"Z:\\sys\t\tNot Supported/Folder skipped ( backup of Windows System "
      L"Directory is not supported)\r\n"
      L"KX1\t\tDestination is not accessible\r\n"
      L"Z:\\b.txt\t\tInternal Error 8211\r\n"
      L"Z:\\c\t\tNot cleaned: the source is not the folder that was backed "
      L"up\r\n"
      L"\r\nBackup completed Tuesday, February 13, 2007, at 22:01\r\n";
  const std::wstring_view last = LastHeaderSection(text);
  // The section starts with the line end before the stars, not with the stars.
  EXPECT_TRUE(last.starts_with(L"\r\n****")) << EncodeUtf8(last);
  EXPECT_EQ(last.find(L"old.txt"), std::wstring_view::npos);
  // LastHeaderDate gets the whole text and still finds the second header's date. The result is
  // 2007, February (02), day 13, 22:00.
  EXPECT_EQ(LastHeaderDate(text), 200702132200);

  std::vector<std::wstring> failures;
  for (const LogResultLine& line : ResultLines(last)) {
    if (IsFailureLine(line)) failures.push_back(line.path);
  }
  // The expected list holds only the access error, the destination error and the Internal Error.
  // The skipped system folder and the "Not cleaned" line are expected to be left out.
  EXPECT_EQ(failures,
            (std::vector<std::wstring>{L"Z:\\a.txt", L"KX1", L"Z:\\b.txt"}));
}

TEST(KorbackLogText, ReadsOnlyDateLinesAsDates) {
  EXPECT_EQ(LogDateKey(L"Monday, January 08, 2007, at 09:05"), 200701080905);
  EXPECT_EQ(LogDateKey(L"Sunday, December 31, 2028, at 23:59"), 202812312359);
  // These inputs fail in different ways: empty text, a month name not in the list, a single-digit
  // day with no time, and a result line.
  for (const wchar_t* other :
       {L"", L"Monday, Janvier 08, 2007, at 09:05", L"Monday, January 8, 2007",
        L"Z:\\a.txt\t\tAccess denied"}) {
    EXPECT_EQ(LogDateKey(other), std::nullopt) << EncodeUtf8(other);
  }
}

class KorbackLogTest : public testing::KorbackFixture {};

// The last run's part of the result log, as UTF-8 with plain line ends; a
// run with no log yet says where the log will be.
TEST_F(KorbackLogTest, PrintsTheLastRunAsUtf8) {
  // With no log file, the command exits with 1 and names the path where the log would be.
  EXPECT_EQ(Korback({L"log"}), 1);
  EXPECT_NE(err().find("there is no log yet"), std::string::npos);
  EXPECT_NE(err().find((data_folder() / "log/korback_.log").string()),
            std::string::npos)
      << err();

  const std::wstring older =
      L"\r\n*******************************************\r\n"
      L"Monday, January 08, 2007, at 09:05\r\nZ:\\old\t\tAccess denied\r\n";
  const std::wstring last =
      L"\r\n*******************************************\r\n"
      L"Tuesday, January 09, 2007, at 09:05\r\n"
      L"Z:\\caf\u00e9 ";
  // The lone 0xDC80 unit sits between "café " and the tabs. The older section comes before the
  // last one, so only the last one should print.
  WriteDataFile("log/korback_.log", kBom + EncodeUtf16Le(older) +
                                        EncodeUtf16Le(last) +
                                        Units({0xDC80, '\t', '\t'}) +
                                        EncodeUtf16Le(L"Access denied\r\n"));
  ASSERT_EQ(Korback({L"log"}), 0) << err();
  // The leading "\r\n" of the last header is gone, every CRLF is now LF, é is UTF-8 and the lone
  // surrogate is U+FFFD.
  EXPECT_EQ(out(),
            "*******************************************\n"
            "Tuesday, January 09, 2007, at 09:05\n"
            "Z:\\caf\xC3\xA9 " +
                kReplacement + "\t\tAccess denied\n");
  ASSERT_EQ(Korback({L"log", L"--all"}), 0);
  EXPECT_NE(out().find("Z:\\old\t\tAccess denied\n"), std::string::npos);
  // Even with --all, no CR is left in the output.
  EXPECT_EQ(out().find('\r'), std::string::npos);
}

}  // namespace
}  // namespace korvex
