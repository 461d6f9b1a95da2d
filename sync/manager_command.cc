/*
 * Builds the manager application's command from an install path, and resolves the program file it
 * names against what its folder really holds. FindManagerProgram returns the command unchanged
 * when it has no file name, when it names an existing file, or when nothing in the folder matches.
 * Otherwise it lists the folder once and keeps the least entry equal to the full name, and the
 * least equal to the name without ".exe", ignoring letter case.
 */
#include "sync/manager_command.h"

#include <memory>
#include <optional>

#include "fileops/path_lookup.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kExe = L".exe";

bool EndsWithExe(std::wstring_view name) {
  // Strictly longer, so a name that is only ".exe" keeps itself as its bare form instead of an
  // empty one.
  return name.size() > kExe.size() &&
         EqualsIgnoringCase(name.substr(name.size() - kExe.size()), kExe);
}

}  // namespace

std::wstring ManagerCommand(std::wstring_view install_path) {
  return TrimTrailingBlanks(std::wstring(install_path) +
                            std::wstring(kManagerProgramPath));
}

std::wstring FindManagerProgram(FileSystem& files, std::wstring_view command) {
  const size_t slash = command.find_last_of(L"\\/");
  // With no separator, or with one at the very end, there is no file name to look up.
  if (slash == std::wstring_view::npos || slash + 1 == command.size()) {
    return std::wstring(command);
  }
  const std::wstring_view folder = command.substr(0, slash + 1);
  const std::wstring_view name = command.substr(slash + 1);
  FindData data;
  if (ExistsLong(files, command, &data) &&
      (data.attributes & kFileAttributeDirectory) == 0) {
    return std::wstring(command);
  }
  const std::wstring_view bare =
      EndsWithExe(name) ? name.substr(0, name.size() - kExe.size()) : name;
  std::optional<std::wstring> full_match;
  std::optional<std::wstring> bare_match;
  std::unique_ptr<FindHandle> handle;
  if (FindFirstLong(files, folder, &data, &handle) != kErrorSuccess) {
    return std::wstring(command);
  }
  // Keeps the least entry by CompareText, so the pick does not depend on the order in which the
  // folder lists its entries.
  auto take = [](std::optional<std::wstring>& best, const std::wstring& found) {
    if (!best || CompareText(found, *best) < 0) best = found;
  };
  do {
    if ((data.attributes & kFileAttributeDirectory) != 0) continue;
    if (EqualsIgnoringCase(data.name, name)) take(full_match, data.name);
    if (EqualsIgnoringCase(data.name, bare)) take(bare_match, data.name);
  } while (handle->FindNext(&data) == kErrorSuccess);
  if (full_match) return std::wstring(folder) + *full_match;
  if (bare_match) return std::wstring(folder) + *bare_match;
  return std::wstring(command);
}

}  // namespace korvex
