/*
 * Exercises SyncEngine through the fixture's file system, where the host folders c_ and e_ hold
 * what the engine sees as C: and E:, and base_ holds places outside both. Each test accepts
 * entries with Use, lays out files with Put, Hide and MakeReadOnly, calls the engine, and checks
 * outcomes, trees, contents and attributes. Some tests record calls or inject failures and disk
 * limits through files_ to reach the retry and no-room paths. Several end by checking that the
 * staging folder again holds only its status file.
 */
#include "sync/sync_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FileOperation;
using ::testing::IsEmpty;

TEST_F(SyncEngineTest, PathsPastTheOrdinaryLimitWorkBothWays) {
  Use({L"C:\\Data"});
  std::wstring pc = L"C:\\Data";
  fs::path host = c_ / "Data";
  // Eight levels of 60 characters bring the PC path to 7 + 8 × 61 = 495 characters before the file
  // name, so the test passes only if copies and deletes work on paths that long.
  for (int level = 0; level < 8; ++level) {
    const std::string name = std::string(60, 'a' + level);
    pc += L"\\" + std::wstring(name.begin(), name.end());
    host /= name;
  }
  Put(host / "x.txt", "deep");
  ASSERT_GT(pc.size(), 400u);
  ASSERT_EQ(engine_->CopyToDrive(pc + L"\\x.txt").outcome,
            CopyOutcome::kCopied);
  // The drive copy keeps the PC layout below the sync folder, so its host path is the PC's
  // relative path under KorSync.
  const fs::path drive = e_ / "KorSync" / fs::relative(host, c_) / "x.txt";
  EXPECT_EQ(Read(drive), "deep");
  Put(drive, "deep from the drive");
  // Removing the PC levels makes CopyToPc create all eight folders again.
  fs::remove_all(c_ / "Data" / std::string(60, 'a'));
  EXPECT_EQ(engine_
                ->CopyToPc(engine_->DriveTargetPath(pc, false) + L"\\x.txt",
                           pc + L"\\x.txt")
                .outcome,
            CopyOutcome::kCopied);
  EXPECT_EQ(Read(host / "x.txt"), "deep from the drive");
  // Deleting the first level's drive copy takes the deep file with it, leaving the drive's Data
  // folder empty.
  EXPECT_EQ(
      engine_->DeleteFromDrive(L"C:\\Data\\" + std::wstring(60, L'a'), false),
      kErrorSuccess);
  EXPECT_THAT(Tree(e_ / "KorSync/Data"), IsEmpty());
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
}

TEST_F(SyncEngineTest, HiddenFoldersAboveAPathAndTheKindsOfPaths) {
  Use({L"C:\\Data"});
  Put(c_ / "Data/open/sub/x.txt", "x");
  Put(c_ / "Data/hidden/sub/x.txt", "x");
  Put(c_ / "Data/hidden.txt", "x");
  Hide(c_ / "Data/hidden");
  Hide(c_ / "Data/hidden.txt");
  fs::create_directory_symlink(c_ / "Data/open", c_ / "Data/link");
  struct Case {
    const wchar_t* path;
    bool no_hidden_ancestor;
    bool folder;
    int skip_code;
  };
  // "C:\Data\hidden\missing\x" gives false because the hidden level is found before the missing
  // one would end the look, while "C:\Data\missing\hidden\x" gives true because its missing level
  // comes first. A path below a hidden folder still has skip code 0, since only the last component
  // is judged. thumbs.db does not exist and is judged by its name alone.
  const Case cases[] = {
      {L"C:\\Data\\open\\sub\\x.txt", true, false, 0},
      {L"C:\\Data\\open\\sub", true, true, 0},
      {L"C:\\Data\\hidden\\sub\\x.txt", false, false, 0},
      {L"C:\\Data\\hidden\\sub", false, true, 0},
      {L"C:\\Data\\hidden", true, true, 1},  // its own name is not looked at
      {L"C:\\Data\\hidden.txt", true, false, 1},
      {L"C:\\Data\\hidden\\missing\\x", false, false, 0},
      {L"C:\\Data\\missing\\hidden\\x", true, false, 0},
      {L"C:\\Data\\link", true, false, 0},  // a link is no folder
      {L"C:\\Data\\thumbs.db", true, false, 7},
  };
  // Each path goes through all three filters, and a failure names the path.
  for (const Case& c : cases) {
    EXPECT_EQ(engine_->NoHiddenAncestor(c.path), c.no_hidden_ancestor)
        << fs::path(c.path);
    EXPECT_EQ(engine_->IsFolder(c.path), c.folder) << fs::path(c.path);
    EXPECT_EQ(engine_->SkipCodeOfPath(c.path), c.skip_code) << fs::path(c.path);
  }
}

