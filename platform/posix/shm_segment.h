// Named POSIX shared memory segments: the files of /dev/shm that carry the
// named objects (regions, and the small companion segments of events and
// mutexes).
//
// A new segment is built under a private name, filled in, given its mode
// and group, and only then linked to its real name, so no process ever
// opens a half-made segment. An existing one is opened without following
// links and used only when it is a regular file whose owner is trusted: the
// backup service runs as root and must not write into memory that an
// untrusted user controls.
#ifndef KORVEX_PLATFORM_POSIX_SHM_SEGMENT_H_
#define KORVEX_PLATFORM_POSIX_SHM_SEGMENT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex::posix {

// Where shm_open keeps its names on Linux.
inline constexpr char kSharedMemoryDirectory[] = "/dev/shm";

// The file name of a named object in the namespace ns:
// "korvex.<ns>.<name>", the name without its "Global\" or "Local\" prefix,
// in UTF-8 with every byte outside [A-Za-z0-9._-] written as %XX. Fails
// with kErrorInvalidName for an empty name and kErrorFilenameExcedRange
// when the file name would be too long.
Win32Error ObjectFileName(std::string_view ns, std::wstring_view name,
                          std::string* file_name);

// A segment mapped into this process, unmapped when destroyed.
class MappedSegment {
 public:
  MappedSegment(void* data, size_t size) : data_(data), size_(size) {}
  MappedSegment(const MappedSegment&) = delete;
  MappedSegment& operator=(const MappedSegment&) = delete;
  ~MappedSegment();

  void* data() const { return data_; }
  size_t size() const { return size_; }
  // Keeps the mapping for the rest of the process's life: for a segment
  // whose memory the host may still touch (a robust mutex that a thread of
  // this process holds sits on that thread's list).
  void KeepMapped() { keep_mapped_ = true; }

 private:
  void* const data_;
  const size_t size_;
  bool keep_mapped_ = false;
};

struct SegmentKind {
  // Bytes the segment needs.
  size_t size = 0;
  // Fills in a new segment before it gets its name; null leaves it zero.
  // Returns false when it could not.
  std::function<bool(void*)> initialise;
  // Whether an existing segment of at least size bytes holds an object of
  // this kind; null accepts any content, and then a smaller segment is
  // extended with zeros. A segment of a kind with a check that is too
  // small or fails it is refused with kErrorInvalidHandle.
  std::function<bool(const void*)> is_same_kind;
};

struct SegmentOpen {
  std::unique_ptr<MappedSegment> segment;
  Win32Error error = kErrorSuccess;
  bool existed = false;
};

// Opens /dev/shm/<file_name>, creating it when it is not there.
SegmentOpen OpenSegment(const std::string& file_name, const SegmentKind& kind);

// Removes /dev/shm/<file_name>: kErrorSuccess, kErrorFileNotFound, or the
// failure.
Win32Error RemoveSegment(const std::string& file_name);

// Removes every segment whose file name starts with prefix; returns how
// many went.
size_t RemoveSegmentsWithPrefix(std::string_view prefix);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SHM_SEGMENT_H_
