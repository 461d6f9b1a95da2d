/*
 * Does the work of the device data thread. Run makes one pass and then waits on `stop`. A pass
 * copies each scanned drive's record, reads that drive's usage record through SendSecurityCommand,
 * and has ReadUsageRecord class it as valid, damaged or unreadable. Valid and damaged records go
 * through UpdateUsageRecord, which fills in identity, interfaces, host system and peak temperature
 * and reseals the checksums, and are then written back. SendSecurityCommand talks to the drive's
 * security device with an overlapped IoControl. When that device is not opened, it passes the two
 * discrete requests to the library instead.
 */
#include "monitor/device_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows_version.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Copies at most `units` characters of a record field up to its first zero
// and zeroes the rest of the target.
void CopyField(std::span<char16_t> target, std::span<const char16_t> source,
               size_t units) {
  // The target is zeroed first, so a source shorter than earlier text leaves zeros rather than the
  // old tail.
  std::fill(target.begin(), target.end(), u'\0');
  // The smallest of the three limits, so neither span is overrun and at most `units` characters
  // are taken. A source with no zero is cut at the limit.
  const size_t limit = std::min({units, source.size(), target.size()});
  for (size_t i = 0; i < limit && source[i] != u'\0'; ++i) {
    target[i] = source[i];
  }
}

// Zeroes the whole field, then writes only the first kUsageServicePackChars. A shorter text from
// this host therefore leaves no trace of a longer earlier one, and the tests expect a long text
// cut to 30 characters.
void SetServicePack(std::span<char16_t> field, const std::wstring& text) {
  std::fill(field.begin(), field.end(), u'\0');
  SetFieldText(field.first(kUsageServicePackChars), text);
}

// Little-endian. For example, 0x2C then 0x01 gives 0x012C, which is 300.
uint16_t Le16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

// host_ is a value member, so the MonitorHost is copied; its pointers are not owned. drives_ is
// kept by reference.
DeviceData::DeviceData(const MonitorHost& host, const ScannedDrives& drives)
    : host_(host), log_(host.library), drives_(drives) {}

void DeviceData::Run(Event& stop) {
  log_.Log(kKvxLogInfo,
           L"\t\tDATA THREAD: Start Read/Write Device Data Thread");
  for (;;) {
    // The first pass runs at once, before any pause.
    WriteUsageRecords();
    // Wait returns true once `stop` is set. The thread then ends without starting another pass.
    if (stop.Wait(kDeviceDataPauseMs)) return;
  }
}

void DeviceData::WriteUsageRecords() {
  // No upper bound: the pass ends when At finds no drive at index i.
  for (size_t i = 0;; ++i) {
    // This drive's record as the table holds it now, whole: a rescan
    // later in the cycle changes the table, not this copy.
    KVX_DEV_INFO_STRUCT drive;
    if (!drives_.At(i, &drive)) return;
    // Such a drive is not opened at all.
    if (drive.usageRecordFlag == 0) continue;

    // Zeroed, so an unread record holds no stray bytes.
    UsageRecord record{};
    switch (ReadUsageRecord(drive, &record)) {
      case UsageRead::kUnreadable:
        // The record may be fine and only this read failed: writing now
        // would replace the drive's history.
        log_.Log(kKvxLogError,
                 L"\t\tDATA THREAD: Usage record of %s not read, nothing "
                 L"written in this pass",
                 drive.serialNumber);
        // Only this drive is skipped; the next drive is still handled.
        continue;
      case UsageRead::kInvalid:
        // The damaged record is dropped, and its history starts over from a fresh record.
        record = FreshUsageRecord();
        break;
      case UsageRead::kValid: {
        bool wrong = false;
        // Both checks run before deciding, so a record off in both numbers logs both lines.
        if (record.software_version_major != kUsageVersionMajor) {
          log_.Log(kKvxLogInfo, L"\t\tDATA THREAD: Wrong Major Version");
          wrong = true;
        }
        if (record.software_version_minor != kUsageVersionMinor) {
          log_.Log(kKvxLogInfo, L"\t\tDATA THREAD: Wrong Minor Version");
          wrong = true;
        }
        if (wrong) {
          log_.Log(kKvxLogInfo,
                   L"\t\tDATA THREAD: Wrong Version No Update performed");
          // Returns, not continue: the whole pass ends, and drives after this one are not read or
          // written until the next pass.
          return;
        }
        break;
      }
    }
    UpdateUsageRecord(drive, &record);
    const SecurityBuffer buffer = MakeSecurityBuffer(record);
    uint32_t returned = 0;
    // The empty output span makes this a write that reads nothing back. A failure is only logged,
    // and the loop goes on.
    if (!SendSecurityCommand(drive, kDiscreteWrite, buffer, {}, &returned)) {
      log_.Log(kKvxLogError,
               L"\t\tDATA THREAD: Unable to write Usage Discrete Data of %s",
               drive.serialNumber);
    }
  }
}

