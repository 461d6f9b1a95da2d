/*
 * Tests the inotify change notification against real folders under a fresh machine root. Each case
 * fills `tree_` and `outside_` on the host, starts a watch on the tree's Z: path, changes files,
 * then polls Read until the expected changes arrive or ten seconds pass. Paths are compared in
 * their Windows form, so every expectation goes through WindowsOf. The cases cover deep folders
 * made at once, renames inside the tree and across its edge, kernel queue overflow, links, the
 * root going away, filters, hidden folders, runs of writes and a missing root.
 */
#include "platform/posix/inotify_directory_watch.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/dos_attributes.h"
#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

// Z: is the host's root.
std::wstring WindowsOf(const fs::path& host) {
  // For example, /r/tree becomes Z:/r/tree here, and the loop below turns it into Z:\r\tree.
  std::wstring path = L"Z:" + host.wstring();
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

void Write(const fs::path& path, const std::string& text = "x") {
  // The temporary stream is closed at the end of this statement, so the write is finished before
  // the caller's next step.
  std::ofstream(path) << text;
}

class InotifyDirectoryWatchTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    tree_ = root_ / "tree";
    outside_ = root_ / "outside";
    fs::create_directories(tree_);
    fs::create_directories(outside_);
    // Null volumes, which the header allows; every path in these tests is named through Z:.
    notification_ = NewInotifyChangeNotification(nullptr);
  }

  // A failed ASSERT only leaves this helper, which is why it returns void; the default filter
  // leaves nothing out.
  void StartWatch(WatchFilter filter = {}) {
    ASSERT_EQ(notification_->Watch(WindowsOf(tree_), filter, &watch_),
              kErrorSuccess);
  }

  // W("a/b") gives the Windows form of tree_/a/b, the shape every reported path takes.
  std::wstring W(const std::string& rel) { return WindowsOf(tree_ / rel); }

  // Reads until `done` holds for what came so far, or ten seconds pass.
  WatchRead ReadUntil(const std::function<bool(const WatchRead&)>& done) {
    // Changes from all reads are appended in order, why is kept from the last read that asked for
    // a rescan, and ended stays true once any read reports it.
    WatchRead all;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // `done` is checked before the first read, so a condition that already holds on an empty
    // result returns at once without reading.
    while (!done(all) && std::chrono::steady_clock::now() < until) {
      WatchRead read = watch_->Read();
      for (WatchChange& change : read.changes) all.changes.push_back(change);
      if (read.rescan) {
        all.rescan = true;
        all.why = read.why;
      }
      all.ended = all.ended || read.ended;
      // The pause between reads gives the watcher time to gather events, including the second name
      // of a rename.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
  }

  // The paths that came as added or modified.
  static std::set<std::wstring> Seen(const WatchRead& read) {
    // Renames and removals are left out, so this serves only the tests that look for new or
    // changed paths.
    std::set<std::wstring> seen;
    for (const WatchChange& change : read.changes) {
      if (change.action == WatchAction::kAdded ||
          change.action == WatchAction::kModified) {
        seen.insert(change.path);
      }
    }
    return seen;
  }

  static bool Has(const WatchRead& read, const WatchChange& wanted) {
    for (const WatchChange& change : read.changes) {
      if (change == wanted) return true;
    }
    return false;
  }

  fs::path tree_;
  fs::path outside_;
  std::unique_ptr<ChangeNotification> notification_;
  std::unique_ptr<DirectoryWatch> watch_;
};

// The levels below a new folder may come before its watch: they are
// reported all the same.
TEST_F(InotifyDirectoryWatchTest, ADeepFolderMadeAndFilledAtOnceIsReported) {
  StartWatch();
  // Every level is made before any watch beneath the root can exist, so the watcher has to find
  // these folders and files on its own.
  fs::create_directories(tree_ / "a/b/c/d/e");
  std::set<std::wstring> expected;
  std::string rel;
  for (const char* level : {"a", "b", "c", "d", "e"}) {
    // rel grows "a", "a/b", and so on up to "a/b/c/d/e", so expected ends with ten paths: five
    // folders and one file in each.
    rel += rel.empty() ? level : std::string("/") + level;
    expected.insert(W(rel));
    Write(tree_ / rel / "file.txt");
    expected.insert(W(rel + "/file.txt"));
  }
  WatchRead read = ReadUntil([&](const WatchRead& so_far) {
    std::set<std::wstring> seen = Seen(so_far);
    // std::includes needs both ranges sorted, which std::set gives.
    return std::includes(seen.begin(), seen.end(), expected.begin(),
                         expected.end());
  });
  std::set<std::wstring> seen = Seen(read);
  for (const std::wstring& path : expected) {
    EXPECT_TRUE(seen.contains(path)) << "not reported";
  }
  EXPECT_FALSE(read.rescan);
  // Six: the root and a through e, one watch each.
  EXPECT_EQ(watch_->State().folders, 6u);
}

