/*
 * Acts out the manager application's switches against a ManagerStandinHost, and every effect goes
 * through its members: the bus, the simulated drive store, settings, files, processes, clock and
 * shared objects. RunManagerStandin splits the command line, records the start with host.record
 * and hands the first word to one action. Each action records what it did or why it failed and
 * returns kManagerOk or kManagerFailed. The question switches take the next script line, or the
 * default script. They either write a registry DWORD directly or carry out a parsed ManagerScript
 * in a fixed order.
 */
#include "tools/manager_standin.h"

#include <charconv>
#include <memory>
#include <vector>

#include "backup_service/service_identity.h"
#include "platform/command_line.h"
#include "platform/text.h"
#include "shared/progress_channel.h"
#include "sync/entries_header.h"
#include "sync/prompt_record.h"
#include "sync/sync_config_file.h"
#include "sync/sync_identity.h"
#include "sync/sync_registry.h"
#include "tools/manager_script.h"

namespace korvex {
namespace {

std::string Narrow(std::wstring_view text) { return EncodeUtf8(text); }

// The serial appears only in the record lines, and the bus call to the backup service's fixed
// endpoint does not carry it. Any error fails the switch, and the service's detail text is
// recorded when it gives one.
int RequestBackup(const std::wstring& serial, const ManagerStandinHost& host) {
  const CommandEndpoint endpoint{std::string(kServiceBusName),
                                 std::string(kKorBackIObjectPath),
                                 std::string(kIKorBackIInterface)};
  std::string detail;
  const Win32Error error =
      host.bus->Call(endpoint, L"", 0, kBackupRequestTimeoutMs, &detail);
  if (error != kErrorSuccess) {
    host.record("no backup service answered for " + Narrow(serial) +
                " (error " + std::to_string(error) +
                (detail.empty() ? "" : ": " + detail) + ")");
    return kManagerFailed;
  }
  host.record("backup requested for " + Narrow(serial));
  return kManagerOk;
}

// With keep_locked the drive is left untouched, yet the switch still succeeds. Otherwise every
// stored drive with this serial is unlocked in one Update, and a serial that matches none is
// reported as kErrorFileNotFound.
int Unlock(const std::wstring& serial, const ManagerStandinHost& host) {
  if (host.keep_locked) {
    host.record("left " + Narrow(serial) + " locked");
    return kManagerOk;
  }
  bool found = false;
  const Win32Error error =
      host.drives->Update([&](std::vector<SimulatedDrive>& drives) {
        for (SimulatedDrive& drive : drives) {
          if (drive.serial != serial) continue;
          drive.flags.locked = false;
          found = true;
        }
        return kErrorSuccess;
      });
  if (error != kErrorSuccess || !found) {
    host.record("cannot unlock " + Narrow(serial) + " (error " +
                std::to_string(found ? error : kErrorFileNotFound) + ")");
    return kManagerFailed;
  }
  host.record("unlocked " + Narrow(serial));
  return kManagerOk;
}

// "KEY<TAB>VALUE<TAB>NUMBER": NUMBER into VALUE of HKLM\KEY.
int WriteKeyValueAnswer(const std::string& line,
                        const ManagerStandinHost& host) {
  // Called only after IsKeyValueAnswer found two tabs, so both positions are valid. Everything
  // after the second tab must be a decimal number: 'Software\X\tAnswer\t150' writes 150 into
  // Answer, while a third tab leaves a tab among the digits and fails.
  const size_t first = line.find('\t');
  const size_t second = line.find('\t', first + 1);
  uint32_t number = 0;
  const std::string digits = line.substr(second + 1);
  auto parsed =
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
    host.record("bad scripted answer: " + line);
    return kManagerFailed;
  }
  const std::wstring key = DecodeUtf8(line.substr(0, first));
  const std::wstring value =
      DecodeUtf8(line.substr(first + 1, second - first - 1));
  // The key is created before the value is written, so a missing key is not an error.
  Win32Error error =
      host.settings->CreateKey(RegistryHive::kLocalMachine, key, nullptr);
  if (error == kErrorSuccess) {
    error = host.settings->WriteDword(RegistryHive::kLocalMachine, key, value,
                                      number);
  }
  if (error != kErrorSuccess) {
    host.record("cannot write the answer (error " + std::to_string(error) +
                ")");
    return kManagerFailed;
  }
  host.record("answered " + digits);
  return kManagerOk;
}

// Two tabs anywhere make a line a registry answer, and AnswerQuestion checks this before the word
// parser sees the line.
bool IsKeyValueAnswer(const std::string& line) {
  const size_t first = line.find('\t');
  return first != std::string::npos &&
         line.find('\t', first + 1) != std::string::npos;
}

// The folder that the sync's question is about, as its channel shows it.
void RecordQuestionFolder(const ManagerStandinHost& host) {
  // A prompt that cannot be read is recorded but does not stop the answer.
  SyncPromptChannel channel(*host.objects);
  PromptRecord record;
  if (!channel.Read(&record)) {
    host.record("folder: none (the prompt channel cannot be read)");
    return;
  }
  channel.WaitForSignal(0);  // taken, as the manager's wait would
  host.record("folder: " + Narrow(PromptRecordFolder(record)));
}

// Runs a shell command to its end; false when it could not be started.
bool RunCommand(const std::wstring& command, const ManagerStandinHost& host) {
  // The command runs through sh -c with its text quoted as one argument, and the wait has no time
  // limit. A nonzero exit code is only recorded, so only a failure to start returns false.
  std::unique_ptr<Process> process;
  const Win32Error error = host.processes->Start(
      {.program = L"sh", .parameters = L"-c " + QuoteArgument(command)},
      &process);
  if (error != kErrorSuccess) {
    host.record("cannot run: " + Narrow(command) + " (error " +
                std::to_string(error) + ")");
    return false;
  }
  uint32_t exit_code = 0;
  process->Wait(kInfinite, &exit_code);
  host.record("ran: " + Narrow(command) + " (exit " +
              std::to_string(exit_code) + ")");
  return true;
}

// Adds this computer's records to the sync drive's configuration file: an
// entries header when it has none, then the entries, after its records
// when it has some, else at the end.
bool AddRecords(const std::vector<std::wstring>& entries,
                const ManagerStandinHost& host) {
  // The sync drive letter and this computer's identity come from the sync registry; without both
  // there is no file to write.
  SyncRegistry registry(*host.settings);
  const std::wstring drive =
      ActiveDriveOf(registry.ReadSyncString(kActiveDriveValue));
  const std::wstring identity = registry.ReadSyncString(kSyncIdValue);
  if (!IsDriveLetterText(drive) || identity.empty()) {
    host.record("cannot add records: no sync drive or no identity");
    return false;
  }
  SyncConfigFile file(*host.files,
                      drive + L":\\" + std::wstring(kSyncConfigFileName));
  SyncConfig config;
  // An unreadable or missing file is treated as an empty configuration, so the write creates it.
  if (!file.Read(&config)) config = SyncConfig();
  const std::wstring computer = ToUpper(host.processes->ComputerName());
  std::vector<ConfigRecord> added;
  // The header is added only when the identity has none, so a second add-records for the same
  // identity adds entries alone.
  if (FindEntriesHeader(config, identity) == nullptr) {
    added.push_back(
        {identity, computer, std::wstring(kEntriesHeaderPrefix) + L"<> <> "});
  }
  for (const std::wstring& entry : entries) {
    added.push_back({identity, computer, entry});
  }
  // The insertion point follows the last record of this identity. With records X, Y, Z, Y for
  // identity Y, the new ones go after the second Y; with no Y they go at the end.
  auto at = config.records.end();
  for (auto it = config.records.begin(); it != config.records.end(); ++it) {
    if (it->identity == identity) at = it + 1;
  }
  config.records.insert(at, added.begin(), added.end());
  const Win32Error error = file.Write(config);
  if (error != kErrorSuccess) {
    host.record("cannot write " + Narrow(file.path()) + " (error " +
                std::to_string(error) + ")");
    return false;
  }
  host.record("added " + std::to_string(added.size()) + " records of " +
              Narrow(identity) + " to " + Narrow(file.path()));
  return true;
}

// A question of the sync program (-syncreplace N) or its first-time setup
// (-syncdest), answered as the next script line says.
int AnswerQuestion(bool has_folder, const ManagerStandinHost& host) {
  // Only -syncreplace has a folder to record, and it is read before the script line is taken.
  if (has_folder) RecordQuestionFolder(host);
  std::string line;
  // Each question consumes one script line. Once the lines run out, the default script answers
  // every later question, and without one the question fails.
  if (!host.next_answer(&line)) {
    if (host.default_script.empty()) {
      host.record("no scripted answer");
      return kManagerFailed;
    }
    line = host.default_script;
  }
  if (IsKeyValueAnswer(line)) return WriteKeyValueAnswer(line, host);
  ManagerScript script;
  std::string error;
  if (!ParseManagerScript(line, &script, &error)) {
    host.record("bad scripted answer: " + line + " (" + error + ")");
    return kManagerFailed;
  }
  // The steps always run in this order, whatever the word order in the line: delay, command,
  // records, hang, answer. A failing command or record write returns before any answer is written.
  if (script.delay_ms > 0) {
    host.record("waiting " + std::to_string(script.delay_ms) + " ms");
    host.clock->SleepFor(std::chrono::milliseconds(script.delay_ms));
  }
  if (!script.command.empty() && !RunCommand(script.command, host)) {
    return kManagerFailed;
  }
  if (script.add_records && !AddRecords(script.entries, host)) {
    return kManagerFailed;
  }
  // The return after wait_forever is reached only if the host's wait comes back.
  if (script.hang) {
    host.record("hanging without an answer (pid " +
                std::to_string(host.processes->CurrentProcessId()) + ")");
    host.wait_forever();
    return kManagerOk;
  }
  // A script with no number, or with 'none' after it, ends successfully without writing anything.
  if (!script.answer) {
    host.record("no answer");
    return kManagerOk;
  }
  SyncRegistry registry(*host.settings);
  const Win32Error written =
      registry.WriteSyncNumber(kSyncAnswerValue, *script.answer);
  if (written != kErrorSuccess) {
    host.record("cannot write the answer (error " + std::to_string(written) +
                ")");
    return kManagerFailed;
  }
  host.record("answered " + std::to_string(*script.answer));
  return kManagerOk;
}

// The folder of the stand-in's own program file, ended by a separator.
std::wstring OwnFolder(const ManagerStandinHost& host) {
  // The trailing separator is kept so a name can be appended directly. A path with no separator
  // gives an empty folder and leaves KorSync as a bare name.
  const std::wstring own = host.processes->ProgramPath();
  const size_t slash = own.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring()
                                     : own.substr(0, slash + 1);
}

// Makes the drive's first volume the sync drive and starts KorSync.
int SyncNow(const std::wstring& serial, const ManagerStandinHost& host) {
  std::vector<SimulatedDrive> drives;
  host.drives->Load(&drives, nullptr);
  const SimulatedDrive* found = nullptr;
  // With duplicate serials, the last matching stored drive is the one used.
  for (const SimulatedDrive& drive : drives) {
    if (drive.serial == serial) found = &drive;
  }
  if (found == nullptr || found->volumes.empty()) {
    host.record("no volume of a drive " + Narrow(serial) + " to sync with");
    return kManagerFailed;
  }
  // Only the first volume's letter counts; volumes E: and F: make E the sync drive.
  const std::wstring letter(1, found->volumes.front().letter);
  SyncRegistry registry(*host.settings);
  // ActiveDrive is written before KorSyncState 1, and the state is not written if the letter could
  // not be.
  Win32Error error = registry.WriteSyncString(kActiveDriveValue, letter);
  if (error == kErrorSuccess) {
    error = registry.WriteSyncNumber(kSyncStateValue, 1);
  }
  if (error != kErrorSuccess) {
    host.record("cannot make " + Narrow(serial) + " the sync drive (error " +
                std::to_string(error) + ")");
    return kManagerFailed;
  }
  host.record("sync drive " + Narrow(letter) + ": of " + Narrow(serial));
  // Without an explicit sync program, KorSync is looked for beside this program's own file.
  const std::wstring program = host.sync_program.empty()
                                   ? OwnFolder(host) + L"KorSync"
                                   : host.sync_program;
  std::unique_ptr<Process> sync;
  error = host.processes->Start({.program = program}, &sync);
  // A missing program is recorded but still counts as success; any other start error fails the
  // switch.
  if (IsNotFound(error)) {
    host.record("KorSync not started: no program at " + Narrow(program));
    return kManagerOk;
  }
  if (error != kErrorSuccess) {
    host.record("cannot start " + Narrow(program) + " (error " +
                std::to_string(error) + ")");
    return kManagerFailed;
  }
  // Not waited for: it runs on after the manager ends.
  host.record("started " + Narrow(program) + " (pid " +
              std::to_string(sync->Id()) + ")");
  return kManagerOk;
}

}  // namespace