UsageRead DeviceData::ReadUsageRecord(const KVX_DEV_INFO_STRUCT& drive,
                                      UsageRecord* record) {
  // The request is the security buffer built around an empty record. The answer's data part is
  // where the drive's record is expected.
  const SecurityBuffer request = MakeSecurityBuffer(UsageRecord{});
  SecurityBuffer answer{};
  log_.Log(kKvxLogInfo,
           L"\t\tDATA THREAD: Sending Read Discrete Data Security Command "
           L"block %i oflength %i %i",
           kUsageRecordBlock, kSecurityBufferBytes, kDriveBlockBytes);
  uint32_t returned = 0;
  if (!SendSecurityCommand(drive, kDiscreteRead, request, answer, &returned)) {
    log_.Log(kKvxLogInfo,
             L"\t\tDATA THREAD: Unable to read Usage Discrete Data");
    return UsageRead::kUnreadable;
  }
  // A short answer is unreadable, not invalid. A partial record is never treated as damaged and
  // rebuilt.
  if (returned < kSecurityBufferBytes) {
    log_.Log(kKvxLogError,
             L"\t\tDATA THREAD: Usage Discrete Data short, %u of %u bytes",
             returned, kSecurityBufferBytes);
    return UsageRead::kUnreadable;
  }
  *record = UsageRecordOf(answer);
  // The signature is checked first. A block that was never written, all zeros, fails here and is
  // logged as its eight escaped characters.
  if (std::memcmp(record->signature, kUsageSignature, sizeof kUsageSignature) !=
      0) {
    log_.Log(kKvxLogInfo,
             L"\t\tDATA THREAD: Bad Signature... Usage Discrete Data ignored  "
             L"-->%s<--",
             PrintableSignature(*record));
    return UsageRead::kInvalid;
  }
  // Both stored checksums must match the ones computed from the record's contents. A change of one
  // byte in either gives kInvalid.
  const UsageChecksums sums = ComputeUsageChecksums(*record);
  if (sums.a != record->checksum_A) {
    log_.Log(kKvxLogInfo, L"\t\tDATA THREAD: CheckSum A Failed, Bad Data %d %d",
             sums.a, record->checksum_A);
    return UsageRead::kInvalid;
  }
  if (sums.b != record->checksum_B) {
    log_.Log(kKvxLogInfo, L"\t\tDATA THREAD: CheckSum B Failed, Bad Data %d %d",
             sums.b, record->checksum_B);
    return UsageRead::kInvalid;
  }
  LogRecord(*record);
  return UsageRead::kValid;
}