TEST_F(InotifyDirectoryWatchTest,
       AFolderRenamedInsideKeepsItsWatchesUnderTheNewName) {
  fs::create_directories(tree_ / "x/y");
  Write(tree_ / "x/y/f.txt");
  StartWatch();
  // A rename within the tree comes as a single kRenamed with the new name first and the old name
  // second; nothing beneath x is reported on its own.
  fs::rename(tree_ / "x", tree_ / "z");
  WatchRead renamed = ReadUntil(
      [](const WatchRead& so_far) { return !so_far.changes.empty(); });
  ASSERT_EQ(renamed.changes.size(), 1u);
  EXPECT_EQ(renamed.changes[0],
            (WatchChange{WatchAction::kRenamed, W("z"), W("x")}));
  // Reported under z, not x: the watch on y now maps to its new path.
  Write(tree_ / "z/y/f.txt", "changed");
  WatchRead changed = ReadUntil(
      [](const WatchRead& so_far) { return !so_far.changes.empty(); });
  ASSERT_FALSE(changed.changes.empty());
  EXPECT_EQ(changed.changes[0],
            (WatchChange{WatchAction::kModified, W("z/y/f.txt"), {}}));
}

// Each name of a rename that crosses the tree's edge stands alone.
TEST_F(InotifyDirectoryWatchTest, MovedOutIsRemovedAndMovedInIsAdded) {
  Write(tree_ / "leaves.txt");
  Write(outside_ / "comes.txt");
  StartWatch();
  // The removal is expected first and the addition second, the order the two renames are made in.
  fs::rename(tree_ / "leaves.txt", outside_ / "leaves.txt");
  fs::rename(outside_ / "comes.txt", tree_ / "comes.txt");
  WatchRead read = ReadUntil(
      [](const WatchRead& so_far) { return so_far.changes.size() >= 2; });
  ASSERT_EQ(read.changes.size(), 2u);
  EXPECT_EQ(read.changes[0],
            (WatchChange{WatchAction::kRemoved, W("leaves.txt"), {}}));
  EXPECT_EQ(read.changes[1],
            (WatchChange{WatchAction::kAdded, W("comes.txt"), {}}));
}

TEST_F(InotifyDirectoryWatchTest, AMovedInFolderIsReportedWithWhatItHolds) {
  fs::create_directories(outside_ / "d/sub");
  Write(outside_ / "d/one.txt");
  Write(outside_ / "d/sub/two.txt");
  StartWatch();
  fs::rename(outside_ / "d", tree_ / "d");
  // At least four changes: the folder, its subfolder and both files, although all of them existed
  // before they entered the tree.
  WatchRead read = ReadUntil(
      [](const WatchRead& so_far) { return so_far.changes.size() >= 4; });
  std::set<std::wstring> seen = Seen(read);
  for (const char* rel : {"d", "d/sub", "d/one.txt", "d/sub/two.txt"}) {
    EXPECT_TRUE(seen.contains(W(rel))) << rel;
  }
  // Its folders are watched from now on.
  Write(tree_ / "d/sub/three.txt");
  WatchRead later = ReadUntil([&](const WatchRead& so_far) {
    return Seen(so_far).contains(W("d/sub/three.txt"));
  });
  EXPECT_TRUE(Seen(later).contains(W("d/sub/three.txt")));
}

// Each new file raises two events, so limit / 2 + 100 files overflow the kernel queue: with the
// default 16,384 that is 8,292 files and 16,584 events.
TEST_F(InotifyDirectoryWatchTest, AnOverflowingKernelQueueAsksForARescan) {
  StartWatch();
  // More events than the kernel keeps (16,384 by default) while nobody
  // reads: each new file raises a create and a close.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // The fallback when the proc file cannot be read.
  size_t limit = 16384;
  limit_file >> limit;
  for (size_t i = 0; i < limit / 2 + 100; ++i) {
    Write(tree_ / ("f" + std::to_string(i)));
  }
  WatchRead read =
      ReadUntil([](const WatchRead& so_far) { return so_far.rescan; });
  EXPECT_TRUE(read.rescan);
  // The rescan's reason has to name the overflow.
  EXPECT_NE(read.why.find(L"overflow"), std::wstring::npos);
}

TEST_F(InotifyDirectoryWatchTest, ALinkToAFolderOutsideIsNotFollowed) {
  fs::create_symlink(outside_, tree_ / "link");
  StartWatch();
  // Only the root holds a watch; the link is not walked.
  EXPECT_EQ(watch_->State().folders, 1u);
  Write(outside_ / "elsewhere.txt");
  // The marker is written after elsewhere.txt and gives the read loop a change to wait for before
  // checking that nothing came from outside.
  Write(tree_ / "marker.txt");
  WatchRead read = ReadUntil([&](const WatchRead& so_far) {
    return Seen(so_far).contains(W("marker.txt"));
  });
  for (const WatchChange& change : read.changes) {
    EXPECT_EQ(change.path.find(L"elsewhere"), std::wstring::npos);
  }
}

