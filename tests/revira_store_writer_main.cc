// A writer of the settings store as outside programs reach it: loads
// libReviraDLL.so like the Revira stand-in (it links nothing of the suite)
// and writes COUNT REG_DWORD values "Value<n>" = n under
// HKLM\Software\Revira\Writers\NAME through SetRegValue, printing
// "pid <pid>" first, then "ok <n>" after each call that returned 0 and
// "failed <n> <error>"
// otherwise. For the tests of several writers at once and of a writer
// killed at any moment.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "protection_helper/revira_dll.h"

namespace {

using SetFunction = std::int32_t (*)(void*, HKEY, const wchar_t*,
                                     const wchar_t*, std::uint32_t, const void*,
                                     std::uint32_t);

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) wide.push_back(static_cast<wchar_t>(*text));
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: revira-store-writer NAME COUNT\n", stderr);
    return 2;
  }
  const std::wstring key = L"Software\\Revira\\Writers\\" + Wide(argv[1]);
  const long count = std::strtol(argv[2], nullptr, 10);
  void* library = dlopen("libReviraDLL.so", RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "revira-store-writer: %s\n", dlerror());
    return 1;
  }
  auto set = reinterpret_cast<SetFunction>(
      dlsym(library, "_ZN14ReviraFunction11SetRegValueEP6HKEY__PKwS3_jPKvj"));
  if (set == nullptr) return 1;
  unsigned char object[8] = {};
  // For a test that kills the writer at a moment of its choosing.
  std::printf("pid %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  int failures = 0;
  for (long n = 0; n < count; ++n) {
    const std::wstring name = L"Value" + std::to_wstring(n);
    const std::uint32_t value = static_cast<std::uint32_t>(n);
    const std::int32_t result =
        set(object, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD,
            &value, sizeof value);
    if (result == 0) {
      std::printf("ok %ld\n", n);
    } else {
      std::printf("failed %ld %d\n", n, result);
      ++failures;
    }
    std::fflush(stdout);
  }
  // The library stays loaded to the end. Unloading it would unload Qt's
  // libraries too (this writer links none of them), and libgomp, which
  // Qt's hashing pulls in, leaves its start-up allocation behind then; the
  // Revira stand-in tests unloading.
  return failures == 0 ? 0 : 1;
}
