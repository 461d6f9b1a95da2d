// The driver-interface library: the ten functions through which the monitor
// and the backup service reach the Tapstone drives, and the drive record
// that a device scan fills.
//
// The functions are what the library (korvex_panelio) exports: each
// forwards to the one library object that the program installed
// (panelio/installed_library.h); before one is installed they find no drive
// and fail with 21 (not ready). Our own programs pass their library object
// to the code that reaches drives instead. The functions are safe to call
// from any thread and need no KVXLoadLib before a scan.
//
// Results: 0 means success; anything else is a Win32 error code
// (kErrorNotSupported for a request this backend cannot serve).
#ifndef KORVEX_SHARED_DRIVER_INTERFACE_H_
#define KORVEX_SHARED_DRIVER_INTERFACE_H_

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvex {

// ---------------------------------------------------------------------------
// The drive record.

// Records per scan table.
inline constexpr size_t kMaxScannedDrives = 32;

// `volumes` holds one entry per volume: letter, ':' and a terminating zero,
// three 16-bit units (6 bytes) each. A locked drive holds "LOCKED" there
// instead.
inline constexpr size_t kVolumeEntryUnits = 3;
inline constexpr size_t kVolumesUnits = 369;
inline constexpr size_t kMaxVolumeEntries = kVolumesUnits / kVolumeEntryUnits;
inline constexpr char16_t kLockedVolumesText[] = u"LOCKED";

// Partition type bytes of `volumeTypes`.
inline constexpr uint8_t kPartitionNtfs = 0x07;
inline constexpr uint8_t kPartitionFat32 = 0x0B;
inline constexpr uint8_t kPartitionFat32Lba = 0x0C;

// Bit of `flags`: the drive's button is read by polling VPD page 0xC3
// instead of through the 1394 front-panel driver.
inline constexpr uint8_t kDevFlagPollButton = 0x20;

// Text field sizes in 16-bit units. productId and revision are filled to
// the last unit without a terminator when the text is that long;
// serialNumber always keeps its terminator.
inline constexpr size_t kProductIdUnits = 17;
inline constexpr size_t kRevisionUnits = 7;
inline constexpr size_t kSerialNumberUnits = 21;
inline constexpr size_t kMaxSerialNumberLength = 20;
inline constexpr size_t kSecurityPathUnits = 261;
inline constexpr size_t kVolumeTypeBytes = kMaxVolumeEntries + 1;

// One attached drive as the library describes it: 2376 bytes, little-endian,
// wide text as zero-terminated UTF-16 (char16_t, since wchar_t is 32 bits
// here). Read text fields through shared/dev_info_fields.h. The record is
// passed whole to the command functions below; `libraryData` and the
// reserved bytes belong to the library.
struct KVX_DEV_INFO_STRUCT {
  uint8_t reserved0[8];
  char16_t volumes[kVolumesUnits];            // 8
  char16_t productId[kProductIdUnits];        // 746
  char16_t revision[kRevisionUnits];          // 780
  char16_t serialNumber[kSerialNumberUnits];  // 794
  uint8_t reserved1[34];                      // 836
  char16_t securityPath[kSecurityPathUnits];  // 870
  double capacityGB;                          // 1392
  uint8_t reserved2[8];                       // 1400
  uint8_t flags;                              // 1408
  uint8_t reserved3[5];                       // 1409
  uint8_t mirrorFlag;                         // 1414
  uint8_t reserved4[2];                       // 1415
  uint8_t usageRecordFlag;                    // 1417
  uint8_t reserved5[1];                       // 1418
  uint8_t lockedFlag;                         // 1419
  uint8_t unlockBlockedFlag;                  // 1420
  uint8_t reserved6[2];                       // 1421
  uint8_t ownBackupFlag;                      // 1423
  uint8_t miniFlag;                           // 1424
  uint8_t reserved7[3];                       // 1425
  uint32_t interfaceCount;                    // 1428
  uint8_t reserved8[2];                       // 1432
  uint8_t modelFlagUsb;                       // 1434
  uint8_t modelFlagB;                         // 1435
  uint32_t volumeCount;                       // 1436
  uint8_t volumeTypes[kVolumeTypeBytes];      // 1440
  uint8_t libraryData[812];                   // 1564
};

static_assert(std::endian::native == std::endian::little,
              "the drive record is little-endian and copied as it stands");
static_assert(std::is_standard_layout_v<KVX_DEV_INFO_STRUCT>);
static_assert(std::is_trivially_copyable_v<KVX_DEV_INFO_STRUCT>);
static_assert(sizeof(KVX_DEV_INFO_STRUCT) == 2376);
static_assert(sizeof(char16_t) == 2);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, volumes) == 8);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, productId) == 746);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, revision) == 780);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, serialNumber) == 794);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, securityPath) == 870);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, capacityGB) == 1392);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, flags) == 1408);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, mirrorFlag) == 1414);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, usageRecordFlag) == 1417);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, lockedFlag) == 1419);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, unlockBlockedFlag) == 1420);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, ownBackupFlag) == 1423);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, miniFlag) == 1424);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, interfaceCount) == 1428);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, modelFlagUsb) == 1434);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, modelFlagB) == 1435);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, volumeCount) == 1436);
static_assert(offsetof(KVX_DEV_INFO_STRUCT, volumeTypes) == 1440);
static_assert(sizeof(KVX_DEV_INFO_STRUCT::productId) == 34);
static_assert(sizeof(KVX_DEV_INFO_STRUCT::revision) == 14);
static_assert(sizeof(KVX_DEV_INFO_STRUCT::serialNumber) == 42);
static_assert(kVolumeEntryUnits * sizeof(char16_t) == 6);

