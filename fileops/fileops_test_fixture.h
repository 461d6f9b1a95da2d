// Real files under a private machine root for the tests of the file
// operations: C: is <root>/drive_c.
#ifndef KORVEX_FILEOPS_FILEOPS_TEST_FIXTURE_H_
#define KORVEX_FILEOPS_FILEOPS_TEST_FIXTURE_H_

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/file_system_test_fixture.h"

namespace korvex {

class FileOpsTest : public posix::FileSystemTest {
 protected:
  static void WriteFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "content";
  }

  // A folder path "C:\deep\xxxx...\xxxx..." of at least `length` units,
  // with the host path below drive_c that matches it.
  static std::wstring LongFolder(size_t length, std::filesystem::path* host) {
    std::wstring path = L"C:\\deep";
    *host = std::filesystem::path("deep");
    const std::wstring name(60, L'x');
    while (path.size() < length) {
      path += L"\\" + name;
      *host /= std::string(60, 'x');
    }
    return path;
  }
};

}  // namespace korvex

#endif  // KORVEX_FILEOPS_FILEOPS_TEST_FIXTURE_H_
