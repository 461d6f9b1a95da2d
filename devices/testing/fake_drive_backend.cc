/*
 * Keeps fake drives in memory behind the DriveBackend interface for tests. Test-side calls attach,
 * detach, lock, press and break drives. Backend calls derive volume lists, scan records, VPD and
 * SMART pages and block data from that list, all under one mutex. Attaching, detaching and locking
 * bump a counter and notify a condition variable, so WaitForChange can block until the counter
 * moves. Button presses are latched per drive and consumed by status-page reads.
 */
#include "devices/testing/fake_drive_backend.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "shared/dev_info_fields.h"

namespace korvex {

FakeDriveBackend::FakeDriveBackend(DeviceInterfaces* interfaces)
    : interfaces_(interfaces) {}

// Callers must hold mutex_; the notify wakes WaitForChange.
void FakeDriveBackend::ChangedLocked() {
  change_count_.fetch_add(1);
  changed_.notify_all();
}

// Returns the first drive with that serial, or nullptr.
FakeDrive* FakeDriveBackend::FindLocked(std::wstring_view serial) {
  for (FakeDrive& drive : drives_) {
    if (drive.serial == serial) return &drive;
  }
  return nullptr;
}

void FakeDriveBackend::Attach(FakeDrive drive) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each volume is stamped with the drive's serial, so ListVolumes results stay tied to their
  // drive.
  for (AttachedVolume& volume : drive.volumes) {
    volume.drive_serial = drive.serial;
  }
  drives_.push_back(std::move(drive));
  ChangedLocked();
}

void FakeDriveBackend::Detach(const std::wstring& serial) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Removes every drive with that serial. The counter is bumped even when none matched.
  std::erase_if(drives_,
                [&](const FakeDrive& drive) { return drive.serial == serial; });
  ChangedLocked();
}

void FakeDriveBackend::SetLocked(const std::wstring& serial, bool locked) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (FakeDrive* drive = FindLocked(serial)) drive->locked = locked;
  ChangedLocked();
}

void FakeDriveBackend::Press(const std::wstring& serial) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Presses do not bump the change counter; they show up only through the status page.
  if (FakeDrive* drive = FindLocked(serial)) ++drive->latched_presses;
}

void FakeDriveBackend::SetBroken(bool broken) {
  std::lock_guard<std::mutex> guard(mutex_);
  broken_ = broken;
}

uint64_t FakeDriveBackend::ChangeCount() const { return change_count_.load(); }

Win32Error FakeDriveBackend::ListVolumes(std::vector<AttachedVolume>* volumes) {
  // Counted before the lock and before the broken check, so failed calls are counted too.
  ++list_calls_;
  volumes->clear();
  std::lock_guard<std::mutex> guard(mutex_);
  if (broken_) return kErrorInvalidData;
  for (const FakeDrive& drive : drives_) {
    if (drive.locked) continue;
    for (const AttachedVolume& volume : drive.volumes) {
      // A letter already taken by an earlier drive hides a later drive's volume: if two drives
      // both have E:, only the first-attached one's E: is listed. Locked drives contribute
      // nothing.
      const bool taken = std::any_of(
          volumes->begin(), volumes->end(),
          [&](const AttachedVolume& v) { return v.letter == volume.letter; });
      if (!taken) volumes->push_back(volume);
    }
  }
  return kErrorSuccess;
}

Win32Error FakeDriveBackend::Scan(std::vector<KVX_DEV_INFO_STRUCT>* records) {
  ++scan_calls_;
  records->clear();
  std::lock_guard<std::mutex> guard(mutex_);
  if (broken_) return kErrorInvalidData;
  for (const FakeDrive& drive : drives_) {
    // Every drive gets a record, locked ones included. The memset zeroes unused fields, so a
    // locked drive's volumeCount stays 0.
    KVX_DEV_INFO_STRUCT& record = records->emplace_back();
    std::memset(&record, 0, sizeof record);
    SetFieldText(std::span(record.serialNumber).first(kMaxSerialNumberLength),
                 drive.serial);
    SetFieldText(record.productId, drive.product);
    record.interfaceCount = 1;
    record.flags = drive.poll_button ? kDevFlagPollButton : 0;
    record.mirrorFlag = drive.mirror ? 1 : 0;
    record.lockedFlag = drive.locked ? 1 : 0;
    record.unlockBlockedFlag = drive.unlock_blocked ? 1 : 0;
    record.ownBackupFlag = drive.own_backup ? 1 : 0;
    if (drive.locked) {
      SetFieldText(record.volumes, L"LOCKED");
    } else {
      // At most kMaxVolumeEntries volumes are listed, each as a letter and a colon in a
      // fixed-width entry, all marked NTFS.
      const size_t count = std::min(drive.volumes.size(), kMaxVolumeEntries);
      for (size_t i = 0; i < count; ++i) {
        char16_t* entry = record.volumes + i * kVolumeEntryUnits;
        entry[0] = static_cast<char16_t>(drive.volumes[i].letter);
        entry[1] = u':';
        record.volumeTypes[i] = kPartitionNtfs;
      }
      record.volumeCount = static_cast<uint32_t>(count);
    }
    // The hook runs last, so it can override any field set above.
    if (drive.shape_record) drive.shape_record(record);
  }
  return kErrorSuccess;
}