// A whole scan table: 76032 bytes.
using KvxScanTable = std::array<KVX_DEV_INFO_STRUCT, kMaxScannedDrives>;
static_assert(sizeof(KvxScanTable) == 76032);

// ---------------------------------------------------------------------------
// Logging.

// Levels the callers use.
inline constexpr uint32_t kKvxLogBanner = 0xFFFF;
inline constexpr uint32_t kKvxLogInfo = 2;
inline constexpr uint32_t kKvxLogShutdown = 4;
inline constexpr uint32_t kKvxLogError = 0x2000;

// Masks for KVXSetLogFile: everything ("-debug"), or the default set.
inline constexpr uint32_t kKvxLogMaskDebug = 0xFFFF;
inline constexpr uint32_t kKvxLogMaskDefault = 0;

// One argument of KVXLog, typed at the call so that a placeholder never
// reads something that was not passed. %s takes wide text (wchar_t or a
// char16_t record field), %S narrow text, %d %i %u %x %X %c numbers, %f a
// floating-point value; an argument of another kind is converted sensibly.
class KvxLogArg {
 public:
  enum class Kind { kSigned, kUnsigned, kFloat, kWide, kUtf16, kNarrow };

  template <std::integral T>
  KvxLogArg(T value)  // NOLINT(runtime/explicit): built from call arguments
      : kind_(std::is_signed_v<T> ? Kind::kSigned : Kind::kUnsigned),
        wide_32_(sizeof(T) <= 4) {
    if constexpr (std::is_signed_v<T>) {
      signed_ = value;
    } else {
      unsigned_ = value;
    }
  }
  template <std::floating_point T>
  KvxLogArg(T value)  // NOLINT(runtime/explicit)
      : kind_(Kind::kFloat), float_(static_cast<double>(value)) {}
  KvxLogArg(const wchar_t* text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kWide), null_(text == nullptr) {
    if (text != nullptr) wide_ = text;
  }
  KvxLogArg(std::wstring_view text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kWide), wide_(text) {}
  KvxLogArg(const std::wstring& text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kWide), wide_(text) {}
  KvxLogArg(const char* text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kNarrow), null_(text == nullptr) {
    if (text != nullptr) narrow_ = text;
  }
  KvxLogArg(std::string_view text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kNarrow), narrow_(text) {}
  KvxLogArg(const std::string& text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kNarrow), narrow_(text) {}
  // A fixed-size UTF-16 field of the drive record: read up to its first
  // zero, never past its end.
  template <size_t N>
  KvxLogArg(const char16_t (&field)[N])  // NOLINT(runtime/explicit)
      : kind_(Kind::kUtf16), utf16_(field, BoundedLength(field, N)) {}
  KvxLogArg(std::u16string_view text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kUtf16), utf16_(text) {}

  Kind kind() const { return kind_; }
  // True for integers of 32 bits or fewer, which %x and %u print as
  // 32-bit values, as the callers expect of a 32-bit int.
  bool is_32_bit() const { return wide_32_; }
  bool is_null() const { return null_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }
  std::wstring_view wide() const { return wide_; }
  std::u16string_view utf16() const { return utf16_; }
  std::string_view narrow() const { return narrow_; }

 private:
  static size_t BoundedLength(const char16_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != u'\0') ++length;
    return length;
  }

  Kind kind_;
  bool wide_32_ = false;
  bool null_ = false;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  std::wstring_view wide_;
  std::u16string_view utf16_;
  std::string_view narrow_;
};

// Sets where KVXLog writes and which levels it writes: the path is a path
// of the Windows-style namespace ("c:\kvxtapstone.log"). With
// kKvxLogMaskDebug every level is written; otherwise the banner, shut-down
// and error levels are, and a level sharing a bit with the mask. Returns 0.
int32_t KVXSetLogFile(uint32_t mask, std::wstring_view path);

