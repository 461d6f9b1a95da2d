#include "tools/manager_standin.h"

#include <charconv>
#include <vector>

#include "backup_service/service_identity.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace korvex {
namespace {

std::string Narrow(std::wstring_view text) { return EncodeUtf8(text); }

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

int Unlock(const std::wstring& serial, const ManagerStandinHost& host) {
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

int Answer(const ManagerStandinHost& host) {
  std::string line;
  if (!host.next_answer(&line)) {
    host.record("no scripted answer");
    return kManagerFailed;
  }
  const size_t first = line.find('\t');
  const size_t second =
      first == std::string::npos ? first : line.find('\t', first + 1);
  uint32_t number = 0;
  if (second == std::string::npos) {
    host.record("bad scripted answer: " + line);
    return kManagerFailed;
  }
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

}  // namespace

std::string ManagerStandinUsage() {
  return "Usage: manager-standin SWITCH [SERIAL]\n"
         "Stands for the Korvex manager application in tests and the demo.\n"
         "Every start is recorded with its command line in\n"
         "$KORVEX_ROOT/run/manager.log first.\n"
         "\n"
         "  -backupNow SERIAL   asks the backup service for a backup of its\n"
         "                      backup set; when no service answers, that is\n"
         "                      recorded and the exit status is 1\n"
         "  -unlock SERIAL      unlocks the simulated drive SERIAL\n"
         "  -syncnow SERIAL     recorded only\n"
         "  -syncreplace N, -syncdest\n"
         "                      answers with the next line of\n"
         "                      $KORVEX_ROOT/run/manager.answers:\n"
         "                      KEY<TAB>VALUE<TAB>NUMBER writes NUMBER as a\n"
         "                      REG_DWORD into VALUE of HKLM\\KEY\n"
         "  --help              this text\n"
         "\n"
         "Exit status: 0 done, 1 the action failed, 2 unknown switch.\n";
}

int RunManagerStandin(std::wstring_view command_line,
                      const ManagerStandinHost& host, std::string* out) {
  const std::vector<std::wstring> args = SplitCommandLine(command_line);
  if (!args.empty() && (args[0] == L"--help" || args[0] == L"-h")) {
    *out += ManagerStandinUsage();
    return kManagerOk;
  }
  host.record("start: " + Narrow(command_line));
  if (args.empty()) return kManagerOk;  // the manager's own window
  const std::wstring& verb = args[0];
  const std::wstring serial = args.size() > 1 ? args[1] : L"";
  if (verb == L"-backupNow") return RequestBackup(serial, host);
  if (verb == L"-unlock") return Unlock(serial, host);
  if (verb == L"-syncnow") return kManagerOk;
  if (verb == L"-syncreplace" || verb == L"-syncdest") return Answer(host);
  host.record("unknown switch " + Narrow(verb));
  return kManagerUsage;
}

}  // namespace korvex
