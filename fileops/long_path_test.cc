#include "fileops/long_path.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

struct LongPathCase {
  std::wstring path;
  std::wstring long_form;
};

TEST(ToLongPathTest, GivesTheLongFormOfDriveAndSharePathsOnly) {
  const LongPathCase cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {L"e:", L"\\\\?\\e:"},
      {L"\\\\srv\\share\\a", L"\\\\?\\UNC\\srv\\share\\a"},
      // Already long: a second prefix would name another path.
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"},
      {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
      // A relative path must not turn into a share named after its first
      // folder.
      {L"a\\b\\c", L""},
      {L"\\a\\b", L""},
      {L"a", L""},
      {L"", L""},
  };
  for (const LongPathCase& c : cases) {
    EXPECT_EQ(ToLongPath(c.path), c.long_form) << c.path;
    EXPECT_EQ(LongOrSame(c.path), c.long_form.empty() ? c.path : c.long_form)
        << c.path;
  }
}

struct RetryCase {
  std::wstring path;
  Win32Error first_result;
  std::vector<std::wstring> tried;
  Win32Error result;
};

// The retry is one more call, in the long form, only after 206; a path
// with no other form is not tried twice.
TEST(WithLongPathRetryTest, RetriesOnceInTheLongFormAfterTooLong) {
  const RetryCase cases[] = {
      {L"C:\\a",
       kErrorFilenameExcedRange,
       {L"C:\\a", L"\\\\?\\C:\\a"},
       kErrorSuccess},
      {L"\\\\srv\\share\\a",
       kErrorFilenameExcedRange,
       {L"\\\\srv\\share\\a", L"\\\\?\\UNC\\srv\\share\\a"},
       kErrorSuccess},
      {L"C:\\a", kErrorPathNotFound, {L"C:\\a"}, kErrorPathNotFound},
      {L"C:\\a", kErrorSuccess, {L"C:\\a"}, kErrorSuccess},
      {L"\\\\?\\C:\\a",
       kErrorFilenameExcedRange,
       {L"\\\\?\\C:\\a"},
       kErrorFilenameExcedRange},
      {L"a\\b", kErrorFilenameExcedRange, {L"a\\b"}, kErrorFilenameExcedRange},
  };
  for (const RetryCase& c : cases) {
    std::vector<std::wstring> tried;
    Win32Error result =
        WithLongPathRetry(c.path, [&](const std::wstring& path) {
          tried.push_back(path);
          return tried.size() == 1 ? c.first_result : kErrorSuccess;
        });
    EXPECT_EQ(tried, c.tried) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
}

}  // namespace
}  // namespace korvex
