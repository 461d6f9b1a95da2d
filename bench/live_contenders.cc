/*
 * Puts KorSync and lsyncd behind one LiveContender interface: each gives its PC folder and target,
 * how to probe and start it, and how to tell from a file it writes that it is watching.
 * LiveContender itself starts the prepared program, tells whether it still runs and stops it. The
 * KorSync contender builds on the two-way benchmark's SyncContender and reads its run status file.
 * lsyncd gets a generated Lua config and is judged by its log. Two factory functions hand out each
 * kind as a LiveContender.
 */
#include "bench/live_contenders.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "bench/child_run.h"
#include "bench/sync_contenders.h"
#include "platform/text.h"
#include "sync/run_status.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// How long Stop waits, in milliseconds, for a terminated process to end.
constexpr uint32_t kStopWaitMs = 20'000;

// KorSync on status "1" through the two-way benchmark's contender: the same
// machine, drive and table, started in the background.
class KorSyncLiveContender : public LiveContender {
 public:
  KorSyncLiveContender(const WorkFolder& work, const fs::path& bin_folder,
                       const std::string& root_name, Processes& processes)
      : LiveContender(processes),
        status_file_(KorSyncRunStatusFile(work, root_name)),
        sync_(NewKorSyncContender(work, bin_folder, root_name, processes,
                                  /*watch=*/true)) {}

  std::string name() const override { return "korsync"; }
  std::string description() const override {
    return "KorSync, status \"1\" (watching after its pass), SyncWaitTime " +
           std::to_string(kLiveSyncWaitTime);
  }
  ProgramStart Probe() const override { return sync_->Probe(); }
  fs::path PcFolder() const override { return sync_->SideA(); }
  fs::path Target() const override { return sync_->SideB(); }
  bool Setup(std::string* error) override {
    if (!sync_->Setup(error)) return false;
    std::error_code code;
    fs::create_directories(sync_->SideB(), code);
    if (code) *error = "cannot create " + sync_->SideB().string();
    return !code;
  }
  // Current only returns a status with a watching part, so the dereference holds. Watching means
  // the first watched entry reports "watching".
  bool Watching() const override {
    const std::optional<RunStatus> status = Current();
    return status && !status->watching->watched.empty() &&
           status->watching->watched[0].how == L"watching";
  }
  bool Settled() const override {
    // The first rescan waits for the quiet time after the start.
    const std::optional<RunStatus> status = Current();
    return Watching() && status && status->watching->applies > 0;
  }
  void Discard() override { sync_->Discard(); }

 protected:
  bool PrepareStart(ProgramStart* start, std::string* error) override {
    // The drive side is what the runner filled: not a first pass that
    // empties it.
    if (!sync_->Prepare(SyncPhase::kChanged, error)) return false;
    *start = sync_->Commands().front();
    return true;
  }

 private:
  // Its run status while it watches.
  std::optional<RunStatus> Current() const {
    // The file is read fresh on each call. A status that cannot be parsed, belongs to another
    // process id or has no watching part counts as no status.
    RunStatus status;
    if (!ParseRunStatus(ReadWholeFile(status_file_), &status) ||
        status.pid != Id() || !status.watching) {
      return std::nullopt;
    }
    return status;
  }

  fs::path status_file_;
  std::unique_ptr<SyncContender> sync_;
};

class LsyncdLiveContender : public LiveContender {
 public:
  LsyncdLiveContender(const WorkFolder& work, const std::string& folder_name,
                      uint32_t max_delays, Processes& processes)
      : LiveContender(processes),
        work_(work),
        name_(folder_name),
        folder_(work.root / folder_name),
        max_delays_(max_delays) {}

  std::string name() const override { return "lsyncd"; }
  std::string description() const override {
    return "lsyncd -nodaemon, default.rsync, delay " +
           std::to_string(static_cast<int>(kLiveQuietSeconds)) +
           " s, maxDelays " + std::to_string(max_delays_);
  }
  ProgramStart Probe() const override {
    return {.program = L"lsyncd",
            .parameters = L"--version",
            .output_file = Wide(work_.Output(name_)),
            .error_file = Wide(work_.Errors(name_))};
  }
  fs::path PcFolder() const override { return folder_ / "pc"; }
  fs::path Target() const override { return folder_ / "target"; }
  bool Setup(std::string* error) override {
    std::error_code code;
    // Starts from an empty folder, removing whatever was there before.
    fs::remove_all(folder_, code);
    fs::create_directories(PcFolder(), code);
    if (!code) fs::create_directories(Target(), code);
    if (code) {
      *error = "cannot create " + folder_.string() + ": " + code.message();
    }
    return !code;
  }
  bool Watching() const override {
    // lsyncd adds its watches, then copies the tree once, then logs this.
    const std::string log = ReadWholeFile(Log());
    // "finished" counts only after "Startup of", so an earlier line holding that word does not.
    const size_t startup = log.find("Startup of");
    return startup != std::string::npos &&
           log.find("finished", startup) != std::string::npos;
  }
  void Discard() override {
    std::error_code code;
    fs::remove_all(folder_, code);
  }

