// One timed run of a program: started, waited for, timed from before its
// start to after its end (so every contender pays its process start-up),
// with its exit code and peak memory.
#ifndef KORVEX_BENCH_CHILD_RUN_H_
#define KORVEX_BENCH_CHILD_RUN_H_

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace korvex::bench {

struct ChildResult {
  Win32Error start_error = kErrorSuccess;  // the program did not start
  uint32_t exit_code = 0;
  double seconds = 0;
  uint64_t peak_bytes = 0;

  bool succeeded() const {
    return start_error == kErrorSuccess && exit_code == 0;
  }
  // "exit code 3", "could not start (error 2)", or "" on success.
  std::string Failure() const;
};

ChildResult RunChild(Processes& processes, const ProgramStart& start);

// The host path as a program's argument, quoted where needed.
std::wstring PathArgument(const std::string& host_path);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_CHILD_RUN_H_
