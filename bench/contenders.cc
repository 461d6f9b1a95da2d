/*
 * Builds the benchmark's contenders: three command-line copy tools that share the Peer base, the
 * engine run through its driver, and the same engine reached through its service. Each contender
 * turns a data set plan and a phase into a ProgramStart whose output and errors go to files named
 * after the contender. Prepare resets a destination only before a full run, so the two re-runs
 * find the previous copy in place. The engine variants write a mount table and a backup set into
 * their own machine root before each run and check the run's output against the expected file
 * count. The service variant registers the service and starts a private bus on its first Prepare,
 * keeps both for later runs, and ends the service in its destructor.
 */
#include "bench/contenders.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backup_service/service_identity.h"
#include "bench/backup_driver.h"
#include "bench/child_run.h"
#include "platform/testing/private_bus.h"
#include "platform/text.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// What the peers share: a destination folder per set, outputs to files.
class Peer : public Contender {
 public:
  // `work` is copied into work_, so the contender does not depend on the caller's WorkFolder
  // staying alive.
  Peer(const WorkFolder& work, std::string name)
      : work_(work), name_(std::move(name)) {}

  std::string name() const override { return name_; }

  // Errors are dropped, so a copy that is already gone or cannot be removed does not stop the
  // benchmark.
  void Discard(const DataSetPlan& plan) override {
    std::string ignored;
    RemoveTree(Copy(plan), &ignored);
  }

 protected:
  // Each peer keeps every set under its own destination, e.g. Destination("rsync")/small for the
  // set "small", so peers never share a copy.
  fs::path Copy(const DataSetPlan& plan) const {
    return work_.Destination(name_) / plan.spec.name;
  }
  fs::path Source(const DataSetPlan& plan) const {
    return work_.Source(plan.spec.name);
  }
  // The output and error files are named after the contender, not the set, so every run of a peer
  // writes to the same two files.
  ProgramStart Start(std::wstring program, std::wstring parameters) const {
    return {.program = std::move(program),
            .parameters = std::move(parameters),
            .output_file = Wide(work_.Output(name_)),
            .error_file = Wide(work_.Errors(name_))};
  }

  WorkFolder work_;
  std::string name_;
};

class RsyncContender : public Peer {
 public:
  explicit RsyncContender(const WorkFolder& work) : Peer(work, "rsync") {}
  std::string description() const override { return "rsync -a SRC/ DST/"; }
  ProgramStart Probe() const override { return Start(L"rsync", L"--version"); }
  // Only a full run starts from nothing; the re-runs keep the previous copy so rsync has something
  // to compare against.
  bool Prepare(const DataSetPlan& plan, Phase phase,
               std::string* error) override {
    if (phase != Phase::kFull) return true;
    // Only the parent folder is created; rsync creates the copy folder itself.
    return RemoveTree(Copy(plan), error) &&
           MakeFolder(Copy(plan).parent_path(), error);
  }
  // The trailing slash on the source makes rsync copy SRC's contents into DST, not a folder SRC
  // inside DST.
  ProgramStart Command(const DataSetPlan& plan, Phase) const override {
    return Start(L"rsync", L"-a " + PathArgument(Source(plan).string() + "/") +
                               L" " + PathArgument(Copy(plan).string() + "/"));
  }
};

class CpContender : public Peer {
 public:
  explicit CpContender(const WorkFolder& work) : Peer(work, "cp") {}
  std::string description() const override {
    return "cp -a SRC/. DST (copies every file on every run)";
  }
  ProgramStart Probe() const override { return Start(L"cp", L"--version"); }
  // Unlike rsync, the copy folder itself is created here, and the source is given as "SRC/." so
  // its contents land directly inside it.
  bool Prepare(const DataSetPlan& plan, Phase phase,
               std::string* error) override {
    if (phase != Phase::kFull) return true;
    return RemoveTree(Copy(plan), error) && MakeFolder(Copy(plan), error);
  }
  ProgramStart Command(const DataSetPlan& plan, Phase) const override {
    return Start(L"cp", L"-a " + PathArgument(Source(plan).string() + "/.") +
                            L" " + PathArgument(Copy(plan).string()));
  }
};

