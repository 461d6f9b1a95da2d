/*
 * Implements the named shared-memory channels: each opens its region and event, and in the locked
 * form a mutex, by name through NamedObjects. It keeps the region only when it is at least as
 * large as asked for. Writers copy a record in and then set the event; readers wait on the event
 * and copy out. PublishRecord and ReadRecord hold the mutex around the virtual CopyIn and CopyOut,
 * so CopyProgressChannel can replace the whole-record copy with field copies at fixed offsets.
 */
#include "shared/progress_channel.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace korvex {

namespace {

// For example, "GUA_IPC_FILE" becomes "Global\GUA_IPC_FILE". Mutex names do not pass through here.
std::wstring GlobalName(std::wstring_view name) {
  return L"Global\\" + std::wstring(name);
}

// Going through memcpy lets the value sit at any offset of the region, aligned or not, in the
// machine's byte order.
void StoreLe32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}

uint32_t LoadLe32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

size_t TextLength(const char16_t* text, size_t units) {
  size_t length = 0;
  while (length < units && text[length] != u'\0') ++length;
  return length;
}

// Copies a zero-terminated text of at most source_units code units into a
// field of target_units, with its terminator; a text too long for the
// field is cut there, never inside a surrogate pair. What the field held
// after the terminator stays as it was.
void CopyText(void* target, size_t target_units, const void* source,
              size_t source_units) {
  // Work on code-unit copies: the two sides need not be aligned.
  char16_t units[260];
  size_t length = std::min(source_units, std::size(units));
  std::memcpy(units, source, length * sizeof(char16_t));
  length = TextLength(units, length);
  // Example: a 4-unit field and the text "ab" followed by a surrogate pair. Length 4 is cut to 3,
  // and because unit 2 is a high surrogate it drops to 2, leaving "ab".
  if (length > target_units - 1) {
    length = target_units - 1;
    if (units[length - 1] >= 0xD800 && units[length - 1] <= 0xDBFF) --length;
  }
  units[length] = u'\0';
  std::memcpy(target, units, (length + 1) * sizeof(char16_t));
}

}  // namespace

ProgressChannel::ProgressChannel(NamedObjects& objects,
                                 std::wstring_view event_name,
                                 std::wstring_view mapping_name, size_t size)
    : size_(size) {
  NamedObject<SharedMemory> mapping =
      objects.OpenSharedMemory(GlobalName(mapping_name), size);
  // A region that is missing or smaller than asked for is dropped, and view stays null, so every
  // copy and write is refused. The event is still opened.
  if (mapping.object && mapping.object->size() >= size) {
    mapping_ = std::move(mapping.object);
    view_ = mapping_->data();
  }
  event_ = objects.OpenEvent(GlobalName(event_name)).object;
}

ProgressChannel::~ProgressChannel() = default;

bool ProgressChannel::Signal() { return event_ && event_->Set(); }

bool ProgressChannel::WaitForSignal(uint32_t timeout_ms) {
  return event_ && event_->Wait(timeout_ms) == kWaitObject0;
}

LockedProgressChannel::LockedProgressChannel(NamedObjects& objects,
                                             std::wstring_view mutex_name,
                                             std::wstring_view event_name,
                                             std::wstring_view mapping_name,
                                             size_t size)
    : ProgressChannel(objects, event_name, mapping_name, size),
      mutex_(objects.OpenMutex(mutex_name).object) {}

LockedProgressChannel::~LockedProgressChannel() = default;

bool LockedProgressChannel::LockRegion() {
  // Without a mutex or a region there is nothing to guard, so this fails at once instead of
  // waiting.
  if (!mutex_ || view() == nullptr) return false;
  uint32_t result = mutex_->Lock(kLockTimeoutMs);
  // A holder that died left a record that may be half written; the next
  // copy writes every field again, so the lock is simply taken over.
  return result == kWaitObject0 || result == kWaitAbandoned0;
}

bool LockedProgressChannel::PublishRecord(const void* record) {
  if (!LockRegion()) return false;
  CopyIn(record);
  // Released before the event is set so that a reader woken by it can take the mutex straight
  // away.
  mutex_->Unlock();
  return Signal();
}

