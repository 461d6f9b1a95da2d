// korback versions PATH: the copies of a file or folder of this computer on
// the drives of the backup set, the current one and each history level,
// with their times and sizes.
#ifndef KORVEX_TOOLS_KORBACK_VERSIONS_H_
#define KORVEX_TOOLS_KORBACK_VERSIONS_H_

#include <string>
#include <vector>

namespace korvex {

struct KorbackHost;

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
