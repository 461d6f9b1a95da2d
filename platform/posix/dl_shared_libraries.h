// Shared libraries on Linux through dlopen. A plain file name is searched
// as the dynamic loader searches (LD_LIBRARY_PATH, the cache, the system
// folders); a name ending in ".dll" that is not found is also tried with
// ".so" in its place, so that the system's library names find the host's
// shared objects.
#ifndef KORVEX_PLATFORM_POSIX_DL_SHARED_LIBRARIES_H_
#define KORVEX_PLATFORM_POSIX_DL_SHARED_LIBRARIES_H_

#include <memory>

#include "platform/shared_library.h"

namespace korvex::posix {

std::unique_ptr<SharedLibraries> NewDlSharedLibraries();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_DL_SHARED_LIBRARIES_H_
