// A Processes double that starts nothing: it records every program start
// and shell "open" in order, answers each with success or with the error a
// test chose for that file, and lets a test wait for starts made on other
// threads.
#ifndef KORVEX_PLATFORM_TESTING_RECORDING_PROCESSES_H_
#define KORVEX_PLATFORM_TESTING_RECORDING_PROCESSES_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace korvex::testing {

struct RecordedStart {
  bool shell_open = false;  // ShellOpen, else Start
  std::wstring program;
  std::wstring parameters;

  friend bool operator==(const RecordedStart&, const RecordedStart&) = default;
};

class RecordingProcesses final : public Processes {
 public:
  // Starts and shell opens of `program` fail with `error` from now on.
  void FailStartsOf(std::wstring_view program, Win32Error error);

  // Other processes that the process list shows besides this one.
  void AddListedProcess(std::wstring image_name);

  // The starts so far, in order.
  std::vector<RecordedStart> Starts();
  // Waits, in real time and at most `timeout`, until at least `count`
  // starts were made; returns them. Fewer on time-out.
  std::vector<RecordedStart> WaitForStarts(
      size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A started program has ended with exit code 0 at once.
  Win32Error Start(const ProgramStart& start,
                   std::unique_ptr<Process>* process) override;
  Win32Error ShellOpen(std::wstring_view file, std::wstring_view parameters,
                       std::wstring_view working_folder) override;
  Win32Error ListProcesses(std::vector<ProcessEntry>* entries) override;
  Win32Error Terminate(ProcessId id, uint32_t exit_code) override;
  ProcessId CurrentProcessId() override;
  std::wstring ProgramPath() override;
  std::wstring ComputerName() override;

 private:
  Win32Error Record(RecordedStart start);

  std::mutex mutex_;
  std::condition_variable started_;
  std::vector<RecordedStart> starts_;
  std::map<std::wstring, Win32Error, std::less<>> failures_;
  std::vector<std::wstring> listed_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_RECORDING_PROCESSES_H_