TEST_F(SyncEngineTest, ACopyNeedsTheWholeSizeFreeWhateverItReplaces) {
  constexpr uint64_t kMb = 1 << 20;
  Put(e_ / "KorSync/Data/old.bin", std::string(8 * kMb, 'o'));
  // As the checks below show, 2 MB is free: exactly 2 MB fits and one byte more does not, whether
  // the target exists or not.
  files_->SetDiskFullAfter(2 * kMb);
  // 10 MB over an 8 MB copy: the new copy is written beside the old one.
  EXPECT_FALSE(engine_->HasRoomFor(10 * kMb, L"E:\\KorSync\\Data\\old.bin"));
  EXPECT_TRUE(engine_->HasRoomFor(2 * kMb, L"E:\\KorSync\\Data\\old.bin"));
  EXPECT_FALSE(engine_->HasRoomFor(2 * kMb + 1, L"E:\\KorSync\\Data\\new.bin"));
  // A target whose folders do not exist yet is judged by the nearest one.
  EXPECT_TRUE(engine_->HasRoomFor(kMb, L"E:\\KorSync\\New\\Deeper\\x.bin"));
  // No folder on Q: can be asked, so there is no room.
  EXPECT_FALSE(engine_->HasRoomFor(1, L"Q:\\x.bin"));

  Use({L"C:\\Data"});
  Put(c_ / "Data/big.bin", std::string(3 * kMb, 'b'));
  // The 3 MB file is over the 2 MB that is free, so the copy ends as kNoRoom and nothing lands on
  // the drive.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\big.bin"),
            (CopyResult{CopyOutcome::kNoRoom, kErrorDiskFull}));
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Data/big.bin"));
}

TEST_F(SyncEngineTest, CopiesOntoTheDriveGoThroughTheStagingFolder) {
  Use({L"C:\\Data", L"C:\\Users\\ann\\Documents"});
  Put(c_ / "Data/a/b/x.txt", "new x");
  Put(c_ / "Users/ann/Documents/Letters/l.doc", "letter");
  fs::create_directories(c_ / "Data/empty/inner");
  Put(e_ / "KorSync/Data/a/b/x.txt", "old x");
  files_->RecordCalls();

  // The drive already holds "old x", so this copy replaces it.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\a\\b\\x.txt").outcome,
            CopyOutcome::kCopied);
  EXPECT_EQ(Read(e_ / "KorSync/Data/a/b/x.txt"), "new x");
  // The copy was written in the staging folder and renamed from there.
  std::vector<std::wstring> staged;
  // Each recorded kStageCopy call carries the source and the staging target joined by a newline.
  // Exactly one is expected, inside the staging folder and under the same relative path.
  for (const auto& call : files_->Calls()) {
    if (call.operation == FileOperation::kStageCopy)
      staged.push_back(call.path);
  }
  EXPECT_THAT(
      staged,
      ElementsAre(L"C:\\Data\\a\\b\\x.txt\n"
                  L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\Data\\a\\b\\x.txt"));

  // The Documents entry lands in TS_KS_W_MYDOC on the drive, not under its PC path.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Users\\ann\\Documents\\Letters\\l.doc")
                .outcome,
            CopyOutcome::kCopied);
  EXPECT_EQ(Read(e_ / "KorSync/TS_KS_W_MYDOC/Letters/l.doc"), "letter");
  // A folder is copied as a folder made, empty levels included.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\empty\\inner").outcome,
            CopyOutcome::kFolderMade);
  EXPECT_TRUE(fs::is_directory(e_ / "KorSync/Data/empty/inner"));
  // The staging folder is left as it was: its levels are removed again,
  // and the status file was touched.
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
  // The copy keeps the source's time.
  EXPECT_EQ(fs::last_write_time(e_ / "KorSync/Data/a/b/x.txt"),
            fs::last_write_time(c_ / "Data/a/b/x.txt"));
  // An entry's own folder too.
  fs::remove_all(e_ / "KorSync/Data");
  // With the drive's Data gone, copying the entry itself makes it again.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data").outcome,
            CopyOutcome::kFolderMade);
  EXPECT_TRUE(fs::is_directory(e_ / "KorSync/Data"));
}

