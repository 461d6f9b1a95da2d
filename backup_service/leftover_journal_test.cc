/*
 * Tests the pending-cleanup list on a simulated backup machine. Each test makes a backup, plants
 * leftover files or a hand-written list, then runs a backup, trim or clean and checks both the
 * host folders and the list on disk. The fixture writes and reads the list as UTF-16LE behind a
 * byte order mark, split at CRLF, and reads the service's log to find the notes that WorkOff
 * appends. PauseCall and FailCall on files_, and a forked child that is killed, put the run into
 * the states a crash or a refused deletion would leave.
 */
#include "backup_service/leftover_journal.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup_service/backup_test_machine.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"

namespace korvex {
namespace {

using backup_test::BackupMachine;
using backup_test::PutHost;
using backup_test::ReadHost;
using korvex::testing::FileOperation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// List lines here are a root, a tab and a folder below it, as WriteList is given them.
constexpr wchar_t kRoot[] = L"E:\\Korvex backup\\PC1";

class LeftoverJournalTest : public BackupMachine {
 protected:
  void SetUp() override {
    BackupMachine::SetUp();
    // The tests that drop a version rely on a limit of 2 for drive E:. After two changing runs
    // Level2 is taken, and the next change drops a version there.
    SetHistoryMax("E:\t2\n");
    WriteSet(Entry(L"C:\\Data"));
  }

  fs::path ListPath() const { return data_ / "pendingCleanup.txt"; }
  void WriteList(const std::wstring& text) {
    // The bytes FF FE go first, as OpenForAppend writes them for a new list.
    std::ofstream(ListPath(), std::ios::binary | std::ios::trunc)
        << "\xFF\xFE" << EncodeUtf16Le(text);
  }
  // The list's lines; "<none>" when there is no list.
  std::vector<std::wstring> ListLines() const {
    std::string bytes = ReadHost(ListPath());
    if (bytes == "<none>") return {L"<none>"};
    // A final CRLF moves at to text.size() and ends the loop, so no empty last line is added:
    // "a\r\n" gives {"a"}.
    if (bytes.starts_with("\xFF\xFE")) bytes.erase(0, 2);
    std::vector<std::wstring> lines;
    std::wstring text = DecodeUtf16Le(bytes);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(L"\r\n", at);
      if (end == std::wstring::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  std::wstring JournalText() const {
    std::string bytes = ReadHost(data_ / "log" / "korback.log");
    if (bytes.starts_with("\xFF\xFE")) bytes.erase(0, 2);
    return DecodeUtf16Le(bytes);
  }
  // The entries of a host folder whose names carry a leftover's prefix.
  static std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code form, a missing folder yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".korvex-tmp-") ||
          name.starts_with(".korvex-dropped-")) {
        names.push_back(name);
      }
    }
    return names;
  }
  fs::path Root() const { return BackupRoot(e_); }
};

// A killed run's temporary and dropped version in folders that no later
// copy goes into: nothing but the list leads the next run to them.
TEST_F(LeftoverJournalTest, KilledRunsLeftoversGoAtTheNextRun) {
  PutHost(c_ / "Data" / "keep" / "a.txt", "a");
  ASSERT_TRUE(RunBackup());
  const fs::path backup = Root() / "C" / "Data" / "keep";
  const fs::path level = Root() / "History" / "Level2" / "C" / "Data" / "keep";
  // A 1 MiB temporary in the backup folder and a dropped version in the level folder. The dropped
  // version is read-only, and the sweep must still remove it.
  PutHost(backup / ".korvex-tmp-abc123", std::string(1 << 20, 't'));
  PutHost(level / ".korvex-dropped-1", "old version");
  chmod((level / ".korvex-dropped-1").c_str(), 0444);  // read-only
  WriteList(std::wstring(kRoot) + L"\tC\\Data\\keep\r\n" + kRoot +
            L"\tHistory\\Level2\\C\\Data\\keep\r\n");

  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(Leftovers(backup), IsEmpty());
  EXPECT_THAT(Leftovers(level), IsEmpty());
  EXPECT_EQ(ReadHost(backup / "a.txt"), "a");
  // Both lines were swept, so WorkOff deleted the list and the run left no line of its own.
  EXPECT_THAT(ListLines(), ElementsAre(L"<none>"));
  EXPECT_EQ(LastBkStat(), 0);
}

