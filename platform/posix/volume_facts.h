// What the file operations learn about volumes once and then keep, so that
// a walk over many files does not ask the host the same question per file:
// a volume without extended attributes or owners, a pair of volumes
// between which the kernel cannot clone or copy a range. A fact learnt
// wrongly costs speed, never a result: each one only skips an attempt
// whose failure the code handles anyway. Shared by threads.
#ifndef KORVEX_PLATFORM_POSIX_VOLUME_FACTS_H_
#define KORVEX_PLATFORM_POSIX_VOLUME_FACTS_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace korvex::posix {

enum class VolumeFact : uint32_t {
  // Between two volumes (from, to).
  kNoClone = 1 << 0,
  kNoCopyRange = 1 << 1,
  // Of one volume (from = to).
  kNoXattrs = 1 << 2,
  kNoRenameNoReplace = 1 << 3,
  kNoOwners = 1 << 4,
};

class VolumeFacts {
 public:
  // `user` is the process's effective user, read once by the owner.
  explicit VolumeFacts(uid_t user) : user_(user) {}

  uid_t user() const { return user_; }
  bool root() const { return user_ == 0; }

  bool Knows(uint64_t from, uint64_t to, VolumeFact fact) const;
  void Learn(uint64_t from, uint64_t to, VolumeFact fact);
  bool Knows(uint64_t volume, VolumeFact fact) const {
    return Knows(volume, volume, fact);
  }
  void Learn(uint64_t volume, VolumeFact fact) { Learn(volume, volume, fact); }

 private:
  const uid_t user_;
  mutable std::mutex lock_;
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> facts_;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_VOLUME_FACTS_H_
