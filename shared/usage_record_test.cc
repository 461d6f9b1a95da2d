/*
 * Checks the usage record's two running checksums, the security buffer that wraps a record, and
 * the escaping of the record's texts for display.
 */
#include "shared/usage_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvex {
namespace {

TEST(UsageRecordTest, ChecksumsOfTheSignatureAndVersionAlone) {
  const UsageChecksums sums = ComputeUsageChecksums(FreshUsageRecord());
  EXPECT_EQ(sums.a, 155);
  EXPECT_EQ(sums.b, 111);
}

// A is the sum of bytes 0 to 509 and B the sum of A's running values, both mod 256: a 1 in byte
// 509 reaches only the last running value, while a 1 in byte 0 reaches all 510 of them.
TEST(UsageRecordTest, ChecksumsCoverBytesUpTo509Only) {
  UsageRecord record{};
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  bytes[509] = 1;
  EXPECT_EQ(ComputeUsageChecksums(record).a, 1);
  EXPECT_EQ(ComputeUsageChecksums(record).b, 1);
  bytes[0] = 1;  // counted in every running value of A: 510 times
  EXPECT_EQ(ComputeUsageChecksums(record).a, 2);
  EXPECT_EQ(ComputeUsageChecksums(record).b, (510 + 1) % 256);
  // Bytes 510 and 511 lie outside the sums, so values set there change neither of them.
  bytes[510] = 7;
  bytes[511] = 9;
  EXPECT_EQ(ComputeUsageChecksums(record).a, 2);
  SealUsageRecord(&record);
  EXPECT_EQ(record.checksum_A, 2);
  EXPECT_EQ(record.checksum_B, 511 % 256);
}

TEST(UsageRecordTest, SecurityBufferCarriesLengthBlockCountAndRecord) {
  UsageRecord record = FreshUsageRecord();
  record.hddTemp = 0x01020304;
  const SecurityBuffer buffer = MakeSecurityBuffer(record);
  // The length comes first, low byte first: 0x0B and 0x02 make 0x020B.
  EXPECT_EQ(buffer[0], 0x0B);  // 523
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(SecurityBufferBlock(buffer), 1u);
  EXPECT_EQ(SecurityBufferCount(buffer), 1u);
  EXPECT_EQ(std::memcmp(buffer.data() + 10, "KVXuse#1", 8), 0);
  EXPECT_EQ(buffer[10 + 412], 0x04);
  EXPECT_EQ(buffer[522], 0);
  EXPECT_EQ(UsageRecordOf(buffer).hddTemp, 0x01020304u);
}

TEST(UsageRecordTest, TextsArePrintedWithinTheirFields) {
  UsageRecord record{};
  std::memcpy(record.signature, "AB\x01\\\x7F\xFFzz", 8);
  record.model[0] = u'T';  // the next field follows without a zero
  std::fill(std::begin(record.model) + 1, std::end(record.model), u'x');
  record.revison[0] = u'R';
  EXPECT_EQ(PrintableSignature(record), L"AB\\x01\\x5C\\x7F\\xFFzz");
  EXPECT_EQ(PrintableField(record.model), L"T" + std::wstring(31, L'x'));
  const char16_t odd[] = {u'a',  0x0A,      0xD800, 0xFFFF,
                          u'\\', u'\u00e9', 0,      u'z'};
  EXPECT_EQ(PrintableField(odd), L"a\\u000A\\uD800\\uFFFF\\u005C\u00e9");
}

}  // namespace
}  // namespace korvex