// A two-root sync: the destination starts empty and without archives, so
// the full run copies everything; the re-runs are ordinary syncs.
class UnisonContender : public Peer {
 public:
  explicit UnisonContender(const WorkFolder& work) : Peer(work, "unison") {}
  std::string description() const override {
    return "unison SRC DST -batch -auto -times -silent";
  }
  ProgramStart Probe() const override { return Start(L"unison", L"-version"); }
  // A full run also removes and recreates the archive folder, so unison has no record of an
  // earlier sync and treats the empty destination as new.
  bool Prepare(const DataSetPlan& plan, Phase phase,
               std::string* error) override {
    if (phase != Phase::kFull) return true;
    return RemoveTree(Copy(plan), error) &&
           MakeFolder(Copy(plan).parent_path(), error) &&
           RemoveTree(Archives(plan), error) &&
           MakeFolder(Archives(plan), error);
  }
  ProgramStart Command(const DataSetPlan& plan, Phase) const override {
    ProgramStart start =
        Start(L"unison", PathArgument(Source(plan).string()) + L" " +
                             PathArgument(Copy(plan).string()) +
                             L" -batch -auto -times -silent");
    // Its archives and profile stay in the work folder, not in the home
    // folder of whoever runs the benchmark.
    start.environment = {{L"UNISON", Wide(Archives(plan))}};
    return start;
  }
  // The archives are removed as well; otherwise the next full run of the same set would meet stale
  // ones, though Prepare also clears them.
  void Discard(const DataSetPlan& plan) override {
    Peer::Discard(plan);
    std::string ignored;
    RemoveTree(Archives(plan), &ignored);
  }

 private:
  // Archives live under work_.root/unison/<set>, apart from the destination, so removing the copy
  // does not remove them.
  fs::path Archives(const DataSetPlan& plan) const {
    return work_.root / "unison" / plan.spec.name;
  }
};

// The engine in its own machine root (work/<root_name>): D: is the data
// folder, E: the destination, and the backup set names D:\<set>. `program`
// runs one backup: the driver here, korback for the service.
class EngineContender : public Contender {
 public:
  // root_name selects the machine root folder under the work folder; the driver uses the default
  // "engine" and the service passes "service".
  EngineContender(const WorkFolder& work, std::wstring program,
                  std::wstring computer_name, std::string root_name = "engine")
      : work_(work),
        program_(std::move(program)),
        computer_name_(std::move(computer_name)),
        root_name_(std::move(root_name)) {}

  std::string name() const override { return "engine"; }
  std::string description() const override {
    return "korvex-backup-driver (BackupJob::Run in its process)";
  }
  // Command ignores its plan, so an empty plan is enough; only the parameters are replaced,
  // leaving the same program, environment and output files.
  ProgramStart Probe() const override {
    ProgramStart start = Command({}, Phase::kFull);
    start.parameters = L"--help";
    return start;
  }
  // The mount table and backup set are rewritten before every phase, because the backup set names
  // the set being run and the previous set may have left a different one.
  bool Prepare(const DataSetPlan& plan, Phase phase,
               std::string* error) override {
    const fs::path data =
        MachineRoot() / "drive_c" / "ProgramData" / "Korvex" / "ZUV";
    // The data folder is created first, since the backup set file is written inside it.
    if (!MakeFolder(data, error) ||
        !MakeFolder(work_.Destination("engine"), error) ||
        !WriteWhole(MachineRoot() / "mounts", EngineMounts(work_), error) ||
        !WriteWhole(data / "KorBackConfig.txt",
                    EngineBackupSet(plan.spec.name, computer_name_), error)) {
      return false;
    }
    // Only a full run removes the backup folder; the re-runs back up into what the previous run
    // left.
    return phase != Phase::kFull || RemoveTree(BackupFolder(), error);
  }
  ProgramStart Command(const DataSetPlan&, Phase) const override {
    // KORVEX_ROOT points the driver at this contender's machine root; the plan and phase are not
    // passed, since the backup set written by Prepare already names the set.
    return {.program = program_,
            .environment = {{L"KORVEX_ROOT", Wide(MachineRoot())}},
            .output_file = Wide(work_.Output("engine")),
            .error_file = Wide(work_.Errors("engine"))};
  }
  // The driver's report is parsed again here, separately from ReportedPeak; an unreadable report
  // counts as a failed check rather than as agreement.
  std::string Check(const std::string& output,
                    const RunExpectation& expected) const override {
    DriverReport report;
    if (!ParseDriverReport(output, &report)) {
      return "the driver's report could not be read";
    }
    if (report.files_copied != expected.files_to_copy) {
      return "copied " + std::to_string(report.files_copied) +
             " files, expected " + std::to_string(expected.files_to_copy);
    }
    return "";
  }
  std::optional<uint64_t> ReportedPeak(
      const std::string& output) const override {
    DriverReport report;
    if (!ParseDriverReport(output, &report)) return std::nullopt;
    return report.peak_bytes;
  }
  // Only the backup folder is removed; the machine root and its configuration stay and are
  // rewritten by the next Prepare.
  void Discard(const DataSetPlan&) override {
    std::string ignored;
    RemoveTree(BackupFolder(), &ignored);
  }

