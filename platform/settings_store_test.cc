/*
 * Checks the byte-image helpers and HiveName against fixed byte strings, including images written
 * without their terminating zeros.
 */
#include "platform/settings_store.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RegistryImageTest, StringsDecodeUpToTheirFirstZero) {
  // Decoding stops at the first UTF-16 zero, so the "c" after the double zero is dropped.
  EXPECT_EQ(DecodeRegistryString(std::string("a\0b\0\0\0c\0", 8)), L"ab");
  // Written by a program that left the zero out, or with an odd byte.
  EXPECT_EQ(DecodeRegistryString(std::string("a\0b\0", 4)), L"ab");
  // The odd trailing byte is dropped, leaving only "a".
  EXPECT_EQ(DecodeRegistryString(std::string("a\0b", 3)), L"a");
  EXPECT_EQ(DecodeRegistryString(""), L"");
}

TEST(RegistryImageTest, MultiStringsRoundTripAndStopAtTheEmptyString) {
  std::vector<std::wstring> strings = {L"C:\\a", L"é", L"𝄞"};
  EXPECT_EQ(DecodeRegistryMultiString(EncodeRegistryMultiString(strings)),
            strings);
  // The empty list is two UTF-16 zeros, four bytes.
  EXPECT_EQ(EncodeRegistryMultiString({}), std::string(4, '\0'));
  EXPECT_THAT(DecodeRegistryMultiString(EncodeRegistryMultiString({})),
              IsEmpty());
  // "b" sits after the empty string that ends the list, so it is not returned.
  EXPECT_THAT(DecodeRegistryMultiString(std::string("a\0\0\0\0\0b\0\0\0", 10)),
              ElementsAre(L"a"));
  // The final string lacks its list-ending zero and is still returned.
  EXPECT_THAT(DecodeRegistryMultiString(std::string("a\0\0\0b\0", 6)),
              ElementsAre(L"a", L"b"));
}

TEST(RegistryImageTest, HiveNamesAreTheLongNames) {
  EXPECT_EQ(HiveName(RegistryHive::kLocalMachine), L"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(HiveName(RegistryHive::kCurrentUser), L"HKEY_CURRENT_USER");
  EXPECT_EQ(HiveName(RegistryHive::kClassesRoot), L"HKEY_CLASSES_ROOT");
}

}  // namespace
}  // namespace korvex
