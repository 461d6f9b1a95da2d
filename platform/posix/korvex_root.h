// Where this machine's state lives: the folder named by KORVEX_ROOT
// (default /var/lib/korvex). Tests and the demo give each run its own root.
#ifndef KORVEX_PLATFORM_POSIX_KORVEX_ROOT_H_
#define KORVEX_PLATFORM_POSIX_KORVEX_ROOT_H_

#include <filesystem>
#include <string>

namespace korvex::posix {

// The root folder, read from the environment on every call so that a test
// may switch roots between cases.
std::filesystem::path KorvexRoot();

// A short, stable name of the root for naming kernel objects, so that two
// roots never share a shared-memory segment, event or mutex.
std::string KorvexRootNamespace();

// Makes the root and its C: drive folder when they are missing (mode
// 0755), as a fresh machine has them: the service's data folder lives on
// C:. False, with errno set, when one cannot be made.
bool EnsureMachineRoot();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_KORVEX_ROOT_H_
