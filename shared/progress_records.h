// The records that the progress channels carry to the manager application,
// laid out byte for byte as that reader expects them: little-endian
// integers and zero-terminated UTF-16LE text.
#ifndef KORVEX_SHARED_PROGRESS_RECORDS_H_
#define KORVEX_SHARED_PROGRESS_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvex {

// The records are copied to and from shared memory as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "the progress records are little-endian");

// Writes text into a field of units UTF-16 code units: at most units - 1
// of them and a terminating zero, never half of a surrogate pair; the rest
// of the field is zeroed.
void WriteRecordText(char16_t* field, size_t units, std::wstring_view text);
// The text of a field, up to its first zero or its end.
std::wstring ReadRecordText(const char16_t* field, size_t units);

template <size_t N>
void SetRecordText(char16_t (&field)[N], std::wstring_view text) {
  WriteRecordText(field, N, text);
}
template <size_t N>
std::wstring RecordText(const char16_t (&field)[N]) {
  return ReadRecordText(field, N);
}

// The backup service's status, written in place in "GUA_IPC_FILE".
struct StatusRecord {
  // kStatusSucceeded or kStatusFailed with the final text of a run,
  // kStatusRunning with the device that is being backed up.
  uint8_t status;
  uint8_t unused[7];
  // The device label or the list of failed devices; at most 507
  // characters.
  char16_t text[508];
};
inline constexpr uint8_t kStatusSucceeded = 0;
inline constexpr uint8_t kStatusFailed = 1;
inline constexpr uint8_t kStatusRunning = 2;
static_assert(std::is_standard_layout_v<StatusRecord>);
static_assert(offsetof(StatusRecord, status) == 0);
static_assert(offsetof(StatusRecord, unused) == 1);
static_assert(offsetof(StatusRecord, text) == 8);
static_assert(sizeof(StatusRecord) == 1024);

// A backup run's progress as the engine keeps it in memory. The region
// "ZUV_IPC_FILE_PROGRESS" has the same offsets but is 1060 bytes long: it
// holds 257 characters of fileName, and the channel never writes its first
// eight bytes.
struct ProgressRecord {
  // Not part of what is published.
  uint8_t header[8];
  // 0 while a backup run or a clean pass goes on, 1 once a run has ended.
  uint32_t done;
  uint32_t filesCopied;
  // Bytes copied in this run, including those of the file being copied;
  // low 32 bits at offset 16, high 32 bits at 20.
  uint64_t bytesDone;
  char16_t folderName[260];
  char16_t fileName[260];
};
static_assert(std::is_standard_layout_v<ProgressRecord>);
static_assert(offsetof(ProgressRecord, header) == 0);
static_assert(offsetof(ProgressRecord, done) == 8);
static_assert(offsetof(ProgressRecord, filesCopied) == 12);
static_assert(offsetof(ProgressRecord, bytesDone) == 16);
static_assert(offsetof(ProgressRecord, folderName) == 24);
static_assert(offsetof(ProgressRecord, fileName) == 544);
static_assert(sizeof(ProgressRecord) == 1064);

// The region of "ZUV_IPC_FILE_PROGRESS": the record's offsets, with room
// for 258 code units of fileName (257 characters and the terminator).
inline constexpr size_t kProgressRegionSize = 1060;
inline constexpr size_t kProgressRegionFileNameUnits = 258;
static_assert(offsetof(ProgressRecord, fileName) +
                  kProgressRegionFileNameUnits * sizeof(char16_t) ==
              kProgressRegionSize);

// The sync program's question for the manager application, published on
// "KorSync_IPC_FILE" before each prompt.
struct PromptRecord {
  uint8_t head[44];
  // The folder the question is about; at most 250 characters.
  char16_t folderPath[251];
  uint8_t tail[1230];
};
static_assert(std::is_standard_layout_v<PromptRecord>);
static_assert(offsetof(PromptRecord, head) == 0);
static_assert(offsetof(PromptRecord, folderPath) == 44);
static_assert(offsetof(PromptRecord, tail) == 546);
static_assert(sizeof(PromptRecord) == 1776);

}  // namespace korvex

#endif  // KORVEX_SHARED_PROGRESS_RECORDS_H_