// The run lists a folder once, before its first temporary, and takes the
// line off when the root has been walked.
TEST_F(LeftoverJournalTest, AFolderIsListedBeforeItsFirstCopyAndClearedAfter) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    PutHost(c_ / "Data" / name, name, backup_test::kBaseTime);
  }
  ASSERT_TRUE(RunBackup());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    PutHost(c_ / "Data" / name, std::string(name) + "2",
            backup_test::kBaseTime + 100 * backup_test::kSecond);
  }
  ASSERT_TRUE(RunBackup());  // level 2 taken: the next change drops one
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    PutHost(c_ / "Data" / name, std::string(name) + "3",
            backup_test::kBaseTime + 200 * backup_test::kSecond);
  }
  std::vector<std::wstring> during;
  // The list is read while the first copy of c.txt is staged. The backup folder and the Level2
  // folder must both be on it by then, each once, although all three files changed.
  files_->PauseCall(
      FileOperation::kStageCopy, 1, [&] { during = ListLines(); }, L"c.txt");
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(during,
              ElementsAre(std::wstring(kRoot) + L"\tC\\Data",
                          std::wstring(kRoot) + L"\tHistory\\Level2\\C\\Data"));
  // EndRoot cut the list back to its mark, which deleted it; Level2 holds the second run's
  // version.
  EXPECT_THAT(ListLines(), ElementsAre(L"<none>"));
  EXPECT_EQ(ReadHost(Root() / "C" / "Data" / "c.txt"), "c.txt3");
  EXPECT_EQ(ReadHost(Root() / "History" / "Level2" / "C" / "Data" / "c.txt"),
            "c.txt2");
}

// A root's own lines go when it has been walked, and only they: a line an
// earlier run left for a drive not there stays, and so does the line of a
// dropped version that could not be deleted.
TEST_F(LeftoverJournalTest, OnlyTheRootsOwnLinesGoAndAKeptOneIsWrittenAgain) {
  PutHost(c_ / "Data" / "a.txt", "a1", backup_test::kBaseTime);
  ASSERT_TRUE(RunBackup());
  PutHost(c_ / "Data" / "a.txt", "a2",
          backup_test::kBaseTime + 100 * backup_test::kSecond);
  ASSERT_TRUE(RunBackup());  // level 2 taken: the next change drops one
  // G: is not on this machine, so WorkOff puts this line off and it stays ahead of the lines the
  // run appends.
  const std::wstring absent = L"G:\\Korvex backup\\PC1\tC\\Data";
  WriteList(absent + L"\r\n");
  PutHost(c_ / "Data" / "a.txt", "a3",
          backup_test::kBaseTime + 200 * backup_test::kSecond);
  // Both tries, the second after clearing read-only.
  files_->FailCall(FileOperation::kDeleteFile, 1, kErrorAccessDenied, 2,
                   L".korvex-dropped-");

  ASSERT_TRUE(RunBackup());
  EXPECT_EQ(ReadHost(Root() / "C" / "Data" / "a.txt"), "a3");
  // The cut removes the backup folder's line; the kept Level2 line is written again after the G:
  // line that came before this root's lines.
  EXPECT_THAT(
      ListLines(),
      ElementsAre(absent, std::wstring(kRoot) + L"\tHistory\\Level2\\C\\Data"));
}

// A kill during a copy leaves a temporary and the line noted before it. The next run removes the
// temporary, although it copies nothing into that folder.
TEST_F(LeftoverJournalTest, ARunKilledMidCopyLeavesNothingForGood) {
  PutHost(c_ / "Data" / "big.bin", "old", backup_test::kBaseTime);
  PutHost(c_ / "Data" / "other" / "o.txt", "o");
  ASSERT_TRUE(RunBackup());
  PutHost(c_ / "Data" / "big.bin", std::string(24 << 20, 'x'),
          backup_test::kBaseTime + 100 * backup_test::kSecond);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // A connection of its own: the parent's may not cross a fork.
    (void)store_.release();
    (void)job_.release();
    store_ = posix::OpenMachineSettingsStore();
    // At the first staged copy of big.bin, the child tells the parent through the pipe and then
    // blocks for good, so the kill lands mid-copy.
    files_->PauseCall(
        FileOperation::kStageCopy, 1,
        [&] {
          char byte = 1;
          (void)!write(pipe_fds[1], &byte, 1);
          for (;;) pause();
        },
        L"big.bin");
    RunBackup();
    _exit(0);
  }
  close(pipe_fds[1]);
  char byte = 0;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);  // the copy is under way
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  const fs::path backup = Root() / "C" / "Data";
  // EndRoot never ran, so one temporary and its line survive.
  ASSERT_EQ(Leftovers(backup).size(), 1u);
  ASSERT_THAT(ListLines(), ElementsAre(std::wstring(kRoot) + L"\tC\\Data"));

  // The file is gone from the source: no later copy goes into the folder.
  fs::remove(c_ / "Data" / "big.bin");
  // This run's WorkOff finds the folder through the line alone; the old big.bin stays because the
  // copy never replaced it.
  ASSERT_TRUE(RunBackup());
  EXPECT_THAT(Leftovers(backup), IsEmpty());
  EXPECT_EQ(ReadHost(backup / "big.bin"), "old");
  EXPECT_THAT(ListLines(), ElementsAre(L"<none>"));
}

