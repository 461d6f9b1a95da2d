/*
 * Tests the host process layer from NewHostProcesses against real programs such as /bin/sh, dd and
 * /bin/sleep, and against shell scripts written into a fresh temporary folder for each test.
 * Results of Start are checked through Process::Wait, which yields the exit code and then the peak
 * memory. ShellOpen starts programs that nobody waits for, so those tests instead wait for a
 * marker file that the script writes. The tests cover exit codes, how arguments, environment,
 * working folder and output files reach the child, the errors for programs that cannot start,
 * Windows paths and .exe names, time-outs, termination, the process list and the shell's handling
 * of documents.
 */
#include "platform/posix/posix_processes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/text.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string, which the comparisons then
// report.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProcessesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-processes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // Removes the folder with every script, marker and output file the test made.
  void TearDown() override { fs::remove_all(folder_); }

  // Paths here are UTF-8, so decoding gives the wide form that Start and ShellOpen take.
  std::wstring Wide(const fs::path& path) { return DecodeUtf8(path.string()); }

  // A shell script that records its arguments, one a line, in `marker`.
  fs::path WriteScript(const std::string& name, const fs::path& marker) {
    fs::path script = folder_ / name;
    // The script writes its lines to a .tmp file and then renames it, so the marker appears only
    // once complete and WaitForFile never reads half of it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                          << marker.string() << ".tmp'\n/bin/mv '"
                          << marker.string() << ".tmp' '" << marker.string()
                          << "'\n";
    // Owner execute permission, since a file counts as a program only if it is regular and the
    // user may execute it.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  static bool WaitForFile(const fs::path& path) {
    // Up to 500 pauses of 10 ms, about five seconds, for programs from ShellOpen, whose end cannot
    // be waited for.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
  }

  // No attached volumes, so paths resolve through the host's mount table alone.
  std::unique_ptr<Processes> processes_ = NewHostProcesses();
  fs::path folder_;
};

TEST_F(ProcessesTest, StartsAProgramAndReportsItsExitCode) {
  struct Case {
    std::wstring parameters;
    uint32_t exit_code;
  };
  // Parameters are split as a command line, so the quoted script reaches sh as one argument after
  // -c; the shell that kills itself with signal 9 gives 128 + 9 = 137 through ExitCodeOf.
  const Case cases[] = {
      {L"-c \"exit 0\"", 0},
      {L"-c \"exit 7\"", 7},
      {L"-c \"exit 253\"", 253},
      // A program ended by a signal reports 128 plus the signal.
      {L"-c \"kill -9 $$\"", 137},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Process> process;
    ASSERT_EQ(
        processes_->Start({.program = L"/bin/sh", .parameters = c.parameters},
                          &process),
        kErrorSuccess);
    // A value no case expects, so a Wait that left exit_code unset would fail the check.
    uint32_t exit_code = 12345;
    EXPECT_EQ(process->Wait(kInfinite, &exit_code), kErrorSuccess);
    EXPECT_EQ(exit_code, c.exit_code) << c.parameters.size();
    // Once ended, the result stays.
    EXPECT_EQ(process->Wait(0, &exit_code), kErrorSuccess);
    EXPECT_EQ(exit_code, c.exit_code);
  }
}

TEST_F(ProcessesTest, ReportsThePeakMemoryOfAnEndedProgram) {
  constexpr uint64_t kMiB = 1 << 20;
  // dd holds one block of the given size in memory and fills it.
  auto peak_of = [&](const std::wstring& block) -> uint64_t {
    std::unique_ptr<Process> process;
    // dd is a bare name found on PATH; its transfer report on standard error goes to a file
    // instead of the test log.
    EXPECT_EQ(
        processes_->Start(
            {.program = L"dd",
             .parameters = L"if=/dev/zero of=/dev/null count=1 bs=" + block,
             .error_file = Wide(folder_ / "dd.err")},
            &process),
        kErrorSuccess);
    if (!process) return 0;
    uint32_t exit_code = 1;
    EXPECT_EQ(process->Wait(kInfinite, &exit_code), kErrorSuccess);
    EXPECT_EQ(exit_code, 0u);
    // The peak comes from the rusage of the wait that reaped dd, so it is known only after Wait
    // succeeds.
    return process->PeakResidentBytes();
  };
  const uint64_t small = peak_of(L"4K");
  const uint64_t large = peak_of(L"96M");
  EXPECT_GT(small, 0u);
  // The kernel counts in a child's peak what this process had resident
  // when it started the child (large under the sanitizers).
  EXPECT_LT(small, std::max<uint64_t>(
                       32 * kMiB, processes_->PeakResidentBytes() + 16 * kMiB));
  // A 96M block that dd fills keeps at least 96 MiB resident at its peak.
  EXPECT_GE(large, 96 * kMiB);

  // This process has at least its own code resident.
  EXPECT_GT(processes_->PeakResidentBytes(), kMiB);
}

