// Small helpers of the process tests: files read and written whole, a
// wait on a condition, a tree listed with its content, the temporaries a
// copy leaves, a thread of another process held in place, and the
// sanitizers' options of a program that runs Qt.
#ifndef KORVEX_TESTS_PROCESS_TEST_FILES_H_
#define KORVEX_TESTS_PROCESS_TEST_FILES_H_

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace korvex::process_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void PutFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::wstring Wide(const fs::path& path) {
  return DecodeUtf8(path.string());
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

inline bool WaitUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Removes a test's root. A program the monitor hands work to (the
// manager started with a switch) runs detached and may still be writing
// its log when the monitor has ended, so a tree that refills is tried
// again for a few seconds instead of failing the test it outlived.
inline void RemoveTestRoot(const fs::path& root) {
  std::error_code error;
  const bool removed = WaitUntil(
      [&] {
        fs::remove_all(root, error);
        return !error;
      },
      5000);
  if (!removed)
    throw fs::filesystem_error("cannot remove test root", root, error);
}

// Every path below a host folder with its content.
inline std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); ++it) {
    paths.insert(fs::relative(it->path(), folder).string() + "=" +
                 (it->is_regular_file() ? ReadFile(it->path()) : "/"));
  }
  return paths;
}

// Every file below `folder` whose name starts as a copy's temporary does.
inline std::vector<fs::path> Temporaries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(".korvex-")) {
      found.push_back(it->path());
    }
  }
  return found;
}

// Holds one thread of another process (here the one that runs the pass)
// in a ptrace stop while the process's other threads run on, as a long
// write on a slow drive would hold it.
class HeldThread {
 public:
  explicit HeldThread(pid_t tid) : tid_(tid) {}
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;
  ~HeldThread() { Release(); }

  // False when the thread cannot be held (no right to trace it).
  bool Hold() {
    if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return false;
    seized_ = true;
    if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return false;
    for (;;) {
      int status = 0;
      if (::waitpid(tid_, &status, __WALL) != tid_ || !WIFSTOPPED(status)) {
        return false;
      }
      if ((status >> 16) == PTRACE_EVENT_STOP) return true;
      // A signal on its way to the thread: let it through and wait on.
      ::ptrace(
          PTRACE_CONT, tid_, nullptr,
          reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
    }
  }
  void Release() {
    if (seized_) ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    seized_ = false;
  }

 private:
  pid_t tid_;
  bool seized_ = false;
};

// A sanitizer's options with the suppressions of Qt's and fontconfig's
// libraries added to what the test itself was given.
inline std::wstring SanitizerOptions(const char* name, const char* file) {
  std::string value;
  if (const char* old = std::getenv(name)) value = std::string(old) + ":";
  value += std::string("suppressions=") + KORVEX_SOURCE_DIR +
           "/protection_helper/sanitizers/" + file;
  return DecodeUtf8(value);
}

}  // namespace korvex::process_test

#endif  // KORVEX_TESTS_PROCESS_TEST_FILES_H_
