#include "platform/posix/dos_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::posix {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text.push_back(static_cast<char>(b));
  return text;
}

TEST(DosAttrib, ReadsTheTextForm) {
  EXPECT_EQ(ParseDosAttrib("0x22"), 0x22u);
  EXPECT_EQ(ParseDosAttrib("0X1006"), 0x1006u);
  EXPECT_EQ(ParseDosAttrib(std::string("0x2\0", 4)), 0x2u);
  EXPECT_EQ(ParseDosAttrib("0xAbC"), 0xABCu);
  EXPECT_EQ(ParseDosAttrib("0x"), std::nullopt);
  EXPECT_EQ(ParseDosAttrib("0x2g"), std::nullopt);
  EXPECT_EQ(ParseDosAttrib("22"), std::nullopt);
  EXPECT_EQ(ParseDosAttrib("0x123456789"), std::nullopt);
  EXPECT_EQ(ParseDosAttrib(""), std::nullopt);
}

TEST(DosAttrib, ReadsTheBinaryForm) {
  // Empty text, version 4 (16 and 32 bits), valid flags, attributes.
  std::string v4 = Bytes({0,    4, 0, 4, 0, 0, 0, 0x41, 0, 0, 0, 0x06,
                          0x10, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0});
  EXPECT_EQ(ParseDosAttrib(v4), 0x1006u);
  // Version 1 has no flags word.
  std::string v1 = Bytes({0, 1, 0, 1, 0, 0, 0, 0x22, 0, 0, 0});
  EXPECT_EQ(ParseDosAttrib(v1), 0x22u);
  // Version 3 whose flags say the attributes are not valid.
  std::string v3 = Bytes({0, 3, 0, 3, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0, 0, 0});
  EXPECT_EQ(ParseDosAttrib(v3), 0u);
  // The text wins when both are there (Samba writes both).
  std::string both = "0x20" + v4;
  EXPECT_EQ(ParseDosAttrib(both), 0x20u);
  // Cut or unknown records.
  EXPECT_EQ(ParseDosAttrib(Bytes({0, 4, 0, 4, 0})), std::nullopt);
  EXPECT_EQ(ParseDosAttrib(Bytes({0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0})),
            std::nullopt);
  EXPECT_EQ(ParseDosAttrib(Bytes({0, 4, 0, 3, 0, 0, 0, 1, 0, 0, 0})),
            std::nullopt);
}

TEST(DosAttrib, WritesTheTextFormThatItReads) {
  for (uint32_t bits : {0x0u, 0x2u, 0x20u, 0x1006u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ParseDosAttrib(FormatDosAttrib(bits)), bits);
  }
  EXPECT_EQ(FormatDosAttrib(0x22), "0x22");
}

}  // namespace
}  // namespace korvex::posix
