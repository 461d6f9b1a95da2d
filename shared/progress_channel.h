// Progress channels: how the backup service and the sync program tell the
// manager application what they are doing. A channel is a named shared
// memory region plus an auto-reset event signalled after each write; the
// locked form adds a named mutex held while a record is copied in or out.
// The names, sizes and record layouts are a fixed interface with that
// reader.
//
// A channel whose region could not be created has no view: every write is
// then skipped and reported as failed, and nothing is signalled.
#ifndef KORVEX_SHARED_PROGRESS_CHANNEL_H_
#define KORVEX_SHARED_PROGRESS_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/named_objects.h"
#include "shared/progress_records.h"

namespace korvex {

// The channels of the system. The region and the event live in the global
// namespace ("Global\" is put before their names); the mutex name is used
// as it stands.
struct ChannelNames {
  std::wstring_view mapping;
  std::wstring_view event;
  std::wstring_view mutex;  // empty for a plain channel
  size_t size;
};
inline constexpr ChannelNames kStatusChannelNames{
    L"GUA_IPC_FILE", L"GUA_IPC_COM", L"", sizeof(StatusRecord)};
inline constexpr ChannelNames kCopyProgressChannelNames{
    L"ZUV_IPC_FILE_PROGRESS", L"ZUV_IPC_EVENT_PROGRESS", L"ZUV_IPC_COM_MUTEX",
    kProgressRegionSize};
inline constexpr ChannelNames kSyncPromptChannelNames{
    L"KorSync_IPC_FILE", L"KorSync_IPC_COM", L"KorSync_IPC_COM_MUTEX",
    sizeof(PromptRecord)};

// The plain channel: a region written in place, without a lock.
class ProgressChannel {
 public:
  // Creates the region and the event, or opens them when they exist (an
  // existing region keeps its content).
  ProgressChannel(NamedObjects& objects, std::wstring_view event_name,
                  std::wstring_view mapping_name, size_t size);
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;
  virtual ~ProgressChannel();

  // The mapped region of size() bytes; null when it could not be had.
  uint8_t* view() const { return view_; }
  size_t size() const { return size_; }

  // Sets the event; false when there is no event or the host refused.
  bool Signal();
  // The reader's side: waits at most timeout_ms (kInfinite: no limit) for
  // a signal and takes it; false on time-out or without an event.
  bool WaitForSignal(uint32_t timeout_ms);

 private:
  std::unique_ptr<SharedMemory> mapping_;
  std::unique_ptr<NamedEvent> event_;
  uint8_t* view_ = nullptr;
  const size_t size_;
};

// The locked channel: records are copied in and out while the named mutex
// is held.
class LockedProgressChannel : public ProgressChannel {
 public:
  // How long a copy waits for the mutex before it gives up.
  static constexpr uint32_t kLockTimeoutMs = 1000;

  LockedProgressChannel(NamedObjects& objects, std::wstring_view mutex_name,
                        std::wstring_view event_name,
                        std::wstring_view mapping_name, size_t size);
  ~LockedProgressChannel() override;

 protected:
  // Takes the mutex for at most kLockTimeoutMs, copies the record in,
  // releases the mutex and sets the event. When the mutex cannot be had in
  // time, or there is no view, nothing is written and nothing signalled:
  // false. Otherwise the result of setting the event.
  bool PublishRecord(const void* record);
  // Takes the mutex the same way and copies the region out; false, with
  // the record untouched, when it cannot.
  bool ReadRecord(void* record);

  // The plain copies move exactly size() bytes.
  virtual void CopyIn(const void* record);
  virtual void CopyOut(void* record) const;

 private:
  bool LockRegion();

  std::unique_ptr<NamedMutex> mutex_;
};

// "GUA_IPC_FILE": the backup service's status.
class StatusChannel final : public ProgressChannel {
 public:
  explicit StatusChannel(NamedObjects& objects);

  // Writes the record in place, the text (cut to 507 characters) first and
  // the status byte last, then sets the event. False, with nothing written
  // and nothing signalled, when there is no view.
  bool Write(uint8_t status, std::wstring_view text);
  // The reader's side: a copy of the record, its text always terminated.
  // The writer takes no lock, so status and text may come from different
  // writes. False when there is no view.
  bool Read(StatusRecord* record) const;
};

// "ZUV_IPC_FILE_PROGRESS": the progress of a backup run. Only the fields
// are copied, never the region's first eight bytes, and each text only up
// to its terminator; fileName is cut to the region's 257 characters.
class CopyProgressChannel final : public LockedProgressChannel {
 public:
  explicit CopyProgressChannel(NamedObjects& objects);

  bool Publish(const ProgressRecord& record) { return PublishRecord(&record); }
  // Fills every field but header; texts are always terminated.
  bool Read(ProgressRecord* record) { return ReadRecord(record); }

 protected:
  void CopyIn(const void* record) override;
  void CopyOut(void* record) const override;
};

// "KorSync_IPC_FILE": the sync program's question; copied whole.
class SyncPromptChannel final : public LockedProgressChannel {
 public:
  explicit SyncPromptChannel(NamedObjects& objects);

  bool Publish(const PromptRecord& record) { return PublishRecord(&record); }
  bool Read(PromptRecord* record) { return ReadRecord(record); }
};

}  // namespace korvex

#endif  // KORVEX_SHARED_PROGRESS_CHANNEL_H_
