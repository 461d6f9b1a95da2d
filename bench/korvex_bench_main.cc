// korvex-bench: the backup benchmark (see bench/README.md).
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_run.h"
#include "platform/posix/posix_processes.h"

int main(int argc, char** argv) {
  using namespace korvex;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  bench::BenchOptions options;
  std::string error;
  if (!bench::ParseBenchOptions(arguments, &options, &error)) {
    std::cerr << "korvex-bench: " << error << "\n\n" << bench::BenchUsage();
    return 2;
  }
  if (options.help) {
    std::cout << bench::BenchUsage();
    return 0;
  }
  auto processes = posix::NewHostProcesses();
  bench::BenchRun run(std::move(options), *processes, std::cout, std::cerr);
  return run.Run();
}