TEST_F(ProcessesTest, PassesArgumentsEnvironmentFolderAndOutputFiles) {
  fs::path out = folder_ / "out.txt";
  fs::path err = folder_ / "err.txt";
  std::unique_ptr<Process> process;
  // A bare name, so the program comes from the PATH search; the parameters split into -c, the
  // script, sh as $0 and two words as $1, and the backslash-escaped quotes stay literal quotes in
  // the script.
  ASSERT_EQ(processes_->Start(
                {.program = L"sh",  // found on the search path
                 .parameters =
                     L"-c \"printf '%s|%s|%s' \\\"$1\\\" "
                     L"\\\"$KORVEX_PROBE\\\" \\\"$(pwd)\\\"; echo oops >&2\" "
                     L"sh \"two words\"",
                 .working_folder = Wide(folder_),
                 .environment = {{L"KORVEX_PROBE", L"\u00e4 value"}},
                 .output_file = Wide(out),
                 .error_file = Wide(err)},
                &process),
            kErrorSuccess);
  uint32_t exit_code;
  // A bounded wait, so a hung child fails the test instead of stalling it.
  ASSERT_EQ(process->Wait(10000, &exit_code), kErrorSuccess);
  EXPECT_EQ(exit_code, 0u);
  // The environment value arrives as UTF-8, and the folder is compared in canonical form, with any
  // symbolic link in the temporary path resolved.
  EXPECT_EQ(ReadFile(out),
            "two words|\xC3\xA4 value|" + fs::canonical(folder_).string());
  // Standard error went to its own file, apart from the output.
  EXPECT_EQ(ReadFile(err), "oops\n");
}

TEST_F(ProcessesTest, ReportsWhyAProgramCannotStart) {
  fs::path not_executable = folder_ / "notes.txt";
  std::ofstream(not_executable) << "text";
  // The file exists but cannot be run, so resolving succeeds and the spawn itself is refused.
  fs::permissions(not_executable, fs::perms::owner_read);
  fs::path garbage = folder_ / "garbage";
  // Executable, but its bytes are no program format, so the exec fails with ENOEXEC, which
  // FromErrno maps to kErrorBadExeFormat.
  std::ofstream(garbage) << "\x01\x02\x03 not a program";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    std::wstring program;
    Win32Error error;
  };
  // ResolveExisting gives kErrorFileNotFound when the parent folder exists and kErrorPathNotFound
  // when it does not; a bare name missing from PATH ends like a missing file, and a folder passes
  // the existence check but is refused at the spawn.
  const Case cases[] = {
      {Wide(folder_ / "missing"), kErrorFileNotFound},
      {Wide(folder_ / "no-folder" / "missing"), kErrorPathNotFound},
      {L"korvex-no-such-program-anywhere", kErrorFileNotFound},
      {Wide(not_executable), kErrorAccessDenied},
      {Wide(folder_), kErrorAccessDenied},
      {Wide(garbage), kErrorBadExeFormat},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Process> process;
    EXPECT_EQ(processes_->Start({.program = c.program}, &process), c.error)
        << EncodeUtf8(c.program);
    // A failed start leaves the process pointer empty.
    EXPECT_EQ(process, nullptr);
  }
  std::unique_ptr<Process> process;
  // Any failure to resolve the working folder is reported as kErrorDirectory, not as the path
  // error behind it.
  EXPECT_EQ(processes_->Start({.program = L"/bin/true",
                               .working_folder = Wide(folder_ / "missing")},
                              &process),
            kErrorDirectory);
}

TEST_F(ProcessesTest, FindsTheHostProgramOfAnExeName) {
  fs::path marker = folder_ / "marker";
  // The script is written without .exe, unlike the name the caller uses.
  WriteScript("btnrelay", marker);
  // The Windows path form (Z: is the host's root) with the installed name.
  std::wstring program = L"Z:" + Wide(folder_ / "btnrelay.exe");
  // Backslashes complete the Windows form; ResolveExisting finds no file with .exe and then tries
  // the host path without it.
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::unique_ptr<Process> process;
  // The command-line split drops the leading blank, leaving one argument.
  ASSERT_EQ(processes_->Start({.program = program, .parameters = L" /backup:E"},
                              &process),
            kErrorSuccess);
  uint32_t exit_code;
  ASSERT_EQ(process->Wait(10000, &exit_code), kErrorSuccess);
  EXPECT_EQ(ReadFile(marker), "/backup:E\n");
}