Win32Error FakeDriveBackend::VpdPage(
    std::wstring_view serial, uint8_t page,
    std::span<uint8_t, kDriveBlockBytes> page_out) {
  // The page is zeroed first, so refused and failed calls also leave zeros.
  std::fill(page_out.begin(), page_out.end(), 0);
  if (page != kVpdPageStatus && page != kVpdPageInterfaces) {
    return kErrorNotSupported;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  FakeDrive* drive = FindLocked(serial);
  if (drive == nullptr) return kErrorDeviceNotConnected;
  // A preset interfaces page replaces the generated one and is cut to the page size.
  if (page == kVpdPageInterfaces && !drive->interfaces_page.empty()) {
    std::copy_n(drive->interfaces_page.begin(),
                std::min(drive->interfaces_page.size(), page_out.size()),
                page_out.begin());
    return kErrorSuccess;
  }
  if (page == kVpdPageInterfaces) {
    const size_t n = std::min(drive->links.size(),
                              page_out.size() - kVpdInterfacesEntriesOffset);
    page_out[kVpdInterfacesCountOffset] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
      // Each link byte is masked to its code bits and marked in use.
      page_out[kVpdInterfacesEntriesOffset + i] =
          kVpdInterfaceInUse | (drive->links[i] & kVpdInterfaceCodeMask);
    }
    return kErrorSuccess;
  }
  page_out[kVpdStatusCountOffset] = 1;
  // Each status read consumes one latched press: after two presses, the first two reads report 1
  // and the third reports 0.
  if (drive->latched_presses > 0) {
    --drive->latched_presses;
    page_out[kVpdStatusEntriesOffset] = 1;
  }
  if (drive->mirror_failed) {
    page_out[kVpdStatusEntriesOffset + 1] = kVpdStatusMirrorFailed;
  }
  return kErrorSuccess;
}

Win32Error FakeDriveBackend::SmartLog(std::wstring_view serial, uint8_t page,
                                      std::span<uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (page != kLogPageSmart) return kErrorNotSupported;
  std::lock_guard<std::mutex> guard(mutex_);
  FakeDrive* drive = FindLocked(serial);
  if (drive == nullptr) return kErrorDeviceNotConnected;
  if (!drive->smart_page.empty()) {
    std::copy_n(drive->smart_page.begin(),
                std::min(drive->smart_page.size(), buffer.size()),
                buffer.begin());
    return kErrorSuccess;
  }
  // Built in a block-sized buffer and then copied, so a shorter caller buffer receives a prefix.
  uint8_t smart[kDriveBlockBytes] = {};
  uint8_t* entry = smart + kSmartAttributesOffset;
  entry[0] = kSmartAttributeTemperature;
  // The temperature is stored little-endian in bytes 5 and 6: 300 gives 44 and 1.
  entry[5] = static_cast<uint8_t>(drive->temperature);
  entry[6] = static_cast<uint8_t>(drive->temperature >> 8);
  std::copy_n(smart, std::min(buffer.size(), sizeof smart), buffer.begin());
  return kErrorSuccess;
}

namespace {

bool BlocksFit(uint32_t block, uint32_t count, size_t bytes) {
  // Checking block first lets kFakeDriveBlocks - block never wrap, and comparing count against
  // that difference avoids overflowing block + count. For example, block kFakeDriveBlocks - 1 with
  // count 2 is rejected.
  return count > 0 && block < kFakeDriveBlocks &&
         count <= kFakeDriveBlocks - block &&
         bytes >= size_t{count} * kDriveBlockBytes;
}

}  // namespace

Win32Error FakeDriveBackend::ReadBlocks(std::wstring_view serial,
                                        uint32_t block, uint32_t count,
                                        std::span<uint8_t> data) {
  // Zeroed first, so failed reads return zeros. A stored block shorter than a full block, such as
  // one never written, reads back zero past its end.
  std::fill(data.begin(), data.end(), 0);
  if (!BlocksFit(block, count, data.size())) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(mutex_);
  FakeDrive* drive = FindLocked(serial);
  if (drive == nullptr) return kErrorDeviceNotConnected;
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& stored = drive->blocks[block + i];
    std::copy_n(stored.begin(), std::min(stored.size(), kDriveBlockBytes),
                data.begin() + size_t{i} * kDriveBlockBytes);
  }
  return kErrorSuccess;
}

Win32Error FakeDriveBackend::WriteBlocks(std::wstring_view serial,
                                         uint32_t block, uint32_t count,
                                         std::span<const uint8_t> data) {
  if (!BlocksFit(block, count, data.size())) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(mutex_);
  FakeDrive* drive = FindLocked(serial);
  if (drive == nullptr) return kErrorDeviceNotConnected;
  for (uint32_t i = 0; i < count; ++i) {
    auto part = data.subspan(size_t{i} * kDriveBlockBytes, kDriveBlockBytes);
    // Each block is stored as exactly one block of bytes; data beyond count blocks is ignored.
    drive->blocks[block + i].assign(part.begin(), part.end());
  }
  return kErrorSuccess;
}

DeviceInterfaces& FakeDriveBackend::ButtonInterfaces() { return *interfaces_; }

uint64_t FakeDriveBackend::WaitForChange(uint64_t seen,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns as soon as the counter differs from seen, or on time-out with the value unchanged. The
  // returned value is meant to be passed back as the next seen.
  changed_.wait_for(lock, timeout,
                    [&] { return change_count_.load() != seen; });
  return change_count_.load();
}

}  // namespace korvex