TEST_F(SyncEngineTest, WhatIsLeftOutIsNotCopiedAndLosesItsDriveCopy) {
  Use({L"C:\\Data"});
  Put(c_ / "Data/~lock.doc", "lock");
  Put(e_ / "KorSync/Data/~lock.doc", "old lock");
  Put(c_ / "Data/hidden/x.txt", "x");
  Hide(c_ / "Data/hidden");
  Put(e_ / "KorSync/Data/hidden/x.txt", "drive x");
  Put(e_ / "KorSync/Data/hidden/sub/y.txt", "drive y");
  MakeReadOnly(e_ / "KorSync/Data/hidden/sub/y.txt");

  // A name that SkipCode leaves out is not copied, and its stale drive copy is deleted.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\~lock.doc").outcome,
            CopyOutcome::kLeftOut);
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Data/~lock.doc"));
  // Below a hidden folder: neither copied nor deleted.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\hidden\\x.txt").outcome,
            CopyOutcome::kLeftOut);
  EXPECT_EQ(Read(e_ / "KorSync/Data/hidden/x.txt"), "drive x");
  // The hidden folder itself: its drive copy goes, read-only files too.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\hidden").outcome,
            CopyOutcome::kLeftOut);
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Data/hidden"));
  // A PC path that does not exist is left out rather than failing.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\gone.txt").outcome,
            CopyOutcome::kLeftOut);
}

TEST_F(SyncEngineTest, LinksAndPipesInAPcFolderAreIgnored) {
  Use({L"C:\\Data"});
  fs::create_directories(c_ / "Data");
  Put(base_ / "outside/secret.txt", "secret");
  fs::create_directory_symlink(base_ / "outside", c_ / "Data/folderlink");
  fs::create_symlink(base_ / "outside/secret.txt", c_ / "Data/filelink");
  ASSERT_EQ(mkfifo((c_ / "Data/pipe").c_str(), 0644), 0);
  // Drive copies of the same names stay: an ignored entry deletes nothing.
  Put(e_ / "KorSync/Data/filelink", "drive file");
  Put(e_ / "KorSync/Data/pipe", "drive pipe");

  // The folder link, the file link and the FIFO are each left out, and their drive copies stay.
  for (const wchar_t* name : {L"folderlink", L"filelink", L"pipe"}) {
    EXPECT_EQ(engine_->CopyToDrive(std::wstring(L"C:\\Data\\") + name).outcome,
              CopyOutcome::kLeftOut)
        << fs::path(name);
  }
  // Nothing below a link is reached either way.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\folderlink\\secret.txt").outcome,
            CopyOutcome::kFailed);
  // A file planted below the drive's copy of the link name cannot be brought to the PC through the
  // link either.
  Put(e_ / "KorSync/Data/folderlink/planted.txt", "planted");
  EXPECT_EQ(engine_
                ->CopyToPc(L"E:\\KorSync\\Data\\folderlink\\planted.txt",
                           L"C:\\Data\\folderlink\\planted.txt")
                .outcome,
            CopyOutcome::kFailed);
  // The outside folder gains nothing, and the drive gets no copy of the secret.
  EXPECT_THAT(Tree(base_ / "outside"), ElementsAre("secret.txt"));
  EXPECT_EQ(Read(e_ / "KorSync/Data/filelink"), "drive file");
  EXPECT_EQ(Read(e_ / "KorSync/Data/pipe"), "drive pipe");
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Data/folderlink/secret.txt"));
}

TEST_F(SyncEngineTest, APlantedLinkOnTheDriveIsNeverFollowed) {
  Use({L"C:\\Data"});
  fs::create_directories(base_ / "outside");
  Put(c_ / "Data/sub/x.txt", "x");
  fs::create_directories(e_ / "KorSync/Data");
  fs::create_directory_symlink(base_ / "outside", e_ / "KorSync/Data/sub");
  // The drive's Data\sub is a link out of the drive, so the copy fails instead of writing through
  // it, and the delete is refused with kErrorAccessDenied.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\sub\\x.txt").outcome,
            CopyOutcome::kFailed);
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\Data\\sub\\x.txt", false),
            kErrorAccessDenied);
  EXPECT_THAT(Tree(base_ / "outside"), IsEmpty());
  // The staging folder as a link: nothing is staged through it.
  fs::remove(e_ / "KorSync/Data/sub");
  fs::create_directories(e_ / "KorSync/TS_KS_W");
  fs::create_directory_symlink(base_ / "outside", Staging());
  // A copy through a staging folder that is a link fails, and ClearStaging leaves both the link
  // and its target untouched.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\sub\\x.txt").outcome,
            CopyOutcome::kFailed);
  engine_->ClearStaging();
  EXPECT_THAT(Tree(base_ / "outside"), IsEmpty());
  EXPECT_TRUE(fs::is_symlink(Staging()));
}