void DeviceData::UpdateUsageRecord(const KVX_DEV_INFO_STRUCT& drive,
                                   UsageRecord* record) {
  log_.Log(kKvxLogInfo, L" \t\tDATA THREAD: Storing new data.....");
  // The signature is set each time, so a rebuilt record is recognised on the next read. The
  // version fields are left as they are.
  std::memcpy(record->signature, kUsageSignature, sizeof kUsageSignature);
  // Each identity field is copied from the scan record up to its first zero and limited to the
  // record field's length.
  CopyField(record->model, drive.productId, kUsageModelChars);
  CopyField(record->revison, drive.revision, kUsageRevisionChars);
  CopyField(record->serialNum, drive.serialNumber, kUsageSerialUnits);
  record->capacity = drive.capacityGB;

  std::array<uint8_t, kDriveBlockBytes> buffer{};
  // Zero means the inquiry succeeded. On failure the interface bits are left as read.
  if (host_.library->VpdInquiry(drive, kVpdPageInterfaces, buffer) == 0) {
    // At most 255 entries from byte 4: inside the page.
    const size_t count = buffer[kVpdInterfacesCountOffset];
    for (size_t k = 0; k < count; ++k) {
      const uint8_t entry = buffer[kVpdInterfacesEntriesOffset + k];
      if ((entry & kVpdInterfaceInUse) != 0) {
        // Bits are only added, never cleared. In the tests, in-use entries 0x41 and 0x44 add 0x01
        // and 0x04, and 0x04, not in use, adds nothing.
        record->interfaces |= entry & kUsageInterfaceBits;
      }
    }
  }

  // The store offers NT versions only; the two 9x bits stay as read.
  const WindowsVersion version = ReadWindowsVersion(*host_.settings);
  // Only major 5 with minor 0, 1 or 2 marks a system and writes a service pack. A 6.0 host changes
  // neither the systems bits nor any service pack field.
  if (version.major == 5) {
    const std::wstring service_pack = ReadServicePack(*host_.settings);
    switch (version.minor) {
      case 0:
        record->systems |= kUsageWindows2000;
        SetServicePack(record->sp2K, service_pack);
        break;
      case 1:
        record->systems |= kUsageWindowsXp;
        SetServicePack(record->spXP, service_pack);
        break;
      case 2:
        record->systems |= kUsageWindows2003;
        SetServicePack(record->sp2003, service_pack);
        break;
      default:
        break;
    }
  }

  // The buffer still holds the VPD page. It is cleared so that no part of it is read as SMART
  // data.
  buffer.fill(0);
  // Nonzero is a failure. The temperature then stays as read.
  if (host_.library->LogSense(drive, buffer, kLogPageSmart) != 0) {
    log_.Log(kKvxLogError,
             L"\t\tDATA THREAD: ERROR: Sending Log Sense Command for SMART "
             L"Attribute Page (0x31)");
  } else {
    log_.Log(kKvxLogInfo, L"\t\tDATA THREAD: SMART Data Struct Rev 0x%x",
             Le16(buffer.data()));
    // Entries are fixed-size and follow the page's header. In the test, offset 2 and 12-byte
    // entries put entry 25 at byte 302.
    for (size_t k = 0; k < kSmartAttributeCount; ++k) {
      const uint8_t* entry =
          buffer.data() + kSmartAttributesOffset + k * kSmartAttributeBytes;
      // Every entry with the temperature id is looked at, not just the first.
      if (entry[0] != kSmartAttributeTemperature) continue;
      const uint32_t raw = Le16(entry + 5);
      log_.Log(kKvxLogInfo,
               L"\t\tDATA THREAD: ID: %x -->%d(STATUS)  %d(VALUE) %d(WORST) "
               L"%d(RAW)",
               entry[0], Le16(entry + 1), entry[3], entry[4], raw);
      // The field keeps the highest raw value seen. A record at 40 with a raw 300 becomes 300, and
      // one at 301 stays 301.
      if (raw > record->hddTemp) record->hddTemp = raw;
    }
  }
  // Sealing comes after every change, so the checksums written match the contents.
  SealUsageRecord(record);
  LogRecord(*record);
}