 protected:
  bool PrepareStart(ProgramStart* start, std::string* error) override {
    const fs::path config = folder_ / "lsyncd.lua";
    std::error_code code;
    // The old log goes first, so Watching cannot see the lines of an earlier start.
    fs::remove(Log(), code);
    std::ofstream out(config, std::ios::trunc);
    out << LsyncdConfig(PcFolder(), Target(), Log(), kLiveQuietSeconds,
                        max_delays_);
    out.close();
    if (!out) {
      *error = "cannot write " + config.string();
      return false;
    }
    *start = {.program = L"lsyncd",
              .parameters = L"-nodaemon " + PathArgument(config.string()),
              .output_file = Wide(work_.Output(name_)),
              .error_file = Wide(work_.Errors(name_))};
    return true;
  }

 private:
  fs::path Log() const { return folder_ / "lsyncd.log"; }

  WorkFolder work_;
  std::string name_;
  fs::path folder_;
  uint32_t max_delays_;
};

// A Lua string literal.
std::string LuaString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Only the double quote and the backslash are escaped; every other character goes in as it is.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

LiveContender::~LiveContender() = default;

// On a failed start the handle is cleared, so Running stays false and Stop does nothing.
bool LiveContender::Start(std::string* error) {
  ProgramStart start;
  if (!PrepareStart(&start, error)) return false;
  const Win32Error started = processes_.Start(start, &process_);
  if (started != kErrorSuccess) {
    *error = name() + " did not start (error " + std::to_string(started) + ")";
    process_.reset();
    return false;
  }
  return true;
}

bool LiveContender::Running() {
  uint32_t code = 0;
  // A zero-millisecond wait that times out means the process has not ended.
  return process_ && process_->Wait(0, &code) == kErrorWaitTimeout;
}

void LiveContender::Stop() {
  if (!process_) return;
  uint32_t code = 0;
  // Only a process that still runs is terminated, and then it gets up to kStopWaitMs to end. The
  // handle is dropped either way, so a second Stop does nothing.
  if (process_->Wait(0, &code) == kErrorWaitTimeout) {
    processes_.Terminate(process_->Id(), 0);
    process_->Wait(kStopWaitMs, &code);
  }
  process_.reset();
}

std::unique_ptr<LiveContender> NewKorSyncLiveContender(
    const WorkFolder& work, const fs::path& bin_folder,
    const std::string& root_name, Processes& processes) {
  return std::make_unique<KorSyncLiveContender>(work, bin_folder, root_name,
                                                processes);
}

std::unique_ptr<LiveContender> NewLsyncdLiveContender(
    const WorkFolder& work, const std::string& folder_name, uint32_t max_delays,
    Processes& processes) {
  return std::make_unique<LsyncdLiveContender>(work, folder_name, max_delays,
                                               processes);
}

// The delay is written as a stream writes a double: 1.0 prints as 1 and 0.5 as 0.5. Paths are
// quoted through LuaString.
std::string LsyncdConfig(const fs::path& source, const fs::path& target,
                         const fs::path& log_file, double delay_seconds,
                         uint32_t max_delays) {
  std::ostringstream config;
  config << "settings {\n"
         << "  logfile = " << LuaString(log_file.string()) << ",\n"
         << "  nodaemon = true,\n"
         << "}\n"
         << "sync {\n"
         << "  default.rsync,\n"
         << "  source = " << LuaString(source.string()) << ",\n"
         << "  target = " << LuaString(target.string()) << ",\n"
         << "  delay = " << delay_seconds << ",\n"
         << "  maxDelays = " << max_delays << ",\n"
         << "}\n";
  return config.str();
}

}  // namespace korvex::bench
