#include "bench/sync_contenders.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "bench/child_run.h"
#include "platform/command_line.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"
#include "sync/run_status.h"
#include "sync/sync_config_file.h"
#include "sync/sync_registry.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// kSerial names the simulated drive both in the kvxsim attach and in the devices path of Drive().
// kIdentity is written as the sync id, keys both table records and names the status folder on the
// drive, so all three must agree.
constexpr wchar_t kSerial[] = L"KXBENCH1";
constexpr wchar_t kIdentity[] = L"BENCH-PC-01";
// The computer name carried by both sync table records.
constexpr wchar_t kComputer[] = L"BENCHPC";

// What the peers share: the two replicas in a folder of their own.
class ReplicaPair : public SyncContender {
 public:
  ReplicaPair(const WorkFolder& work, std::string name)
      : work_(work), name_(std::move(name)) {}

  std::string name() const override { return name_; }
  fs::path SideA() const override { return Folder() / "a"; }
  fs::path SideB() const override { return Folder() / "b"; }
  // Removes the whole contender folder, sides and unison archives with it. A failed removal is
  // dropped because Discard cannot report one.
  void Discard() override {
    std::string ignored;
    RemoveTree(Folder(), &ignored);
  }

 protected:
  // name_ is both the folder below the work root and the key of the output files, so two pairs
  // with one name would share both.
  fs::path Folder() const { return work_.root / name_; }
  // Every program of a pair, including both rsync commands of one run, is pointed at the same
  // output and error files of the contender.
  ProgramStart Start(std::wstring program, std::wstring parameters) const {
    return {.program = std::move(program),
            .parameters = std::move(parameters),
            .output_file = Wide(work_.Output(name_)),
            .error_file = Wide(work_.Errors(name_))};
  }

  WorkFolder work_;
  std::string name_;
};

// Both replicas and the archives that remember their last agreed state:
// without archives, the first run takes every file of A as new.
class UnisonSyncContender : public ReplicaPair {
 public:
  explicit UnisonSyncContender(const WorkFolder& work)
      : ReplicaPair(work, "unison") {}
  std::string description() const override {
    return "unison A B -batch -times -silent";
  }
  ProgramStart Probe() const override { return Start(L"unison", L"-version"); }
  // Only a first pass resets anything. B and the archives are removed together so that unison
  // meets B as an empty replica it has never synced, and the archives folder is made again, empty,
  // for the UNISON variable to point at.
  bool Prepare(SyncPhase phase, std::string* error) override {
    if (phase != SyncPhase::kFirst) return true;
    return RemoveTree(SideB(), error) && RemoveTree(Archives(), error) &&
           MakeFolder(Archives(), error);
  }
  std::vector<ProgramStart> Commands() const override {
    ProgramStart start =
        Start(L"unison", PathArgument(SideA().string()) + L" " +
                             PathArgument(SideB().string()) +
                             L" -batch -times -silent");
    // Its archives stay in the work folder, not in the home folder of
    // whoever runs the benchmark.
    start.environment = {{L"UNISON", Wide(Archives())}};
    return {start};
  }

 private:
  fs::path Archives() const { return Folder() / "archives"; }
};

// The one-way tool as a two-way reference: A to B, then B to A, each
// leaving alone what is newer on the receiving side.
class RsyncBothWaysContender : public ReplicaPair {
 public:
  explicit RsyncBothWaysContender(const WorkFolder& work)
      : ReplicaPair(work, "rsync") {}
  std::string description() const override {
    return "rsync -au A/ B/, then rsync -au B/ A/";
  }
  ProgramStart Probe() const override { return Start(L"rsync", L"--version"); }
  // The short-circuit calls RemoveTree only for a first pass; the changed and unchanged passes
  // touch neither side.
  bool Prepare(SyncPhase phase, std::string* error) override {
    return phase != SyncPhase::kFirst || RemoveTree(SideB(), error);
  }
  std::vector<ProgramStart> Commands() const override {
    // With rsync, a source ending in "/" copies the folder's contents rather than the folder
    // itself, so A's files land directly in B. The A-to-B command runs first and B-to-A second, so
    // files changed only on B travel back in the second command.
    const std::wstring a = PathArgument(SideA().string() + "/");
    const std::wstring b = PathArgument(SideB().string() + "/");
    return {Start(L"rsync", L"-au " + a + L" " + b),
            Start(L"rsync", L"-au " + b + L" " + a)};
  }
};