TEST_F(SyncEngineTest, CopiesOntoThePcBelongToWhoeverOwnsThePlace) {
  Use({L"C:\\Users\\ann\\Documents"});
  const fs::path docs = c_ / "Users/ann/Documents";
  fs::create_directories(docs);
  // Owners can be set and checked only when the test runs as root; modes are checked either way.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(docs.c_str(), 1500, 1600), 0);
  }
  ASSERT_EQ(chmod(docs.c_str(), 0750), 0);
  Put(docs / "kept.doc", "old");
  ASSERT_EQ(chmod((docs / "kept.doc").c_str(), 0600), 0);
  if (root) {
    ASSERT_EQ(chown((docs / "kept.doc").c_str(), 1700, 1800), 0);
  }
  Put(e_ / "KorSync/TS_KS_W_MYDOC/kept.doc", "new");
  Put(e_ / "KorSync/TS_KS_W_MYDOC/a/b/new.doc", "new file");
  ASSERT_EQ(chmod((e_ / "KorSync/TS_KS_W_MYDOC/a/b/new.doc").c_str(), 0644), 0);

  EXPECT_EQ(engine_
                ->CopyToPc(L"E:\\KorSync\\TS_KS_W_MYDOC\\kept.doc",
                           L"C:\\Users\\ann\\Documents\\kept.doc")
                .outcome,
            CopyOutcome::kCopied);
  EXPECT_EQ(engine_
                ->CopyToPc(L"E:\\KorSync\\TS_KS_W_MYDOC\\a\\b\\new.doc",
                           L"C:\\Users\\ann\\Documents\\a\\b\\new.doc")
                .outcome,
            CopyOutcome::kCopied);
  EXPECT_EQ(Read(docs / "kept.doc"), "new");
  EXPECT_EQ(Read(docs / "a/b/new.doc"), "new file");
  struct Expected {
    fs::path path;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // The replaced file keeps its 0600 mode and its owner, the new folders take 0750 and the owner
  // of docs, and the new file takes the owner of the folder it lands in.
  const Expected expected[] = {
      {docs / "kept.doc", 0600, 1700, 1800},  // as the version it replaced
      {docs / "a", 0750, 1500, 1600},         // as the folder it is made in
      {docs / "a/b", 0750, 1500, 1600},
      {docs / "a/b/new.doc", 0644, 1500, 1600},
  };
  for (const Expected& e : expected) {
    struct stat st {};
    ASSERT_EQ(lstat(e.path.c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    if (root) {
      EXPECT_EQ(st.st_uid, e.uid) << e.path;
      EXPECT_EQ(st.st_gid, e.gid) << e.path;
    }
  }
  // No temporary is left beside the targets.
  EXPECT_THAT(Tree(docs), ElementsAre("a", "a/b", "a/b/new.doc", "kept.doc"));
}

TEST_F(SyncEngineTest,
       NothingIsCopiedOntoThePcBelowAHiddenFolderOrIntoAFullOne) {
  Use({L"C:\\Data"});
  Put(c_ / "Data/hidden/keep.txt", "x");
  Hide(c_ / "Data/hidden");
  Put(e_ / "KorSync/Data/hidden/new.txt", "drive");
  Put(e_ / "KorSync/Data/big.txt", std::string(4096, 'b'));
  // Below a hidden PC folder, the drive file is left out and nothing is written.
  EXPECT_EQ(engine_
                ->CopyToPc(L"E:\\KorSync\\Data\\hidden\\new.txt",
                           L"C:\\Data\\hidden\\new.txt")
                .outcome,
            CopyOutcome::kLeftOut);
  EXPECT_FALSE(fs::exists(c_ / "Data/hidden/new.txt"));
  // One byte short of the 4096-byte file, the copy ends as kNoRoom and leaves no file behind.
  files_->SetDiskFullAfter(4095);
  EXPECT_EQ(
      engine_->CopyToPc(L"E:\\KorSync\\Data\\big.txt", L"C:\\Data\\big.txt"),
      (CopyResult{CopyOutcome::kNoRoom, kErrorDiskFull}));
  EXPECT_FALSE(fs::exists(c_ / "Data/big.txt"));
}

// Read-only is put back only where it was, whether the replacement or the
// delete works or not.
TEST_F(SyncEngineTest, ReadOnlyComesBackOnlyWhereItWas) {
  Use({L"C:\\Data"});
  struct Case {
    const char* name;
    bool to_pc;
    bool read_only;     // the target before
    bool refuse_twice;  // the replacement still fails after the retry
    const char* content;
    bool read_only_after;
  };
  // Both directions are covered. A read-only target that is replaced stays read-only, a refused
  // replacement keeps the old content with read-only back, and a writable target that cannot be
  // replaced stays writable.
  const Case cases[] = {
      {"ro-replaced.txt", true, true, false, "new", true},
      {"ro-kept.txt", true, true, true, "old", true},
      {"rw-kept.txt", true, false, true, "old", false},
      {"drive-ro-replaced.txt", false, true, false, "new", true},
      {"drive-ro-kept.txt", false, true, true, "old", true},
      {"drive-rw-kept.txt", false, false, true, "old", false},
  };
  for (const Case& c : cases) {
    const std::wstring name(c.name, c.name + strlen(c.name));
    const fs::path pc = c_ / "Data" / c.name;
    const fs::path drive = e_ / "KorSync/Data" / c.name;
    const fs::path& target = c.to_pc ? pc : drive;
    Put(c.to_pc ? drive : pc, "new");
    Put(target, "old");
    if (c.read_only) MakeReadOnly(target);
    if (c.refuse_twice) {
      // Every attempt to put the copy in place fails.
      files_->FailCall(
          c.to_pc ? FileOperation::kCommitCopy : FileOperation::kMoveFile, 1,
          kErrorAccessDenied, 2, name);
    }
    const CopyResult result =
        c.to_pc ? engine_->CopyToPc(L"E:\\KorSync\\Data\\" + name,
                                    L"C:\\Data\\" + name)
                : engine_->CopyToDrive(L"C:\\Data\\" + name);
    // Faults are cleared after each case, so the next case starts without them.
    files_->ClearFaults();
    EXPECT_EQ(result.outcome,
              c.refuse_twice ? CopyOutcome::kFailed : CopyOutcome::kCopied)
        << c.name;
    EXPECT_EQ(Read(target), c.content) << c.name;
    EXPECT_EQ(ReadOnly(target), c.read_only_after) << c.name;
  }
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));

  // Deletes on the drive.
  Put(e_ / "KorSync/Data/del-ro.txt", "x");
  // A read-only drive file is still deleted, by the retry with the attribute cleared.
  MakeReadOnly(e_ / "KorSync/Data/del-ro.txt");
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\Data\\del-ro.txt", false),
            kErrorSuccess);
  EXPECT_FALSE(fs::exists(e_ / "KorSync/Data/del-ro.txt"));
  // A delete that keeps failing with a sharing violation returns that error and leaves the
  // read-only bit as it was, set or not.
  for (bool read_only : {true, false}) {
    Put(e_ / "KorSync/Data/del-kept.txt", "x");
    ASSERT_EQ(chmod((e_ / "KorSync/Data/del-kept.txt").c_str(),
                    read_only ? 0444 : 0644),
              0);
    files_->FailCall(FileOperation::kDeleteFile, 1, kErrorSharingViolation, 2,
                     L"del-kept.txt");
    EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\Data\\del-kept.txt", false),
              kErrorSharingViolation);
    files_->ClearFaults();
    EXPECT_EQ(ReadOnly(e_ / "KorSync/Data/del-kept.txt"), read_only);
  }
  // A PC path with no drive copy gives kErrorFileNotFound.
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\Data\\missing.txt", false),
            kErrorFileNotFound);
}