bool DeviceData::SendSecurityCommand(const KVX_DEV_INFO_STRUCT& drive,
                                     uint32_t code,
                                     std::span<const uint8_t> input,
                                     std::span<uint8_t> output,
                                     uint32_t* returned) {
  *returned = 0;
  // The path must end inside its field; one that does not is not opened.
  const std::span<const char16_t> field(drive.securityPath);
  // A path with no zero in its field is not opened, so nothing past the field is read.
  const auto end = std::find(field.begin(), field.end(), u'\0');
  std::unique_ptr<DeviceHandle> device;
  if (end == field.end()) {
    log_.Log(kKvxLogError, L"\tSecurity FileName does not end in its field");
  } else if (end != field.begin()) {
    // Open's result is not checked: a failed open leaves `device` null, and that leads to the
    // fallback.
    host_.devices->Open(FieldText(field), &device);
  }
  if (device != nullptr) {
    Event done(Event::ResetMode::kManual);
    Overlapped overlapped{.event = &done};
    uint32_t bytes = 0;
    Win32Error error =
        device->IoControl(code, input, output, &bytes, &overlapped);
    // A pending request is waited on until it completes; the true asks to wait.
    if (error == kErrorIoPending) {
      error = device->GetOverlappedResult(&overlapped, &bytes, true);
    }
    *returned = bytes;
    return error == kErrorSuccess;
  }

  log_.Log(kKvxLogError,
           L"\tBad hadle for Security FileName - Sending command directly...");
  // The fallback carries only the two discrete requests, and only with a full buffer to take the
  // block and count from.
  if ((code != kDiscreteRead && code != kDiscreteWrite) ||
      input.size() < kSecurityBufferBytes) {
    return false;
  }
  SecurityBuffer buffer;
  // A mutable copy, since the library's command fills `data` and `input` is const.
  std::copy_n(input.begin(), kSecurityBufferBytes, buffer.begin());
  const uint32_t block = SecurityBufferBlock(buffer);
  const uint32_t count = SecurityBufferCount(buffer);
  // The drive block after the buffer's header, kDriveBlockBytes long.
  const std::span<uint8_t> data =
      std::span(buffer).subspan(kSecurityBufferDataOffset, kDriveBlockBytes);
  if (host_.library->DiscreteCommand(code, drive, data, block, count) != 0) {
    return false;
  }
  // A read hands back the whole buffer, header and data, and needs room for it. A write leaves
  // *returned at zero.
  if (code == kDiscreteRead) {
    if (output.size() < kSecurityBufferBytes) return false;
    std::copy(buffer.begin(), buffer.end(), output.begin());
    *returned = kSecurityBufferBytes;
  }
  return true;
}

void DeviceData::LogRecord(const UsageRecord& record) {
  // Every line is logged at info level.
  const auto line = [this](std::wstring_view format, const auto&... args) {
    log_.Log(kKvxLogInfo, format, args...);
  };
  line(L"\t\tDATA THREAD: Signature -->%s<--", PrintableSignature(record));
  line(L"\t\tDATA THREAD: Version %d.%d", record.software_version_major,
       record.software_version_minor);
  // Texts go through PrintableField, so a field with no zero is logged within its length.
  line(L"\t\tDATA THREAD: Model -->%s<--", PrintableField(record.model));
  line(L"\t\tDATA THREAD: Revision -->%s<--", PrintableField(record.revison));
  line(L"\t\tDATA THREAD: Serial Number -->%s<--",
       PrintableField(record.serialNum));
  line(L"\t\tDATA THREAD: Capacity %.2f GB", record.capacity);
  line(L"\t\tDATA THREAD: Temperature %u", record.hddTemp);
  // Bit and name pairs; each flag is logged as 1 or 0.
  constexpr struct {
    uint8_t bit;
    std::wstring_view name;
  } kInterfaces[] = {{kUsage1394A, L"1394A"},
                     {kUsage1394B, L"1394B"},
                     {kUsageUsb, L"USB"}},
    kSystems[] = {{kUsageWindows98, L"Windows 98"},
                  {kUsageWindowsMe, L"Windows ME"},
                  {kUsageWindows2000, L"Windows 2000"},
                  {kUsageWindowsXp, L"Windows XP"},
                  {kUsageWindows2003, L"Windows Server 2003"}};
  for (const auto& item : kInterfaces) {
    line(L"\t\tDATA THREAD: Interface %s %d", item.name,
         (record.interfaces & item.bit) != 0 ? 1 : 0);
  }
  for (const auto& item : kSystems) {
    line(L"\t\tDATA THREAD: System %s %d", item.name,
         (record.systems & item.bit) != 0 ? 1 : 0);
  }
  line(L"\t\tDATA THREAD: SP 2000 -->%s<--", PrintableField(record.sp2K));
  line(L"\t\tDATA THREAD: SP XP -->%s<--", PrintableField(record.spXP));
  line(L"\t\tDATA THREAD: SP 2003 -->%s<--", PrintableField(record.sp2003));
  line(L"\t\tDATA THREAD: CheckSum A %d CheckSum B %d", record.checksum_A,
       record.checksum_B);
}

}  // namespace korvex
