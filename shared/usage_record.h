// The usage record that a drive keeps in its discrete data block 1: which
// interfaces and Windows versions it met, its model, revision, serial
// number and capacity, and the highest temperature seen. 512 bytes,
// little-endian, laid out as the drive and the manager application read
// it; every offset is pinned below.
#ifndef KORVEX_SHARED_USAGE_RECORD_H_
#define KORVEX_SHARED_USAGE_RECORD_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "shared/driver_interface.h"

namespace korvex {

inline constexpr char kUsageSignature[8] = {'K', 'V', 'X', 'u',
                                            's', 'e', '#', '1'};
inline constexpr uint8_t kUsageVersionMajor = 1;
inline constexpr uint8_t kUsageVersionMinor = 0;

// Bits of `interfaces`.
inline constexpr uint8_t kUsage1394A = 0x01;
inline constexpr uint8_t kUsage1394B = 0x02;
inline constexpr uint8_t kUsageUsb = 0x04;
inline constexpr uint8_t kUsageInterfaceBits = 0x07;
// Bits of `systems`.
inline constexpr uint8_t kUsageWindows98 = 0x01;
inline constexpr uint8_t kUsageWindowsMe = 0x02;
inline constexpr uint8_t kUsageWindows2000 = 0x04;
inline constexpr uint8_t kUsageWindowsXp = 0x08;
inline constexpr uint8_t kUsageWindows2003 = 0x10;

// Units of a 64-byte wide text field, and how much of the host's service
// pack text is kept.
inline constexpr size_t kUsageTextUnits = 32;
inline constexpr size_t kUsageServicePackChars = 30;
// Characters copied from the drive record.
inline constexpr size_t kUsageModelChars = 17;
inline constexpr size_t kUsageRevisionChars = 7;
inline constexpr size_t kUsageSerialUnits = 21;  // 20 and the terminator

struct UsageRecord {
  char signature[8];                    // 0, no terminator
  uint8_t software_version_major;       // 8
  uint8_t software_version_minor;       // 9
  char16_t model[kUsageTextUnits];      // 10
  char16_t revison[kUsageTextUnits];    // 74
  char16_t serialNum[kUsageTextUnits];  // 138
  uint8_t reserved0[6];                 // 202, left as read
  double capacity;                      // 208, gigabytes
  uint8_t interfaces;                   // 216
  uint8_t systems;                      // 217
  char16_t sp2K[kUsageTextUnits];       // 218
  char16_t spXP[kUsageTextUnits];       // 282
  char16_t sp2003[kUsageTextUnits];     // 346
  uint8_t reserved1[2];                 // 410, left as read
  uint32_t hddTemp;                     // 412
  uint8_t reserved2[94];                // 416, left as read
  uint8_t checksum_A;                   // 510
  uint8_t checksum_B;                   // 511
};

static_assert(std::endian::native == std::endian::little,
              "the usage record is little-endian and copied as it stands");
static_assert(std::is_standard_layout_v<UsageRecord>);
static_assert(std::is_trivially_copyable_v<UsageRecord>);
static_assert(sizeof(UsageRecord) == kDriveBlockBytes);
static_assert(sizeof(double) == 8 && sizeof(char16_t) == 2);
static_assert(offsetof(UsageRecord, signature) == 0);
static_assert(offsetof(UsageRecord, software_version_major) == 8);
static_assert(offsetof(UsageRecord, software_version_minor) == 9);
static_assert(offsetof(UsageRecord, model) == 10);
static_assert(offsetof(UsageRecord, revison) == 74);
static_assert(offsetof(UsageRecord, serialNum) == 138);
static_assert(offsetof(UsageRecord, reserved0) == 202);
static_assert(offsetof(UsageRecord, capacity) == 208);
static_assert(offsetof(UsageRecord, interfaces) == 216);
static_assert(offsetof(UsageRecord, systems) == 217);
static_assert(offsetof(UsageRecord, sp2K) == 218);
static_assert(offsetof(UsageRecord, spXP) == 282);
static_assert(offsetof(UsageRecord, sp2003) == 346);
static_assert(offsetof(UsageRecord, reserved1) == 410);
static_assert(offsetof(UsageRecord, hddTemp) == 412);
static_assert(offsetof(UsageRecord, reserved2) == 416);
static_assert(offsetof(UsageRecord, checksum_A) == 510);
static_assert(offsetof(UsageRecord, checksum_B) == 511);
static_assert(sizeof(UsageRecord::model) == 64);

// Bytes covered by the checksums: 0 to 509.
inline constexpr size_t kUsageChecksummedBytes = 510;

struct UsageChecksums {
  uint8_t a = 0;
  uint8_t b = 0;
};

// A is the 8-bit sum of bytes 0 to 509; B the 8-bit sum of A's running
// values after each of them.
UsageChecksums ComputeUsageChecksums(const UsageRecord& record);
// Stores the computed checksums in the record.
void SealUsageRecord(UsageRecord* record);

// A zero record with the signature and version 1.0, as a drive without a
// valid record starts.
UsageRecord FreshUsageRecord();

// The buffer of the security device's read and write requests: length
// (523), block number (1), block count (1), the record, a zero.
inline constexpr size_t kSecurityBufferBytes = 523;
inline constexpr size_t kSecurityBufferDataOffset = 10;
inline constexpr uint32_t kUsageRecordBlock = 1;
using SecurityBuffer = std::array<uint8_t, kSecurityBufferBytes>;
SecurityBuffer MakeSecurityBuffer(const UsageRecord& record);
// Block number and count as a buffer names them.
uint32_t SecurityBufferBlock(std::span<const uint8_t, kSecurityBufferBytes> b);
uint16_t SecurityBufferCount(std::span<const uint8_t, kSecurityBufferBytes> b);
UsageRecord UsageRecordOf(std::span<const uint8_t, kSecurityBufferBytes> b);

// Texts of a record or a drive for the log, never read past their field:
// the signature as exactly its 8 characters; a wide field up to its first
// zero or its end. A character that does not print is written as \xHH
// (a byte) or \uHHHH (a wide character).
std::wstring PrintableSignature(const UsageRecord& record);
std::wstring PrintableField(std::span<const char16_t> field);

}  // namespace korvex

#endif  // KORVEX_SHARED_USAGE_RECORD_H_
