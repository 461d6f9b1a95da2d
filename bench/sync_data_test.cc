/*
 * Tests the sync data. Round changes have the expected size, are sorted, are disjoint, stay in
 * range and repeat on every call. The default set has 20,000 files in 400 folders, 5 levels at the
 * deepest, with files of 1 to 16 KiB. CheckSyncedTree accepts a freshly written tree and reports
 * each kind of spoiled tree in its own words, and it follows a change once WriteVersions has
 * written it. Each tree case writes a 60-file set into a fresh temporary folder.
 */
#include "bench/sync_data.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/data_set_writer.h"
#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

TEST(ChooseRoundChangeTest, ChangesOnePercentOfDifferentFilesOnEachSide) {
  for (uint32_t files : {2u, 150u, 20'000u}) {
    SCOPED_TRACE(files);
    const DataSetPlan plan = PlanDataSet(SyncDataSet(files));
    // One percent rounded to the nearest file, at least one: 20,000 gives 200, 150 gives (150 +
    // 50) / 100 = 2, and 2 gives 0, lifted to 1.
    const size_t wanted = std::max<size_t>(1, (files + 50) / 100);
    for (uint32_t round : {1u, 2u}) {
      const RoundChange change = ChooseRoundChange(plan, round);
      EXPECT_EQ(change.side_a.size(), wanted);
      EXPECT_EQ(change.side_b.size(), wanted);
      EXPECT_TRUE(std::is_sorted(change.side_a.begin(), change.side_a.end()));
      EXPECT_TRUE(std::is_sorted(change.side_b.begin(), change.side_b.end()));
      std::vector<size_t> both;
      std::set_intersection(change.side_a.begin(), change.side_a.end(),
                            change.side_b.begin(), change.side_b.end(),
                            std::back_inserter(both));
      EXPECT_TRUE(both.empty()) << "a file changed on both sides";
      // back() is valid here because `wanted` is at least 1 for every size tried.
      EXPECT_LT(change.side_b.back(), plan.files.size());
      // The same on every run.
      EXPECT_EQ(ChooseRoundChange(plan, round).side_b, change.side_b);
    }
  }
  const DataSetPlan plan = PlanDataSet(SyncDataSet(20'000));
  // Rounds 1 and 2 must draw different B files from the same plan.
  EXPECT_NE(ChooseRoundChange(plan, 1).side_b,
            ChooseRoundChange(plan, 2).side_b);
}

TEST(SyncDataSetTest, HasTheScenariosShape) {
  const DataSetPlan plan = PlanDataSet(SyncDataSet(20'000));
  EXPECT_EQ(plan.files.size(), 20'000u);
  EXPECT_EQ(plan.folders.size(), 400u);
  uint32_t deepest = 0;
  for (const std::string& folder : plan.folders) {
    deepest = std::max(deepest, FolderDepth(folder));
  }
  EXPECT_EQ(deepest, 5u);
  for (const PlannedFile& file : plan.files) {
    ASSERT_GE(file.size, 1024u);
    ASSERT_LE(file.size, 16u * 1024);
  }
}

// A small set written into a fresh folder, which each case then spoils in
// one way that a sync could.
class CheckSyncedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-sync-data-XXXXXX").string();
    // mkdtemp creates the folder and replaces the XXXXXX in place, so `pattern` then holds the
    // created path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::string error;
    ASSERT_TRUE(WriteDataSet(plan_, root_, &error)) << error;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path File(size_t index) const { return root_ / plan_.files[index].path; }

  // SyncDataSet(60) asks for one folder, since 60 / 50 is 1.
  const DataSetPlan plan_ = PlanDataSet(SyncDataSet(60));
  fs::path root_;
};

TEST_F(CheckSyncedTreeTest, TakesTheTreeAsWrittenAndFindsEachFault) {
  const SyncedState state(plan_);
  EXPECT_EQ(CheckSyncedTree(plan_, state, root_), "");

  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reported;
  };
  const Case cases[] = {
      {"a file missing", [&] { fs::remove(File(3)); }, "missing"},
      {"a file too many",
       [&] { std::ofstream(root_ / plan_.folders[0] / "extra.dat") << "x"; },
       "unexpected"},
      {"a leftover temporary",
       [&] { std::ofstream(File(4).string() + ".~tmp") << "x"; }, "unexpected"},
      {"a folder too many", [&] { fs::create_directory(root_ / "new-folder"); },
       "unexpected folder"},
      {"a link in place of a file",
       [&] {
         fs::remove(File(5));
         // The link takes the place of File(5) under its planned path, so only the symlink_status
         // check can catch it.
         fs::create_symlink(File(6), File(5));
       },
       "unexpected"},
      {"a file cut short",
       [&] { fs::resize_file(File(7), plan_.files[7].size - 1); },
       "bytes, expected"},
      {"a time off by a second",
       [&] {
         fs::last_write_time(
             File(8), fs::last_write_time(File(8)) + std::chrono::seconds(1));
       },
       "off the expected time"},
      {"one byte other, size and time kept",
       [&] {
         // The time is saved and put back after the write, so only the byte comparison can find
         // the change; XOR with 0x5A always changes the byte.
         const fs::file_time_type time = fs::last_write_time(File(9));
         std::fstream file(File(9),
                           std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(100);
         const char byte = static_cast<char>(file.get());
         file.seekp(100);
         file.put(static_cast<char>(byte ^ 0x5A));
         file.close();
         fs::last_write_time(File(9), time);
       },
       "other bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp gives each case a freshly written tree, so one case's damage never
    // reaches the next.
    TearDown();
    SetUp();
    c.spoil();
    const std::string found = CheckSyncedTree(plan_, state, root_);
    EXPECT_NE(found.find(c.reported), std::string::npos) << found;
  }
}

TEST_F(CheckSyncedTreeTest, FollowsTheVersionsOfAChange) {
  SyncedState state(plan_);
  const RoundChange change = ChooseRoundChange(plan_, 1);
  // Only the record moves on; the tree keeps the old bytes and times until WriteVersions writes
  // side A's files.
  state.Change(change.side_a, 1);
  // The tree still holds the old versions.
  EXPECT_NE(CheckSyncedTree(plan_, state, root_), "");
  std::string error;
  ASSERT_TRUE(WriteVersions(plan_, state, change.side_a, root_, &error))
      << error;
  EXPECT_EQ(CheckSyncedTree(plan_, state, root_), "");
  // One change moves a file's time exactly kChangeStep past the base time.
  EXPECT_EQ(fs::last_write_time(File(change.side_a[0])),
            std::chrono::file_clock::from_sys(DataSetBaseTime() + kChangeStep));
}

}  // namespace
}  // namespace korvex::bench