TEST_F(SyncEngineTest, DrivesOwnFoldersAndTheSyncFolderAreNeverTouched) {
  Use({L"C:\\Data"});
  Put(Staging() / ".colstatus", "1");
  Put(e_ / "KorSync/TS_KS_W_MYDOC/x.doc", "doc");
  Put(e_ / "KorSync/Data/keep.txt", "keep");
  // The paths of the drive's own folders, and the sync folder itself.
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\TS_KS_W", false), kErrorSuccess);
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\ts_ks_w_mydoc\\x.doc", false),
            kErrorSuccess);
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\", false), kErrorSuccess);
  // ".." makes the path no plain drive path, so it is refused before any mapping.
  EXPECT_EQ(engine_->DeleteFromDrive(L"C:\\Data\\..\\TS_KS_W", false),
            kErrorInvalidName);
  // Success above meant that nothing was deleted, as these reads confirm.
  EXPECT_EQ(Read(Staging() / ".colstatus"), "1");
  EXPECT_EQ(Read(e_ / "KorSync/TS_KS_W_MYDOC/x.doc"), "doc");
  EXPECT_EQ(Read(e_ / "KorSync/Data/keep.txt"), "keep");
}

TEST_F(SyncEngineTest, ClearingStagingKeepsOnlyTheStatusFile) {
  // Only the status file in its exact case is kept; the other case, the nested read-only file and
  // the loose file all go.
  Put(Staging() / ".colstatus", "2");
  Put(Staging() / ".COLSTATUS", "x");
  Put(Staging() / "Data/a/left.txt", "left");
  MakeReadOnly(Staging() / "Data/a/left.txt");
  Put(Staging() / "loose.txt", "loose");
  engine_->ClearStaging();
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
  EXPECT_EQ(Read(Staging() / ".colstatus"), "2");

  // Without a usable identity there is no staging folder to clear.
  SyncLayout layout = Layout();
  layout.identity_folder.clear();
  SyncEngine without(*files_, layout, &stop_);
  Put(e_ / "KorSync/TS_KS_W/kept.txt", "kept");
  without.ClearStaging();
  EXPECT_EQ(Read(e_ / "KorSync/TS_KS_W/kept.txt"), "kept");
}

