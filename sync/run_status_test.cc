/*
 * Tests the status file's text. Every field must come back equal from FormatRunStatus through
 * ParseRunStatus, the text must be KEY=VALUE lines, and control characters must not make a line of
 * their own. It also checks that only the last errors and ignored names are kept, what counts as a
 * failure, and that a reader passes over keys and values it does not know.
 */
#include "sync/run_status.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

// Sets most fields to values other than their defaults, with both optional parts present, so that
// a round trip that loses a field fails the equality test.
RunStatus FullStatus() {
  RunStatus status;
  status.pid = 4242;
  status.started = 1718000000;
  status.updated = 1718000042;
  status.state = RunState::kAsking;
  status.drive = L"E";
  status.identity = L"PC-ANN-0042";
  status.mode = L"start-up";
  status.passes = 1;
  status.entries = {L"C:\\Data", L"Z:\\home\\ann\\Documents\\Projects"};
  status.skipped = {{L"C:\\", L"inside the Windows folder"},
                    {L"\\Projects", L"not a full path"}};
  status.to_drive = {3, 2, 1, 0, 0};
  // In to_pc, changed and left_out are not zero, so those two keys are checked too; to_drive
  // leaves them at 0.
  status.to_pc = {4, 1, 0, 2, 1};
  status.drive_copies_removed = 5;
  status.percent = 50;
  status.pass_end = L"completed";
  status.AddError(L"C:\\Data\\locked.doc", 5);
  status.AddIgnored(L"C:\\Data\\Report.doc", L"another name differs in case");
  status.question =
      QuestionStatus{L" -syncreplace 3", L"E:\\KorSync\\Data", 1718000040};
  WatchingStatus& watching = status.watching.emplace();
  watching.watched = {
      {L"C:\\Data", 120, L"partly", L"the host's watch limit is reached"},
      {L"C:\\Gone", 0, L"not", L"cannot be watched (error 3)"}};
  watching.pending = 3;
  watching.quiet_needed = 2;
  watching.renamed = 1;
  watching.applies = 4;
  watching.last_copied = 10;
  watching.last_removed = 1;
  watching.last_apply_at = 1718000100;
  watching.AddRescan(L"C:\\Data", L"the change queue was full");
  return status;
}

TEST(RunStatusTest, EveryFieldSurvivesTheFile) {
  const RunStatus status = FullStatus();
  RunStatus read;
  ASSERT_TRUE(ParseRunStatus(FormatRunStatus(status), &read));
  EXPECT_EQ(read, status);

  // Covers reason, which FullStatus leaves empty because reason is written only with state=ended.
  RunStatus ended;
  ended.state = RunState::kEnded;
  ended.reason = L"one pass done";
  ASSERT_TRUE(ParseRunStatus(FormatRunStatus(ended), &read));
  EXPECT_EQ(read, ended);
}

TEST(RunStatusTest, TheFileIsKeyValueLines) {
  const std::string text = FormatRunStatus(FullStatus());
  for (const char* line :
       {"state=asking\n", "drive=E\n", "entry=C:\\Data\n",
        "skipped=C:\\\tinside the Windows folder\n", "to_drive.planned=3\n",
        "to_pc.changed=2\n", "to_pc.left_out=1\n", "drive_copies_removed=5\n",
        "error=5\tC:\\Data\\locked.doc\n", "question.switch= -syncreplace 3\n",
        "question.folder=E:\\KorSync\\Data\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // A reason is written only once the run has ended.
  EXPECT_EQ(text.find("reason="), std::string::npos);
}

// A path may hold any character but a slash or a zero on Linux: a line end
// in it must not start a line of its own, which could forge a key.
TEST(RunStatusTest, ControlCharactersStayOnTheirLine) {
  RunStatus status;
  // The entry holds a line end followed by "state=ended". Had that text begun a line of its own,
  // the state read back would be ended instead of the default setup.
  status.entries = {L"C:\\Data\\a\nstate=ended\tb"};
  status.AddError(L"C:\\x\ny", 2);
  RunStatus read;
  ASSERT_TRUE(ParseRunStatus(FormatRunStatus(status), &read));
  EXPECT_EQ(read.state, RunState::kSetup);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0], L"C:\\Data\\a\uFFFDstate=ended\uFFFDb");
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0].path, L"C:\\x\uFFFDy");
}

TEST(RunStatusTest, OnlyTheLastErrorsAndNamesAreKept) {
  RunStatus status;
  // Each list gets 25 calls. failures counts all 25, while each list keeps only calls 15 to 24,
  // the last kRunStatusKeptItems (10).
  for (int i = 0; i < 25; ++i) {
    status.AddError(L"C:\\e" + std::to_wstring(i), 5);
    status.AddIgnored(L"C:\\i" + std::to_wstring(i), L"why");
  }
  EXPECT_EQ(status.failures, 25u);
  ASSERT_EQ(status.errors.size(), kRunStatusKeptItems);
  EXPECT_EQ(status.errors.front().path, L"C:\\e15");
  EXPECT_EQ(status.errors.back().path, L"C:\\e24");
  ASSERT_EQ(status.ignored.size(), kRunStatusKeptItems);
  EXPECT_EQ(status.ignored.front().path, L"C:\\i15");
}

TEST(RunStatusTest, FailuresAreFailedOperationsOrDroppedErrors) {
  RunStatus status;
  // A default status has no failed operation and no dropped error, so it reports none.
  EXPECT_FALSE(status.HadFailures());
  status.to_drive.changed = 3;  // left alone is not a failure
  EXPECT_FALSE(status.HadFailures());
  status.to_pc.failed = 1;
  EXPECT_TRUE(status.HadFailures());
  RunStatus dropped;
  dropped.AddError(L"C:\\x", 5);
  EXPECT_TRUE(dropped.HadFailures());
}

TEST(RunStatusTest, AReaderPassesOverWhatItDoesNotKnow) {
  RunStatus read;
  EXPECT_FALSE(ParseRunStatus("", &read));
  // A state name outside the known ones fails the parse, just as an empty text with no state line
  // does.
  EXPECT_FALSE(ParseRunStatus("pid=12\nstate=dancing\n", &read));
  // An unknown key, a line without "=", an unreadable pid and an unknown sub-key of to_pc are all
  // passed over. pid stays 0, while the known to_pc.done is still read.
  ASSERT_TRUE(ParseRunStatus(
      "future=1\nstate=idle\nnoise\npid=x\nto_pc.done=7\nto_pc.more=9\n",
      &read));
  EXPECT_EQ(read.state, RunState::kIdle);
  EXPECT_EQ(read.pid, 0u);
  EXPECT_EQ(read.to_pc.done, 7u);
  EXPECT_FALSE(read.question.has_value());
}

}  // namespace
}  // namespace korvex