 protected:
  // The driver and the service keep machine roots of their own, so that
  // one never sees the other's named objects.
  fs::path MachineRoot() const { return work_.root / root_name_; }
  // Both the engine and the service contender use Destination("engine"), so they back up into the
  // same folder.
  fs::path BackupFolder() const {
    return work_.Destination("engine") / "Korvex backup";
  }

  WorkFolder work_;
  std::wstring program_;
  std::wstring computer_name_;
  std::string root_name_;
};

// The same backup as the engine's, asked of KorBackServiceInt with
// `korback backup --wait`, as a user does: the service runs on a private
// message bus that starts it at the first call and keeps it for every
// later run. The time includes the call, the service's start on the first
// run, and korback's following of the run.
class ServiceContender : public EngineContender {
 public:
  // `bin_folder` is prefixed directly to both program names, so it must end in a separator.
  // `processes` is held by reference and must outlive this contender.
  ServiceContender(const WorkFolder& work, std::wstring bin_folder,
                   std::wstring computer_name, Processes& processes)
      : EngineContender(work, bin_folder + L"korback", std::move(computer_name),
                        "service"),
        service_program_(bin_folder + L"KorBackServiceInt"),
        processes_(processes) {}
  // When the bus was never started there is no service to stop. Otherwise the service that owns
  // the bus name is terminated and its release is awaited for at most 30000 units before bus_ is
  // destroyed with the object.
  ~ServiceContender() override {
    if (bus_ == nullptr) return;
    if (std::optional<int> pid =
            bus_->OwnerProcess(std::string(kServiceBusName))) {
      // It cancels whatever it does, gives its name back and ends.
      processes_.Terminate(static_cast<ProcessId>(*pid), 0);
      bus_->WaitUntilReleased(std::string(kServiceBusName), 30000);
    }
  }

  std::string description() const override {
    return "korback backup --wait (KorBackServiceInt on a private bus)";
  }
  bool Prepare(const DataSetPlan& plan, Phase phase,
               std::string* error) override {
    // The bus is started after the engine's preparation, so the machine root and the backup set
    // exist before the service can first be reached.
    return EngineContender::Prepare(plan, phase, error) && StartBus(error);
  }
  ProgramStart Command(const DataSetPlan&, Phase) const override {
    // DBUS_SYSTEM_BUS_ADDRESS sends korback to the private bus instead of the system one; before
    // the first successful Prepare, bus_ is null and the address is empty.
    return {.program = program_,
            .parameters = L"backup --wait",
            .environment = {{L"KORVEX_ROOT", Wide(MachineRoot())},
                            {L"DBUS_SYSTEM_BUS_ADDRESS",
                             bus_ ? DecodeUtf8(bus_->address()) : L""}},
            .output_file = Wide(work_.Output("engine")),
            .error_file = Wide(work_.Errors("engine"))};
  }
  // korback's own peak says nothing of the service's.
  std::optional<uint64_t> ReportedPeak(const std::string&) const override {
    return std::nullopt;
  }
  // The count is read from the first "Copied " in korback's output; the 7 skips that word and its
  // space, so for "Copied 200 files, 1.6 MB." from_chars reads 200.
  std::string Check(const std::string& output,
                    const RunExpectation& expected) const override {
    // "Copied 200 files, 1.6 MB."
    const size_t at = output.find("Copied ");
    uint64_t files = 0;
    if (at == std::string::npos ||
        std::from_chars(output.data() + at + 7, output.data() + output.size(),
                        files)
                .ec != std::errc()) {
      return "korback did not say what the run copied";
    }
    if (files != expected.files_to_copy) {
      return "copied " + std::to_string(files) + " files, expected " +
             std::to_string(expected.files_to_copy);
    }
    return "";
  }