TEST_F(SyncEngineTest, FoldersAreMadeLevelByLevelAndRemovedDeepestFirst) {
  Use({L"C:\\Users\\ann\\Documents\\Projects"});
  fs::create_directories(c_ / "Users/ann");
  // Only C:\Users\ann exists, so Documents, Projects, 2024 and q1 are all made below it.
  ASSERT_EQ(engine_->CreatePcFolders(
                L"C:\\Users\\ann\\Documents\\Projects\\2024\\q1"),
            kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(c_ / "Users/ann/Documents/Projects/2024/q1"));
  // A folder outside every entry is refused and not made.
  EXPECT_EQ(engine_->CreatePcFolders(L"C:\\Users\\ann\\Other"),
            kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(c_ / "Users/ann/Other"));

  std::unique_ptr<Folder> made;
  ASSERT_EQ(engine_->CreateDriveFolders(L"E:\\KorSync\\Data\\a\\b", &made),
            kErrorSuccess);
  // The handle handed back is the deepest level made.
  EXPECT_EQ(made->path(), L"E:\\KorSync\\Data\\a\\b");
  EXPECT_EQ(engine_->CreateDriveFolders(L"E:\\Elsewhere"), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(e_ / "Elsewhere"));

  ASSERT_EQ(engine_->CreateStagingFolders(L"\\Data\\a\\b"), kErrorSuccess);
  Put(Staging() / "Data/keep/x", "x");
  // Removal climbs from b and stops at Data, which still holds keep.
  engine_->RemoveStagingFolders(L"\\Data\\a\\b\\file.txt");
  EXPECT_THAT(Tree(Staging()), ElementsAre("Data", "Data/keep", "Data/keep/x"));
  // ".." in the remainder is refused before anything is made.
  EXPECT_EQ(engine_->CreateStagingFolders(L"\\..\\..\\x"), kErrorInvalidName);

  Put(c_ / "Users/ann/Documents/Projects/f.txt", "f");
  // SetReadOnly sets and then clears the bit on a file inside the entry.
  EXPECT_EQ(
      engine_->SetReadOnly(L"C:\\Users\\ann\\Documents\\Projects\\f.txt", true),
      kErrorSuccess);
  EXPECT_TRUE(ReadOnly(c_ / "Users/ann/Documents/Projects/f.txt"));
  EXPECT_EQ(engine_->SetReadOnly(L"C:\\Users\\ann\\Documents\\Projects\\f.txt",
                                 false),
            kErrorSuccess);
  EXPECT_FALSE(ReadOnly(c_ / "Users/ann/Documents/Projects/f.txt"));
}

}  // namespace
}  // namespace korvex