bool LockedProgressChannel::ReadRecord(void* record) {
  if (!LockRegion()) return false;
  CopyOut(record);
  mutex_->Unlock();
  return true;
}

void LockedProgressChannel::CopyIn(const void* record) {
  std::memcpy(view(), record, size());
}

void LockedProgressChannel::CopyOut(void* record) const {
  std::memcpy(record, view(), size());
}

StatusChannel::StatusChannel(NamedObjects& objects)
    : ProgressChannel(objects, kStatusChannelNames.event,
                      kStatusChannelNames.mapping, kStatusChannelNames.size) {}

bool StatusChannel::Write(uint8_t status, std::wstring_view text) {
  if (view() == nullptr) return false;
  // A scratch buffer as long as the record's text field. Only the units up to and including its
  // terminator reach the region; what lies after them there stays as it was.
  char16_t units[std::size(StatusRecord{}.text)];
  SetRecordText(units, text);
  std::memcpy(view() + offsetof(StatusRecord, text), units,
              (TextLength(units, std::size(units)) + 1) * sizeof(char16_t));
  view()[offsetof(StatusRecord, status)] = status;
  return Signal();
}

bool StatusChannel::Read(StatusRecord* record) const {
  if (view() == nullptr) return false;
  std::memcpy(record, view(), sizeof *record);
  // The writer takes no lock, so the copy may catch a half-written text. Forcing the last unit to
  // zero keeps the text terminated.
  record->text[std::size(record->text) - 1] = u'\0';
  return true;
}

CopyProgressChannel::CopyProgressChannel(NamedObjects& objects)
    : LockedProgressChannel(objects, kCopyProgressChannelNames.mutex,
                            kCopyProgressChannelNames.event,
                            kCopyProgressChannelNames.mapping,
                            kCopyProgressChannelNames.size) {}

void CopyProgressChannel::CopyIn(const void* source) {
  const auto& record = *static_cast<const ProgressRecord*>(source);
  uint8_t* region = view();
  StoreLe32(region + offsetof(ProgressRecord, done), record.done);
  StoreLe32(region + offsetof(ProgressRecord, filesCopied), record.filesCopied);
  // The 64-bit count is stored as two 32-bit halves, low half first: 0x100000005 puts 5 at
  // bytesDone and 1 four bytes on.
  StoreLe32(region + offsetof(ProgressRecord, bytesDone),
            static_cast<uint32_t>(record.bytesDone));
  StoreLe32(region + offsetof(ProgressRecord, bytesDone) + 4,
            static_cast<uint32_t>(record.bytesDone >> 32));
  CopyText(region + offsetof(ProgressRecord, folderName),
           std::size(record.folderName), record.folderName,
           std::size(record.folderName));
  // The region holds kProgressRegionFileNameUnits units for fileName, so a longer name is cut to
  // fit there. CopyOut reads back no more than that many.
  CopyText(region + offsetof(ProgressRecord, fileName),
           kProgressRegionFileNameUnits, record.fileName,
           std::size(record.fileName));
}

void CopyProgressChannel::CopyOut(void* target) const {
  auto& record = *static_cast<ProgressRecord*>(target);
  const uint8_t* region = view();
  record.done = LoadLe32(region + offsetof(ProgressRecord, done));
  record.filesCopied = LoadLe32(region + offsetof(ProgressRecord, filesCopied));
  record.bytesDone =
      LoadLe32(region + offsetof(ProgressRecord, bytesDone)) |
      uint64_t{LoadLe32(region + offsetof(ProgressRecord, bytesDone) + 4)}
          << 32;
  CopyText(record.folderName, std::size(record.folderName),
           region + offsetof(ProgressRecord, folderName),
           std::size(record.folderName));
  CopyText(record.fileName, std::size(record.fileName),
           region + offsetof(ProgressRecord, fileName),
           kProgressRegionFileNameUnits);
}

SyncPromptChannel::SyncPromptChannel(NamedObjects& objects)
    : LockedProgressChannel(
          objects, kSyncPromptChannelNames.mutex, kSyncPromptChannelNames.event,
          kSyncPromptChannelNames.mapping, kSyncPromptChannelNames.size) {}

}  // namespace korvex
