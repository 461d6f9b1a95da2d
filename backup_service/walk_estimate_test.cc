#include "backup_service/walk_estimate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backup_service/walk_counts_file.h"

namespace korvex {
namespace {

// The total starts from what each root reached last time, takes a root's
// own count once its walk ends, and is unknown while a root has none.
TEST(WalkEstimate, TotalsThePreviousCountsAndRefinesThemRootByRoot) {
  const std::map<std::wstring, WalkCount> previous = {
      {L"A\tE:\\a", {10, 100}},
      {L"B\tE:\\b", {20, 200}},
      {L"Gone\tE:\\g", {5, 50}},
  };
  WalkEstimate estimate({L"A\tE:\\a", L"B\tE:\\b"}, previous);

  WalkEstimate::Expectation first = estimate.BeginRoot(L"A\tE:\\a");
  EXPECT_TRUE(first.known);
  EXPECT_EQ(first.here, (WalkCount{10, 100}));
  EXPECT_EQ(first.elsewhere, (WalkCount{20, 200}));
  estimate.EndRoot({12, 130});

  WalkEstimate::Expectation second = estimate.BeginRoot(L"B\tE:\\b");
  EXPECT_TRUE(second.known);
  EXPECT_EQ(second.here, (WalkCount{20, 200}));
  EXPECT_EQ(second.elsewhere, (WalkCount{12, 130}));
  // B's walk is cut (a cancel): it keeps last time's count.
  EXPECT_EQ(estimate.CountsToKeep(),
            (std::map<std::wstring, WalkCount>{{L"A\tE:\\a", {12, 130}},
                                               {L"B\tE:\\b", {20, 200}}}));

  // A root that was never counted leaves the total unknown until it is.
  WalkEstimate grown({L"A\tE:\\a", L"New\tE:\\n"}, previous);
  EXPECT_FALSE(grown.BeginRoot(L"A\tE:\\a").known);
  grown.EndRoot({10, 100});
  EXPECT_FALSE(grown.BeginRoot(L"New\tE:\\n").known);
  grown.EndRoot({3, 30});
  // A root that the plan did not name (the set changed meanwhile) counts.
  WalkEstimate::Expectation late = grown.BeginRoot(L"B\tE:\\b");
  EXPECT_TRUE(late.known);
  EXPECT_EQ(late.elsewhere, (WalkCount{13, 130}));
}

TEST(WalkEstimate, TheTrackerCountsAtLeastWhatTheCurrentRootReached) {
  ProgressTracker tracker(nullptr);
  tracker.SeeFile(L"Z:\\a", 5);
  tracker.ExpectWalk(true, {10, 100}, {2, 20});
  WalkRecord walk = tracker.WalkState();
  EXPECT_EQ(walk.filesExpected, 12u);
  EXPECT_EQ(walk.bytesExpected, 120u);
  for (int i = 0; i < 3; ++i) tracker.SeeFile(L"Z:\\b\\c", 10);
  walk = tracker.WalkState();
  EXPECT_EQ(walk.filesSeen, 4u);
  EXPECT_EQ(walk.filesExpected, 13u);  // the root grew past last time's 2
  EXPECT_EQ(walk.bytesExpected, 130u);
  EXPECT_EQ(RecordText(walk.folder), L"Z:\\b\\c");
  tracker.LeaveOutLink();
  EXPECT_EQ(tracker.WalkState().linksLeftOut, 1u);

  tracker.ExpectWalk(false, {}, {});
  EXPECT_EQ(tracker.WalkState().filesExpected, 0u);
  tracker.Reset();
  walk = tracker.WalkState();
  EXPECT_EQ(walk.filesSeen, 0u);
  EXPECT_EQ(walk.linksLeftOut, 0u);
  EXPECT_EQ(RecordText(walk.folder), L"");
}

TEST(WalkCountsFile, ReadsWellFormedLinesOnly) {
  const std::map<std::wstring, WalkCount> counts = ParseWalkCounts(
      L"\xFEFF"
      L"3\t30\tZ:\\a\tE:\\x\\a\r\n"
      L"4\t40\tZ:\\b\tE:\\x\\b\n"
      L"x\t1\tZ:\\c\tE:\\c\n"
      L"5\t\tZ:\\d\tE:\\d\n"
      L"6\t60\tZ:\\no-destination\n"
      L"99999999999999999999\t1\tZ:\\e\tE:\\e\n"
      L"\n");
  EXPECT_EQ(counts,
            (std::map<std::wstring, WalkCount>{{L"Z:\\a\tE:\\x\\a", {3, 30}},
                                               {L"Z:\\b\tE:\\x\\b", {4, 40}}}));
}

}  // namespace
}  // namespace korvex