// The help text, which RunManagerStandin appends to `out` for --help and -h.
std::string ManagerStandinUsage() {
  return "Usage: manager-standin SWITCH [ARGUMENT]\n"
         "Stands for the Korvex manager application in tests and the demo.\n"
         "Every start is recorded with its command line in\n"
         "$KORVEX_ROOT/run/manager.log first (\"session N: \" before it when\n"
         "$KORVEX_SESSION_ID is N), and so is what it does.\n"
         "\n"
         "  -backupNow SERIAL   asks the backup service for a backup of its\n"
         "                      backup set; when no service answers, that is\n"
         "                      recorded and the exit status is 1\n"
         "  -unlock SERIAL      unlocks the simulated drive SERIAL; with\n"
         "                      $KORVEX_MANAGER_KEEP_LOCKED set it stays\n"
         "                      locked (the user gave no password)\n"
         "  -format             records the request and does nothing more\n"
         "  -syncnow SERIAL     makes the first volume of drive SERIAL the\n"
         "                      sync drive (ActiveDrive, KorSyncState 1) and\n"
         "                      starts KorSync without waiting: KorSync\n"
         "                      beside this program's file (a link to it is\n"
         "                      followed) or $KORVEX_SYNC_PROGRAM; when there\n"
         "                      is none, that is recorded\n"
         "  -syncreplace N      a question of KorSync: records its folder\n"
         "                      from the prompt channel, then does what the\n"
         "                      next line of the script says\n"
         "  -syncdest           KorSync's first-time setup: does what the\n"
         "                      next line of the script says\n"
         "  --help              this text\n"
         "\n"
         "The script: $KORVEX_ROOT/run/manager.answers, one line per start,\n"
         "taken first to last; when it holds none, $KORVEX_MANAGER_SCRIPT.\n"
         "A line is words read left to right:\n"
         "  NUMBER              the answer written to KorSyncGUI (100 yes,\n"
         "                      150 yes to all, 500 no, 550 no to all)\n"
         "  none                no answer is written (also with no NUMBER)\n"
         "  delay MS            waits MS milliseconds first\n"
         "  hang                never ends, and answers nothing\n"
         "  run COMMAND...      the rest of the line, run with sh -c to its\n"
         "                      end before the answer\n"
         "  add-records E1|E2   the rest of the line: entries of this\n"
         "                      computer (KorSyncID) added to the sync\n"
         "                      drive's .KorSyncConfig, with an entries\n"
         "                      header when it has none\n"
         "A line KEY<TAB>VALUE<TAB>NUMBER writes NUMBER as a REG_DWORD into\n"
         "VALUE of HKLM\\KEY.\n"
         "\n"
         "Exit status: 0 done, 1 the action failed, 2 unknown switch.\n";
}

