/*
 * Checks ParseKorbackArguments against tables of command lines: for each accepted line the verb,
 * the command text it sends, the wait flag and the timeout; then the words the settings verbs
 * keep; then refused lines, each of which must come with a non-empty reason.
 */
#include "tools/korback_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// One accepted command line and what it must parse to; wait and timeout default to false and 0, so
// most rows leave them out.
struct Case {
  std::vector<std::wstring> arguments;
  KorbackVerb verb;
  std::wstring command_text;
  bool wait = false;
  uint32_t timeout_seconds = 0;
};

TEST(KorbackOptionsTest, EachVerbBecomesItsCommandText) {
  const Case cases[] = {
      {{L"--help"}, KorbackVerb::kHelp, L""},
      {{L"backup"}, KorbackVerb::kBackup, L""},
      {{L"backup", L"--wait", L"--timeout", L"30"},
       KorbackVerb::kBackup,
       L"",
       true,
       30},
      {{L"watch"}, KorbackVerb::kWatch, L"", true},
      {{L"watch", L"--timeout", L"5"}, KorbackVerb::kWatch, L"", true, 5},
      {{L"cancel"}, KorbackVerb::kCancel, L"cancel"},
      {{L"reschedule"}, KorbackVerb::kReschedule, L"reschedule"},
      {{L"settings", L"E:\\Korvex backup\\PC1"},
       KorbackVerb::kSettings,
       L"settings force_change E:\\Korvex backup\\PC1"},
      {{L"settings", L"--clean-all", L"E:\\B"},
       KorbackVerb::kSettings,
       L"settings clean_all E:\\B"},
      {{L"clean", L"E:\\B"}, KorbackVerb::kClean, L"clean E:\\B"},
      {{L"command", L""}, KorbackVerb::kCommand, L""},
      {{L"command", L"clean E:\\x"}, KorbackVerb::kCommand, L"clean E:\\x"},
      {{L"status"}, KorbackVerb::kStatus, L""},
  };
  for (const Case& c : cases) {
    // Copies the first argument's wide characters one by one into a narrow string, which reads
    // right only for ASCII text; an empty argument list traces as empty.
    SCOPED_TRACE(c.arguments.empty() ? ""
                                     : std::string(c.arguments[0].begin(),
                                                   c.arguments[0].end()));
    KorbackOptions options;
    std::wstring error;
    ASSERT_TRUE(ParseKorbackArguments(c.arguments, &options, &error))
        << std::string(error.begin(), error.end());
    EXPECT_EQ(options.verb, c.verb);
    // Help, status and watch send no command text, so their command_text is not compared; every
    // other row must match exactly, including backup's empty text and the empty text of command
    // with an empty argument.
    if (c.verb != KorbackVerb::kHelp && c.verb != KorbackVerb::kStatus &&
        c.verb != KorbackVerb::kWatch) {
      EXPECT_EQ(options.command_text, c.command_text);
    }
    // Compared for every row: watch expects wait true even without --wait, and a timeout only
    // where --timeout was given.
    EXPECT_EQ(options.wait, c.wait);
    EXPECT_EQ(options.timeout_seconds, c.timeout_seconds);
  }
}

// The settings commands read their own words; --help among them asks for
// the help.
TEST(KorbackOptionsTest, SettingsVerbsCarryTheirWords) {
  struct WordsCase {
    std::vector<std::wstring> arguments;
    KorbackVerb verb;
    std::vector<std::wstring> words;
  };
  const WordsCase cases[] = {
      {{L"set"}, KorbackVerb::kSet, {}},
      {{L"set", L"add", L"/home/ann", L"KX0001"},
       KorbackVerb::kSet,
       {L"add", L"/home/ann", L"KX0001"}},
      {{L"schedule", L"mon,wed", L"9:30"},
       KorbackVerb::kSchedule,
       {L"mon,wed", L"9:30"}},
      {{L"keep", L"3", L"E:"}, KorbackVerb::kKeep, {L"3", L"E:"}},
      {{L"set", L"add", L"--help"}, KorbackVerb::kHelp, {}},
  };
  for (const WordsCase& c : cases) {
    KorbackOptions options;
    std::wstring error;
    ASSERT_TRUE(ParseKorbackArguments(c.arguments, &options, &error));
    EXPECT_EQ(options.verb, c.verb);
    EXPECT_EQ(options.arguments, c.words);
  }
}

TEST(KorbackOptionsTest, BadCommandLinesSayWhy) {
  // Each line is refused for its own reason: --timeout without --wait, a timeout that is no
  // number, a stray word after backup, --wait on watch, settings with no or two destinations,
  // clean with an empty destination, command with no text, and an unknown verb.
  const std::vector<std::wstring> bad[] = {
      {L"backup", L"--timeout", L"5"},
      {L"backup", L"--wait", L"--timeout", L"soon"},
      {L"backup", L"now"},
      {L"watch", L"--wait"},
      {L"settings"},
      {L"settings", L"E:\\a", L"E:\\b"},
      {L"clean", L""},
      {L"command"},
      {L"frobnicate"},
  };
  for (const auto& arguments : bad) {
    KorbackOptions options;
    std::wstring error;
    EXPECT_FALSE(ParseKorbackArguments(arguments, &options, &error));
    // A refusal must always say why; an empty reason fails the case.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace korvex
