// Processes of the host: starting programs, the shell's "open", the list of
// running processes, ending one, and the facts about this process and this
// computer that the logic asks for.
//
// Paths are the logic's own (Windows-style, "C:\Program Files\..."); the
// host implementation maps them. Exit codes are the 32-bit values the logic
// compares; a program that ended by a signal reports 128 plus the signal's
// number, as a shell would show it.
#ifndef KORVEX_PLATFORM_PROCESS_H_
#define KORVEX_PLATFORM_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wait.h"
#include "platform/win32_error.h"

namespace korvex {

using ProcessId = uint32_t;

// What a program start needs besides the program. Every member has a
// default, so that a start names only what it sets:
// Start({.program = path, .parameters = L"-syncdest"}, &process).
struct ProgramStart {
  // The program file: a full path, or a bare name that is looked for on the
  // search path. A name ending in ".exe" that does not exist is also tried
  // without it, so that the installed names of the system's programs
  // ("ManagerApp\btnrelay.exe") find the host's binaries.
  std::wstring program{};
  // The command line after the program name; split into arguments by the
  // rules of SplitCommandLine (platform/command_line.h).
  std::wstring parameters{};
  // The child's current folder; empty: this process's.
  std::wstring working_folder{};
  // Variables set (or replaced) in the child's environment, which is
  // otherwise this process's.
  std::vector<std::pair<std::wstring, std::wstring>> environment{};
  // Files that receive the child's standard output and standard error
  // (created or truncated); empty: this process's.
  std::wstring output_file{};
  std::wstring error_file{};
};

// A started program. Dropping it without waiting does not end the program;
// it is then reaped in the background so that nothing is left behind.
class Process {
 public:
  virtual ~Process() = default;

  virtual ProcessId Id() const = 0;
  // Waits at most timeout_ms (kInfinite: no limit) for the program to
  // end. 0 with *exit_code set when it has ended; 258 (wait time-out) while
  // it still runs.
  virtual Win32Error Wait(uint32_t timeout_ms, uint32_t* exit_code) = 0;
  // The most memory the program held resident at once, in bytes, known
  // once a Wait has seen it end; 0 before that or when the host does not
  // tell.
  virtual uint64_t PeakResidentBytes() const { return 0; }
};

// One entry of the process list.
struct ProcessEntry {
  ProcessId id = 0;
  ProcessId parent_id = 0;
  // The program file's name without its folder, with ".exe" added to a
  // name that holds no dot ("KorSync" is "KorSync.exe"), so that tests for
  // the Windows image names work unchanged.
  std::wstring image_name;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts a program (CreateProcess). 2 when the program file does not
  // exist, 3 when its folder does not, 5 when it may not be run, 193 when
  // it is not a program the host can run.
  virtual Win32Error Start(const ProgramStart& start,
                           std::unique_ptr<Process>* process) = 0;

  // The shell's "open" (ShellExecute with the verb "open"): a program is
  // started with the parameters; a document, a folder or an address
  // ("https://...", "mailto:...") is handed to the desktop's opener, which
  // takes no parameters. Returns once the start has happened, without
  // waiting for the program; 0 on success, else 2 (no such file), 3 (no
  // such folder), 5, or 1155 when no opener is installed.
  virtual Win32Error ShellOpen(std::wstring_view file,
                               std::wstring_view parameters,
                               std::wstring_view working_folder) = 0;

  // The running processes (a snapshot), this one included.
  virtual Win32Error ListProcesses(std::vector<ProcessEntry>* entries) = 0;

  // Ends a process (TerminateProcess). The host asks it to end (SIGTERM);
  // it cannot choose another process's exit code, so exit_code is not
  // passed on. 87 when there is no such process, 5 when it may not be
  // ended.
  virtual Win32Error Terminate(ProcessId id, uint32_t exit_code) = 0;

  virtual ProcessId CurrentProcessId() = 0;
  // The most memory this process has held resident at once so far, in
  // bytes; 0 when the host does not tell.
  virtual uint64_t PeakResidentBytes() { return 0; }
  // The full path of this process's program file (GetModuleFileName).
  virtual std::wstring ProgramPath() = 0;
  // This computer's name (GetComputerName): the host name up to its first
  // dot.
  virtual std::wstring ComputerName() = 0;
};

// Error codes of this interface that the common list does not carry.
inline constexpr Win32Error kErrorBadExeFormat = 193;
inline constexpr Win32Error kErrorNoAssociation = 1155;

}  // namespace korvex

#endif  // KORVEX_PLATFORM_PROCESS_H_
