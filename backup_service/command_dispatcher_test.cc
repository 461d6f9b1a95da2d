/*
 * Checks the dispatcher's rule order against a table of texts and expected requests, with one
 * fresh recorder for each text. Also checks that ArgumentAt never reads past the end of its text.
 */
#include "backup_service/command_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// Writes down each request as a line.
class RecordedRequests : public JobRequests {
 public:
  void RequestReschedule() override { calls.push_back(L"reschedule"); }
  // The brackets keep an empty destination visible as "[]" in the recorded line.
  void RequestClean(std::wstring_view destination) override {
    calls.push_back(L"clean [" + std::wstring(destination) + L"]");
  }
  void RequestSettings(std::wstring_view destination,
                       bool remove_all) override {
    // The prefix comes from remove_all, so the two settings requests that one text can raise stay
    // apart, in the order they were made.
    calls.push_back(
        std::wstring(remove_all ? L"settings all [" : L"settings [") +
        std::wstring(destination) + L"]");
  }
  void RequestCancel() override { calls.push_back(L"cancel"); }
  void RequestBackupNow() override { calls.push_back(L"backup"); }

  std::vector<std::wstring> calls;
};

struct Case {
  std::wstring text;
  std::vector<std::wstring> calls;
};

TEST(CommandDispatcherTest, FirstMatchingRuleWins) {
  // Offsets count from the start of the text. "settings force_change E:\clean_all" holds both
  // words, so it raises two requests, and the second destination begins at 19: "ge E:\clean_all".
  const Case cases[] = {
      // Rule 5 takes everything the others leave, the empty text too.
      {L"", {L"backup"}},
      {L"backup", {L"backup"}},
      {L"junk \x00e9\x4e2d", {L"backup"}},
      // Rules 1 and 4 compare the whole text, case included.
      {L"reschedule", {L"reschedule"}},
      {L"reschedule ", {L"backup"}},
      {L"Reschedule", {L"backup"}},
      {L"cancel", {L"cancel"}},
      {L"cancel ", {L"backup"}},
      {L"CANCEL", {L"backup"}},
      // Rule 2 searches anywhere; the destination starts at 6 whatever
      // stands before the word.
      {L"clean E:\\Korvex backup\\PC1", {L"clean [E:\\Korvex backup\\PC1]"}},
      {L"clean E", {L"clean [E]"}},
      {L"clean ", {L"clean []"}},
      {L"xclean E:\\a", {L"clean [ E:\\a]"}},
      {L"clean", {L"backup"}},
      {L"Clean E:\\a", {L"backup"}},
      // Rule 2 before rule 3: a settings text with "clean " in it cleans.
      {L"settings force_change E:\\clean x",
       {L"clean [gs force_change E:\\clean x]"}},
      // Rule 3.
      {L"settings force_change E:\\Backups", {L"settings [E:\\Backups]"}},
      {L"settings clean_all E:\\Backups", {L"settings all [E:\\Backups]"}},
      {L"settings force_change E:\\clean_all",
       {L"settings [E:\\clean_all]", L"settings all [ge E:\\clean_all]"}},
      {L"settings", {}},
      {L"settings something E:\\x", {}},
      {L"settings force_change", {L"settings []"}},
      {L"settings force_change ", {L"settings []"}},
      {L"settings clean_all", {L"settings all []"}},
      {L"settings clean_all ", {L"settings all []"}},
      {L"Settings force_change E:\\x", {L"backup"}},
  };
  for (const Case& c : cases) {
    // A new recorder for each case keeps earlier calls out of this comparison. An empty expected
    // list therefore proves that no request was raised.
    RecordedRequests requests;
    CommandDispatcher(c.text, requests);
    EXPECT_EQ(requests.calls, c.calls) << "command [" << c.text << "]";
  }
}

TEST(CommandDispatcherTest, ArgumentNeverReadsPastTheText) {
  // "clean" has 5 characters, so offset 6 lies past its end and gives the empty view.
  EXPECT_EQ(ArgumentAt(L"clean", 6), L"");
  EXPECT_EQ(ArgumentAt(L"clean ", 6), L"");
  EXPECT_EQ(ArgumentAt(L"clean E", 6), L"E");
  EXPECT_EQ(ArgumentAt(L"", 22), L"");
}

}  // namespace
}  // namespace korvex