 private:
  // Once: registers the service and starts the bus. The bus passes its
  // environment on to the service it starts, so the service's machine
  // root is set in this process first.
  bool StartBus(std::string* error) {
    // An earlier successful start is kept, so registration and bus start happen once per
    // contender; after a failure bus_ stays null and the next Prepare retries both.
    if (bus_ != nullptr) return true;
    const fs::path bus_folder = work_.root / "bus";
    const fs::path services = bus_folder / "services";
    if (!MakeFolder(services, error) ||
        !MakeFolder(bus_folder / "policy", error)) {
      return false;
    }
    // These variables place the service's machine root and its bus, policy and unit folders inside
    // the work folder; the units folder is named here but not created.
    const std::vector<std::pair<std::wstring, std::wstring>> environment = {
        {L"KORVEX_ROOT", Wide(MachineRoot())},
        {L"KORVEX_DBUS_SERVICE_DIR", Wide(services)},
        {L"KORVEX_DBUS_POLICY_DIR", Wide(bus_folder / "policy")},
        {L"KORVEX_SYSTEMD_UNIT_DIR", Wide(bus_folder / "units")},
    };
    // Registration runs as a child and must succeed before the bus starts, since the bus finds the
    // service through the service folder filled here.
    ChildResult registration = RunChild(
        processes_, {.program = service_program_,
                     .parameters = L"-RegServer",
                     .environment = environment,
                     .output_file = Wide(work_.Output("service-registration")),
                     .error_file = Wide(work_.Errors("service-registration"))});
    if (!registration.succeeded()) {
      *error = "KorBackServiceInt -RegServer failed: " + registration.Failure();
      return false;
    }
    // The same variables are passed on to the bus as UTF-8 "NAME=VALUE" strings, e.g.
    // "KORVEX_ROOT=<work>/service".
    std::vector<std::string> bus_environment;
    for (const auto& [name, value] : environment) {
      bus_environment.push_back(EncodeUtf8(name) + "=" + EncodeUtf8(value));
    }
    // On failure Start returns null and fills *error, which this method passes on as its result.
    bus_ = korvex::testing::PrivateBus::Start(
        bus_folder.string(), services.string(), error, bus_environment);
    return bus_ != nullptr;
  }

  std::wstring service_program_;
  Processes& processes_;
  std::unique_ptr<korvex::testing::PrivateBus> bus_;
};

}  // namespace

// Returns "?" for a value outside the enumerators, which the switch does not cover.
const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kFull:
      return "full backup";
    case Phase::kUnchanged:
      return "unchanged re-run";
    case Phase::kChanged:
      return "1% changed re-run";
  }
  return "?";
}

// The default for the peers, whose output is not checked: every run agrees.
std::string Contender::Check(const std::string&, const RunExpectation&) const {
  return "";
}

// No peak from the output by default.
std::optional<uint64_t> Contender::ReportedPeak(const std::string&) const {
  return std::nullopt;
}

std::unique_ptr<Contender> NewRsyncContender(const WorkFolder& work) {
  return std::make_unique<RsyncContender>(work);
}
std::unique_ptr<Contender> NewCpContender(const WorkFolder& work) {
  return std::make_unique<CpContender>(work);
}
std::unique_ptr<Contender> NewUnisonContender(const WorkFolder& work) {
  return std::make_unique<UnisonContender>(work);
}
std::unique_ptr<Contender> NewEngineContender(const WorkFolder& work,
                                              std::wstring driver,
                                              std::wstring computer_name) {
  return std::make_unique<EngineContender>(work, std::move(driver),
                                           std::move(computer_name));
}

std::unique_ptr<Contender> NewServiceContender(const WorkFolder& work,
                                               std::wstring bin_folder,
                                               std::wstring computer_name,
                                               Processes& processes) {
  return std::make_unique<ServiceContender>(
      work, std::move(bin_folder), std::move(computer_name), processes);
}

// For the set "small" and the computer name L"PC" the line is D:\small, a tab, and E:\Korvex
// backup\PC\D\small, ending in CR LF; the set name is widened from UTF-8 first.
std::string EngineBackupSet(const std::string& set,
                            const std::wstring& computer_name) {
  const std::wstring name = DecodeUtf8(set);
  const std::wstring line = L"D:\\" + name + L"\tE:\\Korvex backup\\" +
                            computer_name + L"\\D\\" + name + L"\r\n";
  // The two bytes are the byte-order mark, placed before the UTF-16LE text.
  return "\xFF\xFE" + EncodeUtf16Le(line);
}

// Each line is a drive, a tab, the host path, a tab and "fixed", ending in a newline; D: maps to
// the shared data folder and E: to the engine's destination.
std::string EngineMounts(const WorkFolder& work) {
  return "D:\t" + work.Data().string() + "\tfixed\nE:\t" +
         work.Destination("engine").string() + "\tfixed\n";
}

}  // namespace korvex::bench
