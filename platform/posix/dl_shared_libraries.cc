/*
 * Loads shared libraries with dlopen by plain name only, retrying a ".dll" name as ".so", and
 * wraps each handle so that it is closed when the wrapper is destroyed.
 */
#include "platform/posix/dl_shared_libraries.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace korvex::posix {
namespace {

class DlSharedLibrary final : public SharedLibrary {
 public:
  explicit DlSharedLibrary(void* handle) : handle_(handle) {}
  ~DlSharedLibrary() override { ::dlclose(handle_); }

  const void* Symbol(std::string_view name) override {
    // The name is copied into a std::string for the terminating NUL that dlsym needs.
    return ::dlsym(handle_, std::string(name).c_str());
  }

 private:
  void* const handle_;
};

class DlSharedLibraries final : public SharedLibraries {
 public:
  Win32Error Load(std::wstring_view file_name,
                  std::unique_ptr<SharedLibrary>* library) override {
    // Only plain names: a path would bypass the search order that decides
    // which language libraries a user may install.
    if (file_name.empty() ||
        file_name.find_first_of(L"\\/") != std::wstring_view::npos) {
      return kErrorModNotFound;
    }
    std::vector<std::string> names = {EncodeUtf8(file_name)};
    // The name must be longer than four characters, so a bare ".dll" is never turned into ".so";
    // "Foo.DLL" tries "Foo.DLL", then "Foo.so".
    if (file_name.size() > 4 &&
        EqualsIgnoringCase(file_name.substr(file_name.size() - 4), L".dll")) {
      names.push_back(EncodeUtf8(file_name.substr(0, file_name.size() - 4)) +
                      ".so");
    }
    for (const std::string& name : names) {
      // RTLD_NOW resolves every symbol while loading, so a library with unresolved symbols fails
      // here rather than at a later call.
      if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        *library = std::make_unique<DlSharedLibrary>(handle);
        return kErrorSuccess;
      }
    }
    return kErrorModNotFound;
  }
};

}  // namespace

std::unique_ptr<SharedLibraries> NewDlSharedLibraries() {
  return std::make_unique<DlSharedLibraries>();
}

}  // namespace korvex::posix