// Lines are outside input: none of these may remove anything.
TEST_F(LeftoverJournalTest, LinesThatLeadElsewhereRemoveNothing) {
  PutHost(c_ / "Data" / "a.txt", "a");
  ASSERT_TRUE(RunBackup());
  const fs::path outside = root_ / "outside";
  PutHost(outside / ".korvex-tmp-victim", "victim");
  PutHost(outside / "PC1" / "History" / "x", "");
  PutHost(outside / "PC1" / ".korvex-tmp-victim", "victim");
  PutHost(e_ / "other" / ".korvex-tmp-victim", "victim");
  // Shaped like a backup root, but the backup set leads nowhere near it.
  PutHost(e_ / "Elsewhere" / "PC1" / "History" / "x", "");
  PutHost(e_ / "Elsewhere" / "PC1" / ".korvex-tmp-victim", "victim");
  const fs::path backup = Root() / "C" / "Data";
  // Links, a folder with a leftover prefix and a plain file must all stay. The sweep opens folders
  // without following links and removes only entries that have a leftover name and are not
  // folders, reparse points or devices.
  fs::create_symlink(outside, backup / "link");
  fs::create_symlink(outside, e_ / "Korvex alias");
  fs::create_symlink(outside / ".korvex-tmp-victim",
                     backup / ".korvex-tmp-link");
  fs::create_directories(backup / ".korvex-tmp-folder");
  PutHost(backup / "plain.txt", "plain");

  struct Case {
    const char* what;
    std::wstring line;
  };
  const std::wstring root = kRoot;
  const std::vector<Case> cases = {
      {"a link below the root", root + L"\tC\\Data\\link"},
      {"a link at the root", L"E:\\Korvex alias\\PC1\t"},
      {"a folder that is no backup root", L"E:\\other\t"},
      {"a root the backup set does not lead to", L"E:\\Elsewhere\\PC1\t"},
      {"..", root + L"\t..\\..\\other"},
      {"a dot", root + L"\tC\\.\\Data"},
      {"a long form", L"\\\\?\\E:\\Korvex backup\\PC1\tC\\Data"},
      {"a relative root", L"Korvex backup\\PC1\tC\\Data"},
  };
  std::wstring text;
  for (const Case& c : cases) text += c.line + L"\r\n";
  // The backup folder itself: only true leftovers there may go.
  text += root + L"\tC\\Data\r\n";
  WriteList(text);

  // A trim also starts with WorkOff, so no backup run is needed to work off the list.
  ASSERT_TRUE(Job().TrimHistory(false));
  EXPECT_EQ(ReadHost(outside / ".korvex-tmp-victim"), "victim");
  EXPECT_EQ(ReadHost(outside / "PC1" / ".korvex-tmp-victim"), "victim");
  EXPECT_EQ(ReadHost(e_ / "other" / ".korvex-tmp-victim"), "victim");
  EXPECT_EQ(ReadHost(e_ / "Elsewhere" / "PC1" / ".korvex-tmp-victim"),
            "victim");
  EXPECT_TRUE(fs::is_symlink(backup / ".korvex-tmp-link"));
  EXPECT_TRUE(fs::is_directory(backup / ".korvex-tmp-folder"));
  EXPECT_EQ(ReadHost(backup / "plain.txt"), "plain");
  EXPECT_EQ(ReadHost(backup / "a.txt"), "a");
  // Refused lines leave the list and the last line was swept, so no line remains.
  EXPECT_THAT(ListLines(), ElementsAre(L"<none>"));
  const std::wstring journal = JournalText();
  for (const Case& c : cases) {
    const std::wstring line = c.line;
    // A refused line's note gives the folder, then the root, for example "C\Data\link" in
    // "E:\Korvex backup\PC1".
    EXPECT_THAT(journal,
                HasSubstr(line.substr(line.find(L'\t') + 1) + L"\" in \"" +
                          line.substr(0, line.find(L'\t'))))
        << c.what;
  }
}

// The clean sweeps the E: line and puts the G: line off, so the list is rewritten with the G: line
// alone.
TEST_F(LeftoverJournalTest, ALineForADriveNotThereStaysForALaterRun) {
  PutHost(c_ / "Data" / "a.txt", "a");
  ASSERT_TRUE(RunBackup());
  const fs::path backup = Root() / "C" / "Data";
  PutHost(backup / ".korvex-tmp-1", "t");
  const std::wstring absent = L"G:\\Korvex backup\\PC1\tC\\Data";
  WriteList(absent + L"\r\n" + kRoot + L"\tC\\Data\r\n");

  ASSERT_TRUE(Job().CleanAllDrives());
  EXPECT_THAT(Leftovers(backup), IsEmpty());
  EXPECT_THAT(ListLines(), ElementsAre(absent));
}

// The second line has no tab, so the whole list fails to read. The file stays byte for byte, even
// the valid first line sweeps nothing, and the log says so.
TEST_F(LeftoverJournalTest, AListThatCannotBeReadIsLoggedAndChangesNothing) {
  PutHost(c_ / "Data" / "a.txt", "a");
  ASSERT_TRUE(RunBackup());
  const fs::path backup = Root() / "C" / "Data";
  PutHost(backup / ".korvex-tmp-1", "t");
  WriteList(std::wstring(kRoot) + L"\tC\\Data\r\nno tab here\r\n");
  const std::string before = ReadHost(ListPath());

  ASSERT_TRUE(Job().TrimHistory(false));
  EXPECT_EQ(ReadHost(ListPath()), before);
  EXPECT_THAT(Leftovers(backup), ElementsAre(".korvex-tmp-1"));
  EXPECT_THAT(JournalText(), HasSubstr(L"cannot be read"));
}

}  // namespace
}  // namespace korvex
