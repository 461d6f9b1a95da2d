/*
 * Implements the recording process double. Start and ShellOpen both go through Record, which logs
 * the request, wakes WaitForStarts callers and answers with any error that FailStartsOf set for
 * that program. A started process is an EndedProcess that reports success with exit code 0 at
 * once. The process list, own id, path and computer name are fixed, except that AddListedProcess
 * appends names to the list.
 */
#include "platform/testing/recording_processes.h"

#include <utility>

namespace korvex::testing {
namespace {

// Other ids count up from this one: this process has 100, and listed processes take 101, 102 and
// so on.
constexpr ProcessId kOwnId = 100;

class EndedProcess final : public Process {
 public:
  explicit EndedProcess(ProcessId id) : id_(id) {}
  ProcessId Id() const override { return id_; }
  // Wait never blocks; the process is treated as already ended with exit code 0.
  Win32Error Wait(uint32_t /*timeout_ms*/, uint32_t* exit_code) override {
    if (exit_code != nullptr) *exit_code = 0;
    return kErrorSuccess;
  }

 private:
  const ProcessId id_;
};

}  // namespace

void RecordingProcesses::FailStartsOf(std::wstring_view program,
                                      Win32Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[std::wstring(program)] = error;
}

std::vector<RecordedStart> RecordingProcesses::Starts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

std::vector<RecordedStart> RecordingProcesses::WaitForStarts(
    size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait_for(lock, timeout, [&] { return starts_.size() >= count; });
  return starts_;
}

Win32Error RecordingProcesses::Record(RecordedStart start) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The failure lookup uses the exact program string, and a start that fails is still recorded.
  const auto failure = failures_.find(start.program);
  starts_.push_back(std::move(start));
  started_.notify_all();
  return failure == failures_.end() ? kErrorSuccess : failure->second;
}

Win32Error RecordingProcesses::Start(const ProgramStart& start,
                                     std::unique_ptr<Process>* process) {
  const Win32Error error = Record({false, start.program, start.parameters});
  // Every successfully started process gets id 101.
  if (error == kErrorSuccess) {
    *process = std::make_unique<EndedProcess>(kOwnId + 1);
  }
  return error;
}

Win32Error RecordingProcesses::ShellOpen(std::wstring_view file,
                                         std::wstring_view parameters,
                                         std::wstring_view /*working_folder*/) {
  return Record({true, std::wstring(file), std::wstring(parameters)});
}

void RecordingProcesses::AddListedProcess(std::wstring image_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  listed_.push_back(std::move(image_name));
}

Win32Error RecordingProcesses::ListProcesses(
    std::vector<ProcessEntry>* entries) {
  *entries = {{kOwnId, 1, L"test.exe"}};
  std::lock_guard<std::mutex> lock(mutex_);
  ProcessId id = kOwnId;
  // For example, two added names get ids 101 and 102.
  for (const std::wstring& name : listed_) entries->push_back({++id, 1, name});
  return kErrorSuccess;
}

Win32Error RecordingProcesses::Terminate(ProcessId /*id*/,
                                         uint32_t /*exit_code*/) {
  // Terminating always fails with kErrorInvalidParameter, whatever the id.
  return kErrorInvalidParameter;
}

ProcessId RecordingProcesses::CurrentProcessId() { return kOwnId; }

std::wstring RecordingProcesses::ProgramPath() {
  return L"C:\\Korvex\\test.exe";
}

std::wstring RecordingProcesses::ComputerName() { return L"TESTHOST"; }

}  // namespace korvex::testing