TEST_F(InotifyDirectoryWatchTest, TheRootRemovedEndsTheWatch) {
  StartWatch();
  fs::remove_all(tree_);
  WatchRead read =
      ReadUntil([](const WatchRead& so_far) { return so_far.ended; });
  // The root going away, whether removed or moved, ends the watch instead of asking for a rescan.
  EXPECT_TRUE(read.ended);
}

TEST_F(InotifyDirectoryWatchTest, TheRootMovedAwayEndsTheWatch) {
  StartWatch();
  fs::rename(tree_, root_ / "moved");
  WatchRead read =
      ReadUntil([](const WatchRead& so_far) { return so_far.ended; });
  EXPECT_TRUE(read.ended);
}

// Left-out names and hidden folders raise nothing; a rename into a left-out
// name still comes, since its drive copy must go.
TEST_F(InotifyDirectoryWatchTest, LeftOutNamesAndHiddenFoldersAreNotReported) {
  fs::create_directories(tree_ / "hidden");
  // The hidden bit is set through the DOS attribute xattr, so the walk skips this folder and the
  // count below stays 1.
  const std::string hidden_bits = FormatDosAttrib(kFileAttributeHidden);
  ASSERT_EQ(::setxattr((tree_ / "hidden").c_str(), kDosAttribXattr,
                       hidden_bits.data(), hidden_bits.size(), 0),
            0);
  Write(tree_ / "doc.txt");
  // The filter leaves out every name ending in .tmp.
  StartWatch({.leaves_out_name = [](std::wstring_view name) {
    return name.ends_with(L".tmp");
  }});
  EXPECT_EQ(watch_->State().folders, 1u);
  Write(tree_ / "hidden/inside.txt");
  Write(tree_ / "scratch.tmp");
  // Made and removed under a left-out name, scratch.tmp raises nothing.
  fs::remove(tree_ / "scratch.tmp");
  // The rename into a left-out name is still the only change reported.
  fs::rename(tree_ / "doc.txt", tree_ / "doc.txt.tmp");
  WatchRead read = ReadUntil(
      [](const WatchRead& so_far) { return !so_far.changes.empty(); });
  ASSERT_EQ(read.changes.size(), 1u);
  EXPECT_EQ(read.changes[0], (WatchChange{WatchAction::kRenamed,
                                          W("doc.txt.tmp"), W("doc.txt")}));
}

TEST_F(InotifyDirectoryWatchTest, AFolderShownAgainIsWatchedAndReported) {
  fs::create_directories(tree_ / "h");
  Write(tree_ / "h/in.txt");
  const std::string hidden_bits = FormatDosAttrib(kFileAttributeHidden);
  ASSERT_EQ(::setxattr((tree_ / "h").c_str(), kDosAttribXattr,
                       hidden_bits.data(), hidden_bits.size(), 0),
            0);
  StartWatch();
  // FormatDosAttrib(0) clears the hidden bit; the watch then adds the folder and reports it with
  // the file it already held, giving two watched folders.
  const std::string shown = FormatDosAttrib(0);
  ASSERT_EQ(::setxattr((tree_ / "h").c_str(), kDosAttribXattr, shown.data(),
                       shown.size(), 0),
            0);
  WatchRead read = ReadUntil([&](const WatchRead& so_far) {
    return Seen(so_far).contains(W("h/in.txt"));
  });
  EXPECT_TRUE(Seen(read).contains(W("h")));
  EXPECT_TRUE(Seen(read).contains(W("h/in.txt")));
  EXPECT_EQ(watch_->State().folders, 2u);
}

TEST_F(InotifyDirectoryWatchTest, ARunOfChangesToOneFileComesAsOne) {
  Write(tree_ / "a.txt");
  StartWatch();
  // Five writes to one file; after the pause, a single Read has to hold one kModified for all of
  // them.
  for (int i = 0; i < 5; ++i) Write(tree_ / "a.txt", std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WatchRead read = watch_->Read();
  ASSERT_EQ(read.changes.size(), 1u);
  EXPECT_EQ(read.changes[0],
            (WatchChange{WatchAction::kModified, W("a.txt"), {}}));
}

TEST_F(InotifyDirectoryWatchTest, AMissingFolderCannotBeWatched) {
  std::unique_ptr<DirectoryWatch> watch;
  // Watch fails on a folder that does not exist and leaves the out pointer null.
  EXPECT_NE(notification_->Watch(WindowsOf(root_ / "none"), {}, &watch),
            kErrorSuccess);
  EXPECT_EQ(watch, nullptr);
}

}  // namespace
}  // namespace korvex::posix
