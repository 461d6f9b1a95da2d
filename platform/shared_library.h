// Shared libraries loaded at run time (LoadLibrary, GetProcAddress): the
// monitor's language libraries, which hold its texts.
#ifndef KORVEX_PLATFORM_SHARED_LIBRARY_H_
#define KORVEX_PLATFORM_SHARED_LIBRARY_H_

#include <memory>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

// A loaded library; destroying it unloads it, and every address it gave
// becomes invalid.
class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of an exported symbol; null when there is none.
  virtual const void* Symbol(std::string_view name) = 0;
};

class SharedLibraries {
 public:
  virtual ~SharedLibraries() = default;
  // Loads a library by its plain file name ("tsger.dll"), searched in the
  // host's library search order. 126 when it is not found or not loadable.
  virtual Win32Error Load(std::wstring_view file_name,
                          std::unique_ptr<SharedLibrary>* library) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SHARED_LIBRARY_H_