TEST_F(ProcessesTest, WaitTimesOutWhileTheProgramRunsAndTerminateEndsIt) {
  std::unique_ptr<Process> process;
  ASSERT_EQ(processes_->Start({.program = L"/bin/sleep", .parameters = L"30"},
                              &process),
            kErrorSuccess);
  uint32_t exit_code = 0;
  auto start = std::chrono::steady_clock::now();
  // A 50 ms wait on a 30 s sleep must time out, and promptly.
  EXPECT_EQ(process->Wait(50, &exit_code), kErrorWaitTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  std::vector<ProcessEntry> entries;
  ASSERT_EQ(processes_->ListProcesses(&entries), kErrorSuccess);
  auto child = std::find_if(entries.begin(), entries.end(),
                            [&](auto& e) { return e.id == process->Id(); });
  ASSERT_NE(child, entries.end());
  // A program name without a dot is listed with ".exe".
  EXPECT_EQ(child->image_name, L"sleep.exe");
  // The listed parent is this process, which started the child.
  EXPECT_EQ(child->parent_id, processes_->CurrentProcessId());

  // Terminate sends SIGTERM, so the reaped exit code is 128 + 15 = 143.
  EXPECT_EQ(processes_->Terminate(process->Id(), 0), kErrorSuccess);
  ASSERT_EQ(process->Wait(10000, &exit_code), kErrorSuccess);
  EXPECT_EQ(exit_code, 128u + 15u);
}

// A wait sleeps until the program ends: it neither runs to its time-out
// after the end nor ends before its time-out while the program runs.
TEST_F(ProcessesTest, AWaitEndsWithTheProgramAndNotBeforeItsTimeOut) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  std::unique_ptr<Process> process;
  ASSERT_EQ(processes_->Start({.program = L"/bin/sleep", .parameters = L"30"},
                              &process),
            kErrorSuccess);
  uint32_t exit_code = 0;
  auto start = steady_clock::now();
  // The wait must last its full 300 ms: Reap rounds the remaining time up to whole milliseconds,
  // so it never returns just before the deadline.
  EXPECT_EQ(process->Wait(300, &exit_code), kErrorWaitTimeout);
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));

  // Ends the program 200 ms into the next wait, which must return at that end rather than run to
  // its 60 s time-out; the 20 s bound is far below that time-out.
  std::thread ender([&] {
    std::this_thread::sleep_for(milliseconds(200));
    processes_->Terminate(process->Id(), 0);
  });
  start = steady_clock::now();
  EXPECT_EQ(process->Wait(60000, &exit_code), kErrorSuccess);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(exit_code, 128u + 15u);
  // Joined before the test ends, since the thread uses process by reference.
  ender.join();
}

TEST_F(ProcessesTest, TerminateRefusesWhatIsNoProcess) {
  // A pid of 0 would signal this process's whole group, so it is refused before kill.
  EXPECT_EQ(processes_->Terminate(0, 0), kErrorInvalidParameter);
  // Past the largest process id: must not reach a process group.
  EXPECT_EQ(processes_->Terminate(0xFFFFFFFF, 0), kErrorInvalidParameter);
  // Within pid_t's range and so past the range check, but above any pid Linux hands out, so kill
  // fails with ESRCH, reported as kErrorInvalidParameter.
  EXPECT_EQ(processes_->Terminate(0x7FFFFFF0, 0), kErrorInvalidParameter);
}

TEST_F(ProcessesTest, ListsThisProcessUnderItsImageName) {
  std::vector<ProcessEntry> entries;
  ASSERT_EQ(processes_->ListProcesses(&entries), kErrorSuccess);
  auto self = std::find_if(entries.begin(), entries.end(), [&](auto& e) {
    return e.id == processes_->CurrentProcessId();
  });
  ASSERT_NE(self, entries.end());
  // The listed name is the test binary's file name with .exe added, as for sleep above.
  EXPECT_EQ(self->image_name, L"platform_thread_tests.exe");
}

TEST_F(ProcessesTest, KnowsItsProgramPathAndComputerName) {
  std::wstring path = processes_->ProgramPath();
  // ProgramPath maps /proc/self/exe back to a Windows path, so the path holds backslashes and no
  // slash.
  EXPECT_THAT(path, testing::EndsWith(L"\\platform_thread_tests"));
  EXPECT_EQ(path.find(L'/'), std::wstring::npos);
  std::wstring name = processes_->ComputerName();
  EXPECT_FALSE(name.empty());
  // ComputerName keeps only the host name before the first dot.
  EXPECT_EQ(name.find(L'.'), std::wstring::npos);
}

