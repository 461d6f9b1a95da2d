/*
 * Runs inotifywait over a sync target and counts, per path relative to the target, how often a
 * file was renamed into place or written and closed. Start launches it with its output and errors
 * going to files and waits for its watch message in the error file; only then is the output file
 * opened. Poll reads whatever was appended since the last call, keeps an unfinished last line in
 * partial_, and feeds each whole line through PlacedPath into placed_. Stop ends the process, and
 * the destructor calls it.
 */
#include "bench/placement_observer.h"

#include <chrono>
#include <thread>
#include <utility>

#include "bench/child_run.h"
#include "bench/work_folder.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// Bounds how long Start waits for inotifywait to report its watches before giving up.
constexpr auto kReadyTimeout = std::chrono::seconds(120);

}  // namespace

// The event list is the text before the first space and the path all that follows, e.g.
// "CLOSE_WRITE,CLOSE /t/d01/x" with target "/t" gives "d01/x"; the prefix ends in "/" so "/t2/f1"
// does not match "/t".
std::string PlacedPath(const std::string& line, const std::string& target) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return "";
  const std::string events = line.substr(0, space);
  if (events.find("MOVED_TO") == std::string::npos &&
      events.find("CLOSE_WRITE") == std::string::npos) {
    return "";
  }
  // A folder renamed into place is not a copy of a file.
  if (events.find("ISDIR") != std::string::npos) return "";
  // Everything after the first space, so a path holding spaces stays whole.
  const std::string path = line.substr(space + 1);
  const std::string prefix = target + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return "";
  return path.substr(prefix.size());
}

PlacementObserver::PlacementObserver(Processes& processes, fs::path target,
                                     fs::path output, fs::path errors)
    : processes_(processes),
      target_(std::move(target)),
      output_(std::move(output)),
      errors_(std::move(errors)) {}

PlacementObserver::~PlacementObserver() { Stop(); }

ProgramStart PlacementObserver::Probe(const fs::path& output) {
  return {.program = L"inotifywait",
          .parameters = L"--help",
          .output_file = DecodeUtf8(output.string()),
          .error_file = DecodeUtf8(output.string() + ".err")};
}

// -m keeps it running, -r watches every folder below the target, and the format "%e %w%f" writes
// the events, a space and the full path, the form PlacedPath reads.
bool PlacementObserver::Start(std::string* error) {
  const Win32Error started = processes_.Start(
      {.program = L"inotifywait",
       .parameters = L"-m -r -e moved_to -e close_write --format " +
                     QuoteArgument(L"%e %w%f") + L" " +
                     PathArgument(target_.string()),
       .output_file = DecodeUtf8(output_.string()),
       .error_file = DecodeUtf8(errors_.string())},
      &process_);
  if (started != kErrorSuccess) {
    *error =
        "inotifywait did not start (error " + std::to_string(started) + ")";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  // Polls the error file, pausing up to 20 ms in Wait each time, until the watch message appears,
  // the process ends or the deadline passes.
  while (ReadWholeFile(errors_).find("Watches established") ==
         std::string::npos) {
    uint32_t code = 0;
    // Success from Wait means the process has already ended, so its first error line explains why.
    if (process_->Wait(20, &code) == kErrorSuccess) {
      *error = "inotifywait ended (exit code " + std::to_string(code) +
               "): " + FirstLine(ReadWholeFile(errors_));
      process_.reset();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "inotifywait set up no watches in time";
      return false;
    }
  }
  // Opened only once the watches stand, reading the output from its beginning.
  reader_.open(output_, std::ios::binary);
  return true;
}

void PlacementObserver::Poll() {
  if (!reader_.is_open()) return;
  char buffer[65536];
  for (;;) {
    reader_.read(buffer, sizeof buffer);
    const std::streamsize got = reader_.gcount();
    if (got <= 0) break;
    partial_.append(buffer, static_cast<size_t>(got));
    // A read shorter than the buffer means the end of what was written so far.
    if (got < static_cast<std::streamsize>(sizeof buffer)) break;
  }
  // At the end of what was written so far: clear the end mark so that the
  // next poll reads on.
  reader_.clear();
  // Each complete line is taken; an unfinished tail is kept for the next poll, e.g. "MOVED_TO
  // /t/a\nMOVED" takes the first line and keeps "MOVED".
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    Take(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
}

void PlacementObserver::Take(const std::string& line) {
  const std::string path = PlacedPath(line, target_.string());
  // Lines that are not a placement give ""; a path written twice counts 2.
  if (!path.empty()) ++placed_[path];
}

int PlacementObserver::Placed(const std::string& path) const {
  auto found = placed_.find(path);
  return found == placed_.end() ? 0 : found->second;
}

// Safe to call again: process_ is reset, so a second call returns at once; it waits at most 10
// seconds for the process to end.
void PlacementObserver::Stop() {
  if (!process_) return;
  processes_.Terminate(process_->Id(), 0);
  uint32_t code = 0;
  process_->Wait(10'000, &code);
  process_.reset();
}

}  // namespace korvex::bench