int RunManagerStandin(std::wstring_view command_line,
                      const ManagerStandinHost& host, std::string* out) {
  const std::vector<std::wstring> args = SplitCommandLine(command_line);
  // Help is answered before the start is recorded, so asking for it leaves no log line.
  if (!args.empty() && (args[0] == L"--help" || args[0] == L"-h")) {
    *out += ManagerStandinUsage();
    return kManagerOk;
  }
  host.record((host.session.empty() ? "" : "session " + host.session + ": ") +
              "start: " + Narrow(command_line));
  // No switch means the manager's own window, so only the start is recorded.
  if (args.empty()) return kManagerOk;  // the manager's own window
  const std::wstring& verb = args[0];
  // A switch given without its argument gets an empty serial rather than an error.
  const std::wstring serial = args.size() > 1 ? args[1] : L"";
  if (verb == L"-backupNow") return RequestBackup(serial, host);
  if (verb == L"-unlock") return Unlock(serial, host);
  if (verb == L"-syncnow") return SyncNow(serial, host);
  if (verb == L"-format") {
    host.record("format requested");
    return kManagerOk;
  }
  if (verb == L"-syncreplace") return AnswerQuestion(true, host);
  if (verb == L"-syncdest") return AnswerQuestion(false, host);
  // An unknown switch is recorded and returns kManagerUsage, which the help text lists as exit
  // status 2.
  host.record("unknown switch " + Narrow(verb));
  return kManagerUsage;
}

}  // namespace korvex
