/*
 * Builds, seals and prints the 512-byte usage record, and packs it into and out of the security
 * device's 523-byte request buffer. A record starts from FreshUsageRecord. SealUsageRecord must
 * come after the last change to its fields, because the checksums cover bytes 0 to 509.
 * MakeSecurityBuffer and UsageRecordOf copy the record as raw bytes at offset 10, and the two
 * small readers take the block number and count out of a buffer.
 */
#include "shared/usage_record.h"

#include <cstdio>
#include <cstring>

namespace korvex {
namespace {

std::wstring Escaped(const wchar_t* format, unsigned value) {
  wchar_t text[8];
  std::swprintf(text, std::size(text), format, value);
  return text;
}

// Control characters, lone surrogates and the two non-characters of the
// basic plane's end: what a log line should not carry as it stands.
bool Prints(char16_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) &&
         !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

UsageChecksums ComputeUsageChecksums(const UsageRecord& record) {
  // A byte copy of the trivially copyable record, over which both running sums are taken.
  uint8_t bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  UsageChecksums sums;
  for (size_t i = 0; i < kUsageChecksummedBytes; ++i) {
    // Both sums wrap modulo 256. Example: for bytes 1, 2, A runs 1 then 3 and B runs 1 then 4.
    sums.a = static_cast<uint8_t>(sums.a + bytes[i]);
    sums.b = static_cast<uint8_t>(sums.b + sums.a);
  }
  return sums;
}

void SealUsageRecord(UsageRecord* record) {
  const UsageChecksums sums = ComputeUsageChecksums(*record);
  record->checksum_A = sums.a;
  record->checksum_B = sums.b;
}

UsageRecord FreshUsageRecord() {
  UsageRecord record{};
  std::memcpy(record.signature, kUsageSignature, sizeof record.signature);
  record.software_version_major = kUsageVersionMajor;
  record.software_version_minor = kUsageVersionMinor;
  return record;
}

SecurityBuffer MakeSecurityBuffer(const UsageRecord& record) {
  // Layout: length 523 at offset 0, block 1 at 4, count 1 in two bytes at 8, the record at 10 to
  // 521; the final byte stays zero.
  SecurityBuffer buffer{};
  const uint32_t length = kSecurityBufferBytes;
  const uint32_t block = kUsageRecordBlock;
  const uint16_t count = 1;
  std::memcpy(buffer.data(), &length, 4);
  std::memcpy(buffer.data() + 4, &block, 4);
  std::memcpy(buffer.data() + 8, &count, 2);
  std::memcpy(buffer.data() + kSecurityBufferDataOffset, &record,
              sizeof record);
  return buffer;
}

uint32_t SecurityBufferBlock(std::span<const uint8_t, kSecurityBufferBytes> b) {
  uint32_t block;
  std::memcpy(&block, b.data() + 4, 4);
  return block;
}

uint16_t SecurityBufferCount(std::span<const uint8_t, kSecurityBufferBytes> b) {
  uint16_t count;
  std::memcpy(&count, b.data() + 8, 2);
  return count;
}

UsageRecord UsageRecordOf(std::span<const uint8_t, kSecurityBufferBytes> b) {
  UsageRecord record;
  std::memcpy(&record, b.data() + kSecurityBufferDataOffset, sizeof record);
  return record;
}

std::wstring PrintableSignature(const UsageRecord& record) {
  std::wstring text;
  for (char c : record.signature) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, so every \x in the output starts an escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<wchar_t>(byte);
    } else {
      text += Escaped(L"\\x%02X", byte);
    }
  }
  return text;
}

std::wstring PrintableField(std::span<const char16_t> field) {
  std::wstring text;
  for (char16_t c : field) {
    // Stops at the first zero or the span's end, whichever comes first.
    if (c == u'\0') break;
    // The backslash is escaped here for the same reason as in PrintableSignature.
    if (Prints(c) && c != u'\\') {
      text += static_cast<wchar_t>(c);
    } else {
      text += Escaped(L"\\u%04X", c);
    }
  }
  return text;
}

}  // namespace korvex