// KorSync in a machine root of its own, as the manager application starts
// it for one pass: the drive KXBENCH1 (volume E:) is the sync drive, its
// table lists C:\Data for this computer, this computer's status file on
// the drive says "2" (one pass, then the program ends), and the manager
// stand-in answers "yes to all" (150) to the first question of each kind.
// The PC versions that drive copies replace go to a trash in the machine
// root, not to the trash of whoever runs the benchmark.
class KorSyncContender : public SyncContender {
 public:
  KorSyncContender(const WorkFolder& work, const fs::path& bin_folder,
                   const std::string& root_name, Processes& processes,
                   bool watch)
      : work_(work),
        bin_folder_(bin_folder),
        root_(work.root / root_name),
        processes_(processes),
        watch_(watch) {}

  std::string name() const override { return "korsync"; }
  std::string description() const override {
    return "KorSync, status \"2\" (one pass), the manager stand-in answering "
           "150 (yes to all)";
  }
  ProgramStart Probe() const override {
    return {.program = Wide(bin_folder_ / "kvxsim"),
            .parameters = L"--help",
            .output_file = Wide(work_.Output(name())),
            .error_file = Wide(work_.Errors(name()))};
  }
  // Side A is the Data folder of the simulated C: drive, which the "C:\Data" table record names.
  // Side B is the Data folder under KorSync on the E: volume of the drive.
  fs::path SideA() const override { return root_ / "drive_c" / "Data"; }
  fs::path SideB() const override { return Drive() / "KorSync" / "Data"; }

  bool Setup(std::string* error) override {
    for (const char* program : {"KorSync", "manager-standin"}) {
      const fs::path path = bin_folder_ / program;
      if (!fs::exists(path)) {
        *error = path.string() + " is not there";
        return false;
      }
    }
    // The machine root is removed and made again so that no settings, drive or status from a
    // previous run carry over.
    if (!RemoveTree(root_, error) || !MakeFolder(root_, error)) return false;
    // KORVEX_ROOT points kvxsim at this machine root. The serial given here must equal kSerial,
    // since Drive() builds the drive path from it.
    ChildResult attached = RunChild(
        processes_, {.program = Wide(bin_folder_ / "kvxsim"),
                     .parameters = std::wstring(L"attach --serial ") + kSerial +
                                   L" --product \"Tapstone III\" --volume "
                                   L"E:NTFS",
                     .environment = {{L"KORVEX_ROOT", Wide(root_)}},
                     .output_file = Wide(work_.Output("kvxsim")),
                     .error_file = Wide(work_.Errors("kvxsim"))});
    if (!attached.succeeded()) {
      *error = "kvxsim attach: " + attached.Failure();
      return false;
    }
    auto settings = posix::OpenSqliteSettingsStore(root_ / "registry.db");
    if (!settings) {
      *error = "cannot open the settings store of " + root_.string();
      return false;
    }
    SyncRegistry registry(*settings);
    // The three writes short-circuit, so the first one that fails stops the rest, and every
    // failure gives the same message.
    if (registry.WriteSyncString(kSyncIdValue, kIdentity) != kErrorSuccess ||
        settings->CreateKey(RegistryHive::kLocalMachine, kSuiteKey, nullptr) !=
            kErrorSuccess ||
        settings->WriteString(RegistryHive::kLocalMachine, kSuiteKey,
                              kInstallPathValue,
                              L"C:\\Korvex\\") != kErrorSuccess) {
      *error = "cannot write the settings of " + root_.string();
      return false;
    }
    const fs::path manager =
        root_ / "drive_c" / "Korvex" / "ManagerApp" / "korutilities";
    std::error_code code;
    if (!MakeFolder(manager.parent_path(), error)) return false;
    // The error_code overload reports a failed copy in `code` instead of throwing.
    fs::copy_file(bin_folder_ / "manager-standin", manager,
                  fs::copy_options::overwrite_existing, code);
    if (code) {
      *error = "cannot install the manager stand-in: " + code.message();
      return false;
    }
    // The table carries two records for this computer: the entries line and the folder C:\Data,
    // which is side A as the simulated PC sees it.
    SyncConfig table;
    table.header = L"KorSync table";
    table.records.push_back(
        {kIdentity, kComputer, L"KorSync Entries : <> <> "});
    table.records.push_back({kIdentity, kComputer, L"C:\\Data"});
    // Side A is made last, after the table, so that the runner's first fill has a folder to write
    // into.
    return WriteWhole(Drive() / ".KorSyncConfig", EncodeSyncConfig(table),
                      error) &&
           MakeFolder(SideA(), error);
  }

