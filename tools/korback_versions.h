// korback versions PATH: the copies of a file or folder of this computer on
// the drives of the backup set, the current one and each history level,
// with their times and sizes.
#ifndef KORVEX_TOOLS_KORBACK_VERSIONS_H_
#define KORVEX_TOOLS_KORBACK_VERSIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/korback_copies.h"

namespace korvex {

struct KorbackHost;

// The Windows path of a path argument and the places of the backup set
// that hold its copies; false, with the reason on host.err, when the
// argument names nothing, the backup set cannot be read or no line of it
// backs the path up.
bool FindCopiesOfArgument(KorbackHost& host, std::wstring_view argument,
                          std::wstring* path, std::vector<BackupPlace>* places);

struct VersionsRequest {
  // As the command line gave it: a host or a Windows path.
  std::wstring path;
};

// Reads the words after "versions". False, with the reason, for anything
// but one path.
bool ParseVersionsArguments(const std::vector<std::wstring>& arguments,
                            VersionsRequest* request, std::wstring* error);

// Lists the copies; 0 when there is at least one, 1 when there is none (or
// the drive is not there, or the backup set cannot be read).
int RunVersions(const VersionsRequest& request, KorbackHost& host);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_VERSIONS_H_
