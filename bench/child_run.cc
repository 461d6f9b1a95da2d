/*
 * Runs one child program to its end through the platform process layer and turns the outcome into
 * a ChildResult, which Failure phrases for the report. The clock starts before the process is
 * started, so start-up counts in the time.
 */
#include "bench/child_run.h"

#include <chrono>
#include <memory>

#include "platform/command_line.h"
#include "platform/text.h"

namespace korvex::bench {

std::string ChildResult::Failure() const {
  if (start_error != kErrorSuccess) {
    return "could not start (error " + std::to_string(start_error) + ")";
  }
  if (exit_code != 0) return "exit code " + std::to_string(exit_code);
  return "";
}

ChildResult RunChild(Processes& processes, const ProgramStart& start) {
  using Clock = std::chrono::steady_clock;
  ChildResult result;
  const Clock::time_point begin = Clock::now();
  std::unique_ptr<Process> process;
  result.start_error = processes.Start(start, &process);
  // A program that did not start keeps zero seconds and zero peak memory.
  if (result.start_error != kErrorSuccess) return result;
  const Win32Error waited = process->Wait(kInfinite, &result.exit_code);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  // A failed wait is recorded as a start error, so succeeded() is false even when the exit code
  // reads 0.
  if (waited != kErrorSuccess) result.start_error = waited;
  result.peak_bytes = process->PeakResidentBytes();
  return result;
}

std::wstring PathArgument(const std::string& host_path) {
  return QuoteArgument(DecodeUtf8(host_path));
}

}  // namespace korvex::bench