  bool Prepare(SyncPhase phase, std::string* error) override {
    if (phase == SyncPhase::kFirst && !RemoveTree(SideB(), error)) {
      return false;
    }
    // A pass of status "2" leaves no drive chosen and the status "0":
    // both are set again for the next one.
    {
      auto settings = posix::OpenSqliteSettingsStore(root_ / "registry.db");
      if (!settings) {
        *error = "cannot open the settings store of " + root_.string();
        return false;
      }
      SyncRegistry registry(*settings);
      // The drive letter "E" matches the E: volume attached in Setup. Inside the parentheses,
      // `watch_ &&` skips the wait-time write entirely when not watching.
      if (registry.WriteSyncString(kActiveDriveValue, L"E") != kErrorSuccess ||
          registry.WriteSyncNumber(kSyncStateValue, 1) != kErrorSuccess ||
          (watch_ &&
           registry.WriteSyncNumber(kSyncWaitTimeValue, kLiveSyncWaitTime) !=
               kErrorSuccess)) {
        *error = "cannot choose the sync drive in " + root_.string();
        return false;
      }
    }
    const fs::path run = root_ / "run";
    std::error_code code;
    // Removing the old run status means Check reads only this run's status: a pass that writes
    // none reports "left no run status" instead of passing on a previous result. The errors are
    // ignored because the files may not exist.
    fs::remove(run / "manager.log", code);
    fs::remove(run / std::string(kRunStatusFileName), code);
    // The status value is written as UTF-16LE into TS_KS_W/<identity>/.colstatus on the drive. The
    // trash is emptied and made again, so each run's replaced PC versions start from an empty
    // trash.
    return WriteWhole(Drive() / "KorSync" / "TS_KS_W" / EncodeUtf8(kIdentity) /
                          ".colstatus",
                      EncodeUtf16Le(watch_ ? L"1" : L"2"), error) &&
           RemoveTree(Trash(), error) && MakeFolder(Trash(), error);
  }

  // KorSync runs without parameters, so WithPeakMemory appends nothing after the program.
  // XDG_DATA_HOME is the base of the freedesktop trash location, which puts that trash under
  // Trash().
  std::vector<ProgramStart> Commands() const override {
    return {{.program = Wide(bin_folder_ / "KorSync"),
             .environment = {{L"KORVEX_ROOT", Wide(root_)},
                             {L"KORVEX_SESSION_ID", L"1"},
                             {L"KORVEX_MANAGER_SCRIPT", L"150"},
                             {L"XDG_DATA_HOME", Wide(Trash())}},
             .output_file = Wide(work_.Output(name())),
             .error_file = Wide(work_.Errors(name()))}};
  }