TEST_F(ProcessesTest, ShellOpenStartsAProgramWithItsParameters) {
  fs::path marker = folder_ / "opened";
  fs::path script = WriteScript("opener", marker);
  // An executable file is started directly, with its parameters split as a command line, so the
  // quoted part stays one argument.
  EXPECT_EQ(processes_->ShellOpen(Wide(script), L"-syncnow \"SN 42\"", L""),
            kErrorSuccess);
  ASSERT_TRUE(WaitForFile(marker));
  EXPECT_EQ(ReadFile(marker), "-syncnow\nSN 42\n");
}

// A program named in double quotes (a path with blanks) starts, with and
// without parameters; the quotes are not part of its name.
TEST_F(ProcessesTest, ShellOpenTakesAQuotedProgramName) {
  fs::create_directory(folder_ / "dir with space");
  fs::path marker = folder_ / "opened";
  fs::path script = folder_ / "dir with space" / "prog";
  // Moves the script into a folder whose name has a blank.
  fs::rename(WriteScript("prog", marker), script);
  // The Linux form, and the Windows form through Z: (the host's root).
  std::wstring windows_form = L"Z:" + Wide(script);
  std::replace(windows_form.begin(), windows_form.end(), L'/', L'\\');
  for (const std::wstring& program : {Wide(script), windows_form}) {
    for (std::wstring parameters : {L"-x", L""}) {
      SCOPED_TRACE(EncodeUtf8(program + L" " + parameters));
      // Removed each round, so WaitForFile waits for this run's marker and not the last one's.
      fs::remove(marker);
      EXPECT_EQ(processes_->ShellOpen(L"\"" + program + L"\"", parameters, L""),
                kErrorSuccess);
      ASSERT_TRUE(WaitForFile(marker));
      // With no arguments printf still prints its format once, giving a lone newline.
      EXPECT_EQ(ReadFile(marker), parameters.empty() ? "\n" : "-x\n");
    }
  }
  // A quote on one side only is part of the name.
  EXPECT_NE(processes_->ShellOpen(L"\"" + Wide(script), L"", L""),
            kErrorSuccess);
}

TEST_F(ProcessesTest, ShellOpenHandsDocumentsToTheDesktopOpener) {
  fs::path document = folder_ / "read me.txt";
  std::ofstream(document) << "text";
  fs::path opener_folder = folder_ / "bin";
  fs::create_directory(opener_folder);
  fs::path marker = folder_ / "opened";
  // A script named xdg-open records what the opener is given.
  fs::rename(WriteScript("xdg-open", marker), opener_folder / "xdg-open");
  std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", opener_folder.c_str(), 1);
  // The document is not executable, so it goes to the opener.
  Win32Error opened = processes_->ShellOpen(Wide(document), L"-x", L"");
  Win32Error without_opener = kErrorSuccess;
  // The second call runs only once the first opener run has written its marker, and only after the
  // opener is gone from PATH.
  if (opened == kErrorSuccess && WaitForFile(marker)) {
    fs::remove(opener_folder / "xdg-open");
    without_opener = processes_->ShellOpen(Wide(document), L"", L"");
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(opened, kErrorSuccess);
  // The document alone: its parameters belong to no program.
  EXPECT_EQ(ReadFile(marker), document.string() + "\n");
  // With no xdg-open on PATH, ShellOpen reports kErrorNoAssociation.
  EXPECT_EQ(without_opener, kErrorNoAssociation);
}

TEST_F(ProcessesTest, ShellOpenReportsWhatIsNotThere) {
  // The whole text of a program and its switch names no file: the caller
  // retries with the two parts.
  fs::path script = WriteScript("tool", folder_ / "unused");
  // The parent folder exists, so the missing name gives kErrorFileNotFound.
  EXPECT_EQ(processes_->ShellOpen(Wide(script) + L" -x", L"", L""),
            kErrorFileNotFound);
  // The folder itself is missing, so the result is kErrorPathNotFound.
  EXPECT_EQ(processes_->ShellOpen(Wide(folder_ / "none" / "doc.txt"), L"", L""),
            kErrorPathNotFound);
  // ResolveExisting rejects an empty name before any lookup.
  EXPECT_EQ(processes_->ShellOpen(L"", L"-x", L""), kErrorFileNotFound);
}

}  // namespace
}  // namespace korvex::posix
