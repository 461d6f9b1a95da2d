// The contenders of the live-sync benchmark: KorSync watching its PC
// folder (status "1") on a simulated drive, and lsyncd with default.rsync.
// Each has a PC folder and a target of its own under the work folder,
// which the runner fills before the start; a contender runs in the
// background from Start to Stop, and tells when it watches.
#ifndef KORVEX_BENCH_LIVE_CONTENDERS_H_
#define KORVEX_BENCH_LIVE_CONTENDERS_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

class LiveContender {
 public:
  explicit LiveContender(Processes& processes) : processes_(processes) {}
  virtual ~LiveContender();

  // "korsync", "lsyncd".
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // A version query that tells whether the program is there.
  virtual ProgramStart Probe() const = 0;
  virtual std::filesystem::path PcFolder() const = 0;
  virtual std::filesystem::path Target() const = 0;
  // Once, before the folders are filled. False with *error set.
  virtual bool Setup(std::string* error) = 0;
  // Starts the program over what the folders hold now. False with *error
  // set.
  bool Start(std::string* error);
  // Whether it has set up its watches and finished its start-up copy.
  virtual bool Watching() const = 0;
  // Whether, besides, what it does once on watching is done (KorSync's
  // first rescan of each entry applied).
  virtual bool Settled() const { return Watching(); }
  // Whether the program still runs.
  bool Running();
  // The process id while it runs, else 0.
  ProcessId Id() const { return process_ ? process_->Id() : 0; }
  // Asks the program to end and waits for it.
  void Stop();
  // Removes its folders and whatever it keeps.
  virtual void Discard() = 0;

 protected:
  // Makes ready for a start (untimed) and says how it is started.
  virtual bool PrepareStart(ProgramStart* start, std::string* error) = 0;

  Processes& processes_;

 private:
  std::unique_ptr<Process> process_;
};

// `bin_folder` (a host path) holds KorSync and its helpers; `root_name`
// names its machine root in the work folder.
std::unique_ptr<LiveContender> NewKorSyncLiveContender(
    const WorkFolder& work, const std::filesystem::path& bin_folder,
    const std::string& root_name, Processes& processes);
// `folder_name` names its folder in the work folder; `max_delays` is the
// most changes it collects before it syncs without waiting for its delay.
std::unique_ptr<LiveContender> NewLsyncdLiveContender(
    const WorkFolder& work, const std::string& folder_name, uint32_t max_delays,
    Processes& processes);

// lsyncd's configuration: default.rsync from `source` to `target`, in the
// foreground, waiting `delay_seconds` after a change.
std::string LsyncdConfig(const std::filesystem::path& source,
                         const std::filesystem::path& target,
                         const std::filesystem::path& log_file,
                         double delay_seconds, uint32_t max_delays);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_LIVE_CONTENDERS_H_
