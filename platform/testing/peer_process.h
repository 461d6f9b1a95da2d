// A second process for tests that need one: a helper program started with
// its standard output on a pipe, so the test can follow its steps line by
// line, wait for it with a time-out, and never leave it behind.
#ifndef KORVEX_PLATFORM_TESTING_PEER_PROCESS_H_
#define KORVEX_PLATFORM_TESTING_PEER_PROCESS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {

class PeerProcess {
 public:
  // Starts program with the arguments and this process's environment,
  // where `environment` ("NAME=value" each) adds or replaces variables;
  // null when it cannot be started.
  static std::unique_ptr<PeerProcess> Start(
      const std::string& program, const std::vector<std::string>& arguments,
      const std::vector<std::string>& environment = {});

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Kills the program if it still runs and reaps it.
  ~PeerProcess();

  // The next line of its output without the line end; nothing when the
  // output ended or no whole line came within timeout_ms.
  std::optional<std::string> ReadLine(int timeout_ms);
  // Its exit code (128 plus the signal's number when a signal ended it);
  // nothing while it still runs after timeout_ms.
  std::optional<int> Wait(int timeout_ms);

 private:
  PeerProcess(int pid, int output);

  const int pid_;
  const int output_;
  std::string pending_;
  std::optional<int> exit_code_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_PEER_PROCESS_H_
