/*
 * Starts a helper program with posix_spawn, with its standard output on a pipe, and tracks it by
 * pid. ReadLine buffers the pipe's bytes in pending_ and hands out whole lines. Wait polls waitpid
 * until it records an exit code. The destructor kills and reaps the child only when Wait has not
 * already seen it end.
 */
#include "platform/testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvex::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, used as a poll time-out; once the deadline has passed it
// is clamped to zero so poll returns at once.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::Start(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  // An inherited variable is left out when the caller gives the same name, so the given value
  // replaces it. For example, with KORVEX_ROOT=/x given, the inherited KORVEX_ROOT is dropped and
  // /x is appended after the loop.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& given : environment) {
      replaced = replaced || given.substr(0, given.find('=')) == name;
    }
    if (!replaced) envp.push_back(*variable);
  }
  for (const std::string& given : environment) {
    envp.push_back(const_cast<char*>(given.c_str()));
  }
  envp.push_back(nullptr);
  int pipe_ends[2];
  // O_CLOEXEC keeps both pipe ends out of the spawned program, apart from the dup2 onto its
  // standard output.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                          envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end means the read end reaches end of file once the
  // child's output closes.
  close(pipe_ends[1]);
  if (error != 0) {
    close(pipe_ends[0]);
    return nullptr;
  }
  return std::unique_ptr<PeerProcess>(new PeerProcess(pid, pipe_ends[0]));
}

PeerProcess::PeerProcess(int pid, int output) : pid_(pid), output_(output) {}

PeerProcess::~PeerProcess() {
  // Only a child that Wait has not reaped is killed, so the pid is never signalled after it has
  // been reaped.
  if (!exit_code_) {
    kill(pid_, SIGKILL);
    int status;
    // The reap is retried when a signal interrupts waitpid, so no zombie is left behind.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(output_);
}

std::optional<std::string> PeerProcess::ReadLine(int timeout_ms) {
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Whole lines already buffered are returned before anything more is read, so one read that
    // holds several lines serves several calls.
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready = {output_, POLLIN, 0};
    int result = poll(&ready, 1, RemainingMs(deadline));
    if (result < 0 && errno == EINTR) continue;
    // A result of zero means the deadline passed; any error other than EINTR also ends the read.
    if (result <= 0) return std::nullopt;
    char buffer[512];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means end of file: the child closed its output. Any partial line without a line
    // end stays in pending_.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::optional<int> PeerProcess::Wait(int timeout_ms) {
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exit_code_) {
    int status;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    // WNOHANG plus a short sleep turns this into polling, so the time-out holds without blocking
    // inside waitpid.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_code_;
}

}  // namespace korvex::testing
