// korvex-bench: the backup benchmark (see bench/README.md).
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_run.h"
#include "bench/live_bench_run.h"
#include "bench/sync_bench_run.h"
#include "platform/posix/host_paths.h"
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
  if (options.sync || options.live) {
    // KorSync and its helpers are beside this program; kvxsim and GNU time
    // are given host paths.
    std::optional<std::string> self =
        posix::HostPathFor(processes->ProgramPath());
    if (!self) {
      std::cerr << "korvex-bench: cannot find the folder of this program\n";
      return 1;
    }
    const std::filesystem::path bin =
        std::filesystem::path(*self).parent_path();
    if (options.live) {
      bench::LiveBenchRun run(std::move(options), bin, *processes, std::cout,
                              std::cerr);
      return run.Run();
    }
    bench::SyncBenchRun run(std::move(options), bin, *processes, std::cout,
                            std::cerr);
    return run.Run();
  }
  if (options.syscalls && options.driver.empty()) {
    // strace is given the driver as its argument, so it needs the host
    // path, not the namespace's.
    std::wstring self = processes->ProgramPath();
    self.erase(self.find_last_of(L"\\/") + 1);
    std::optional<std::string> driver =
        posix::HostPathFor(self + L"korvex-backup-driver");
    if (driver) options.driver = *driver;
  }
  bench::BenchRun run(std::move(options), *processes, std::cout, std::cerr);
  return run.Run();
}
