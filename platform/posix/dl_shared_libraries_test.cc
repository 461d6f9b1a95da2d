/*
 * Tests loading a system library by plain name, looking up present and absent symbols, and
 * refusing empty, unknown and path names.
 */
#include "platform/posix/dl_shared_libraries.h"

#include <gtest/gtest.h>

namespace korvex::posix {
namespace {

TEST(DlSharedLibrariesTest, LoadsByPlainNameAndFindsSymbols) {
  auto libraries = NewDlSharedLibraries();
  std::unique_ptr<SharedLibrary> library;
  // libm.so.6 is found through the loader's own search.
  ASSERT_EQ(libraries->Load(L"libm.so.6", &library), kErrorSuccess);
  EXPECT_NE(library->Symbol("cos"), nullptr);
  EXPECT_EQ(library->Symbol("no_such_symbol_anywhere"), nullptr);
}

TEST(DlSharedLibrariesTest, MissingNamesAndPathsAreModNotFound) {
  auto libraries = NewDlSharedLibraries();
  std::unique_ptr<SharedLibrary> library;
  for (const wchar_t* name :
       {L"", L"tsnone.dll", L"/usr/lib/x86_64-linux-gnu/libm.so.6",
        L"..\\libm.so.6"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    EXPECT_EQ(libraries->Load(name, &library), kErrorModNotFound);
    // A refused load leaves the output pointer as it was, which is still null here.
    EXPECT_EQ(library, nullptr);
  }
}

}  // namespace
}  // namespace korvex::posix