  // Checks run in order (status present, ended and completed, no failures, counts), and the first
  // that fails returns its message. For example, with to_b 200 and to_a 200 against done counts of
  // 199 and 200, it returns "KorSync copied 199 files to the drive and 200 to the PC, expected 200
  // and 200".
  std::string Check(const SyncExpectation& expected) const override {
    RunStatus status;
    if (!ParseRunStatus(
            ReadWholeFile(root_ / "run" / std::string(kRunStatusFileName)),
            &status)) {
      return "KorSync left no run status";
    }
    // The reason is only reported, never compared; only the state and the pass end decide.
    if (status.state != RunState::kEnded || status.pass_end != L"completed") {
      return "KorSync ended with \"" + EncodeUtf8(status.reason) +
             "\", pass \"" + EncodeUtf8(status.pass_end) + "\"";
    }
    if (status.HadFailures()) {
      return "KorSync had " + std::to_string(status.failures) + " failures";
    }
    if (status.to_drive.done != expected.to_b ||
        status.to_pc.done != expected.to_a) {
      return "KorSync copied " + std::to_string(status.to_drive.done) +
             " files to the drive and " + std::to_string(status.to_pc.done) +
             " to the PC, expected " + std::to_string(expected.to_b) + " and " +
             std::to_string(expected.to_a);
    }
    return "";
  }

  void Discard() override {
    std::string ignored;
    RemoveTree(root_, &ignored);
  }

 private:
  // The E: volume of the attached drive, under devices/<serial>/E. The sync table, the status
  // folder and side B all live below it.
  fs::path Drive() const {
    return root_ / "devices" / EncodeUtf8(kSerial) / "E";
  }
  fs::path Trash() const { return root_ / "trash"; }

  WorkFolder work_;
  fs::path bin_folder_;
  fs::path root_;
  Processes& processes_;
  bool watch_;
};

}  // namespace

const char* SyncPhaseName(SyncPhase phase) {
  switch (phase) {
    case SyncPhase::kFirst:
      return "first pass";
    case SyncPhase::kChanged:
      return "changed pass";
    case SyncPhase::kUnchanged:
      return "unchanged pass";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

// The base Setup does nothing and succeeds, and the base Check always agrees. Unison and rsync
// rely on both, since they report no counts to compare.
bool SyncContender::Setup(std::string*) { return true; }

std::string SyncContender::Check(const SyncExpectation&) const { return ""; }

std::unique_ptr<SyncContender> NewKorSyncContender(
    const WorkFolder& work, const std::filesystem::path& bin_folder,
    const std::string& root_name, Processes& processes, bool watch) {
  return std::make_unique<KorSyncContender>(work, bin_folder, root_name,
                                            processes, watch);
}

// Must build the same path that KorSyncContender's Prepare and Check use (root/run/status file),
// so a caller can read a pass's status without holding the contender.
std::filesystem::path KorSyncRunStatusFile(const WorkFolder& work,
                                           const std::string& root_name) {
  return work.root / root_name / "run" / std::string(kRunStatusFileName);
}

std::unique_ptr<SyncContender> NewUnisonSyncContender(const WorkFolder& work) {
  return std::make_unique<UnisonSyncContender>(work);
}

std::unique_ptr<SyncContender> NewRsyncBothWaysContender(
    const WorkFolder& work) {
  return std::make_unique<RsyncBothWaysContender>(work);
}

// Copies the start, so its environment and output files carry over, and puts GNU time in front of
// the program. For example, a program /bin/KorSync with no parameters becomes program "time" with
// "-f %M -o <peak_file> <quoted /bin/KorSync>". The original parameters are appended only when
// there are some, so no trailing space is added.
ProgramStart WithPeakMemory(const ProgramStart& start,
                            const std::filesystem::path& peak_file) {
  ProgramStart timed = start;
  timed.program = L"time";
  timed.parameters = L"-f %M -o " + PathArgument(peak_file.string()) + L" " +
                     QuoteArgument(start.program);
  if (!start.parameters.empty()) timed.parameters += L" " + start.parameters;
  return timed;
}

}  // namespace korvex::bench