// Formats one log entry and appends it to the log file as a line of UTF-8
// (a newline is added when the text has none at its end). Placeholders:
// %s wide text, %S narrow text, %d, %i, %u, %x, %X, %c, %f with optional
// flags, width and precision ("%.2f", "%08x"), and %%. Nothing is written
// before KVXSetLogFile or when the file cannot be opened.
void KvxLogArgs(uint32_t level, std::wstring_view format,
                std::span<const KvxLogArg> args);
template <typename... Args>
void KVXLog(uint32_t level, std::wstring_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    KvxLogArgs(level, format, {});
  } else {
    const std::array<KvxLogArg, sizeof...(Args)> list{KvxLogArg(args)...};
    KvxLogArgs(level, format, list);
  }
}

// ---------------------------------------------------------------------------
// Library life and drive access.

// True when the library's drive backend is usable.
bool KVXLoadLib();
// Closes the log file.
void KVXFreeLib();

// Fills `table` from record 0 with the attached drives, in a stable order,
// at most kMaxScannedDrives of them; `count` tells how many. Records past
// `count` are zeroed. With nothing attached, or when the drives cannot be
// read, `count` is 0; the result is 0 on success, else a Win32 error code.
int32_t KVXScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table);

// Action text configured for the button of drive `serial`, written into
// `out` with a terminating zero (cut to fit). 0: found; non-zero: none
// configured. The callers' buffer holds 1028 characters (2056 bytes as
// UTF-16).
inline constexpr size_t kActionTextChars = 1028;
int32_t KVXReadReg(std::wstring_view serial, std::span<wchar_t> out);

// Where the library keeps the action texts: one REG_SZ value per drive
// under this key of HKEY_LOCAL_MACHINE, named by the serial number (the
// manager application writes them; kvxsim set --action in the simulation).
inline constexpr wchar_t kButtonActionsKey[] =
    L"SOFTWARE\\Korvex\\PanelIO\\Buttons";

// Vendor VPD page (0xC2 interfaces, 0xC3 button and mirror status) of the
// drive into `buffer`.
inline constexpr uint8_t kVpdPageInterfaces = 0xC2;
inline constexpr uint8_t kVpdPageStatus = 0xC3;
inline constexpr size_t kDriveBlockBytes = 512;
int32_t KVXSendVPDInquery(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                          std::span<uint8_t, kDriveBlockBytes> buffer);

// VPD page 0xC3: byte 4 holds the number n of status entries, entry k is
// the byte at 8 + k; non-zero is a button press, and bit 0x02 of the byte
// at 9 + k a failed mirror. A press is reported by one inquiry only.
inline constexpr size_t kVpdStatusCountOffset = 4;
inline constexpr size_t kVpdStatusEntriesOffset = 8;
inline constexpr uint8_t kVpdStatusMirrorFailed = 0x02;

// VPD page 0xC2: byte 3 holds the number n of entries, bytes 4 to 4 + n - 1
// the entries; an entry with bit 0x40 names an interface in use by its low
// four bits (0x01 1394A, 0x02 1394B, 0x04 USB).
inline constexpr size_t kVpdInterfacesCountOffset = 3;
inline constexpr size_t kVpdInterfacesEntriesOffset = 4;
inline constexpr uint8_t kVpdInterfaceInUse = 0x40;
inline constexpr uint8_t kVpdInterfaceCodeMask = 0x0F;

// Log sense page of the drive (0x31: the ATA SMART data structure) into
// `buffer`; the buffer's size is the requested length.
inline constexpr uint8_t kLogPageSmart = 0x31;
int32_t KVXSendLogSense(const KVX_DEV_INFO_STRUCT& drive,
                        std::span<uint8_t> buffer, uint8_t page);

// The ATA SMART data structure: a 16-bit revision at 0, then 30 attribute
// entries of 12 bytes from offset 2. In an entry: byte 0 the attribute id,
// bytes 1-2 the status flags, byte 3 the value, byte 4 the worst value,
// bytes 5-6 the low 16 bits of the raw value.
inline constexpr size_t kSmartAttributesOffset = 2;
inline constexpr size_t kSmartAttributeCount = 30;
inline constexpr size_t kSmartAttributeBytes = 12;
inline constexpr uint8_t kSmartAttributeTemperature = 194;

// Reads (kDiscreteRead) or writes (kDiscreteWrite) `count` discrete data
// blocks of 512 bytes from `block` on; the callers use block 1, count 1.
inline constexpr uint32_t kDiscreteRead = 0x23002C;
inline constexpr uint32_t kDiscreteWrite = 0x230030;
int32_t KVXSendDiscreteCmd(uint32_t code, const KVX_DEV_INFO_STRUCT& drive,
                           std::span<uint8_t> data, uint32_t block,
                           uint32_t count);

// Password request to the drive's security device.
int32_t KVXSendPasswordCmd(uint32_t code, const KVX_DEV_INFO_STRUCT& drive,
                           std::span<uint8_t> buffer);

}  // namespace korvex

#endif  // KORVEX_SHARED_DRIVER_INTERFACE_H_
