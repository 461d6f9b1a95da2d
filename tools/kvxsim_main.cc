// kvxsim: attaches, detaches and changes the simulated Tapstone drives of
// KORVEX_ROOT. See `kvxsim --help`.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "devices/simulated/simulated_drive_backend.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/simulated_sessions.h"
#include "platform/posix/sqlite_settings_store.h"
#include "tools/kvxsim_commands.h"
#include "tools/kvxsim_options.h"

namespace {

// Letters of the namespace that are not the simulator's: the table asked
// without the attached drives holds the defaults and the mounts file only.
std::set<wchar_t> NamespaceLetters() {
  // Each mount prefix of the form "X:..." gives one letter; the set folds duplicates, so two
  // mounts under E: count once.
  std::set<wchar_t> letters;
  for (const korvex::posix::ResolvedMount& mount :
       korvex::posix::CurrentMountTable()) {
    const std::wstring& prefix = mount.entry.prefix;
    // A prefix needs at least two characters with ':' second; "e:\data" yields 'e', while a prefix
    // such as "/tmp" is skipped.
    if (prefix.size() >= 2 && prefix[1] == L':') {
      wchar_t letter = prefix[0];
      // Only ASCII lower case is folded, so "e:" and "E:" give the same 'E'; any other first
      // character is kept as it is.
      if (letter >= L'a' && letter <= L'z') letter = letter - L'a' + L'A';
      letters.insert(letter);
    }
  }
  return letters;
}

// The bytes of a file the user named, at most `limit`.
korvex::Win32Error ReadUserFile(const std::string& file, size_t limit,
                                std::string* bytes) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened for reading is reported as not found, whatever the cause.
  if (!in) return korvex::kErrorFileNotFound;
  bytes->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  // The whole file is read before the size is compared, so an oversized file yields
  // kErrorInvalidData while `bytes` still holds its content.
  return bytes->size() > limit ? korvex::kErrorInvalidData
                               : korvex::kErrorSuccess;
}

korvex::Win32Error WriteWholeFile(const std::string& path,
                                  const std::string& bytes) {
  // trunc drops any earlier content of the file, so a shorter write leaves no old bytes behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream state after close reflects a failed open, write or close alike; any of them is
  // reported as a write fault.
  return out ? korvex::kErrorSuccess : korvex::kErrorWriteFault;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is left out, so args[0] is the verb.
  const std::vector<std::string> args(argv + 1, argv + argc);
  korvex::KvxsimCommand command;
  std::string error;
  if (!korvex::ParseKvxsimCommand(args, &command, &error)) {
    std::fprintf(stderr, "kvxsim: %s\nTry 'kvxsim --help'.\n", error.c_str());
    // A bad command line ends here, before the drive backend or the settings store is opened.
    return korvex::kKvxsimUsage;
  }
  auto drives = korvex::NewSimulatedDriveBackend();
  auto settings = korvex::posix::OpenMachineSettingsStore();
  // The host bundles the backend's store and nodes, the settings store and plain functions for
  // letters, console sessions and user files; RunKvxsimCommand reaches the system only through
  // these.
  korvex::KvxsimHost host{&drives->Store(),
                          NamespaceLetters,
                          &drives->Nodes(),
                          settings.get(),
                          korvex::posix::WriteSimulatedConsoleSession,
                          korvex::posix::ReadSimulatedConsoleSession,
                          ReadUserFile,
                          WriteWholeFile};
  std::string out;
  std::string err;
  const int status = korvex::RunKvxsimCommand(command, host, &out, &err);
  // Output is written only after the command has finished, stdout first and then stderr, and the
  // command's status becomes the exit code.
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
