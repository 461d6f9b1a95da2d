// ".KorSyncConfig" at the root of the sync drive: the sync table of every
// computer that syncs with the drive, written by the manager application.
//
// UTF-16LE without a byte-order mark. The first line is a free header line.
// Every further line is a record of three fields separated by TABs: the
// identity of the computer that owns it, the computer's name (upper-cased
// when read) and a text, which is a PC folder (an entry) or the identity's
// entries header. Reading follows the rules that the manager application
// and earlier versions of this program share, byte for byte:
// - a TAB ends field 1 or 2; with more TABs the middle tokens are lost and
//   the last one is field 3;
// - CR or LF ends a line, and a CR or LF right after it is part of the
//   same line end (CR LF, LF CR, CR CR and LF LF each end one line), so a
//   blank line needs two line ends of two units;
// - the header is the first line, unless it holds a TAB (then it is a
//   record and the header is empty); other lines before the first record
//   that hold no TAB are not records;
// - a line ended by a line end is a record, also when it is blank;
// - the first 0 unit ends the file (an odd last byte meets a zero byte);
//   a last line without a line end is a record only when its three fields
//   are all non-empty.
// Writing gives the header line and every record, each ended by CR LF.
#ifndef KORVEX_SYNC_SYNC_CONFIG_FILE_H_
#define KORVEX_SYNC_SYNC_CONFIG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

inline constexpr std::wstring_view kSyncConfigFileName = L".KorSyncConfig";

// A file this large or larger does not exist for the program.
inline constexpr uint64_t kSyncConfigSizeLimit = uint64_t{1} << 32;
// Larger files are not read: no table comes near it, and a drive must not
// make the program hold a huge one in memory. They read as no records.
inline constexpr uint64_t kMaxReadSyncConfigSize = 1024 * 1024;

struct ConfigRecord {
  std::wstring identity;
  std::wstring computer;
  std::wstring text;
  bool operator==(const ConfigRecord&) const = default;
};

struct SyncConfig {
  std::wstring header;
  std::vector<ConfigRecord> records;
  bool operator==(const SyncConfig&) const = default;
};

SyncConfig ParseSyncConfig(std::string_view bytes);
std::string EncodeSyncConfig(const SyncConfig& config);

// Whether `identity` is not empty and owns a record.
bool HasRecordsOf(const SyncConfig& config, std::wstring_view identity);

// The texts of the identity's entries: the records from its first one on,
// up to the first record of another identity (a computer's records stand
// together), without its entries header. Empty for the empty identity.
std::vector<std::wstring> EntryTextsOf(const SyncConfig& config,
                                       std::wstring_view identity);

// The first record of the identity whose text is an entries header, or
// null.
const ConfigRecord* FindEntriesHeader(const SyncConfig& config,
                                      std::wstring_view identity);
ConfigRecord* FindEntriesHeader(SyncConfig& config, std::wstring_view identity);

// The file at one path, reached through a FileSystem. The file lies on a
// drive that others can write: a link in its place is never followed.
class SyncConfigFile {
 public:
  // `files` must outlive the object.
  SyncConfigFile(FileSystem& files, std::wstring path)
      : files_(files), path_(std::move(path)) {}

  // The file opens for reading and holds 1 byte to 4 GiB - 1.
  bool Exists();
  // The file's records; false, with nothing, when it cannot be opened or
  // read whole, is empty or is larger than kMaxReadSyncConfigSize.
  bool Read(SyncConfig* config);
  // Replaces the file whole with the configuration (see replace_file.h):
  // a failure at any point leaves the old file as it was.
  Win32Error Write(const SyncConfig& config);

  const std::wstring& path() const { return path_; }

 private:
  FileSystem& files_;
  std::wstring path_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_CONFIG_FILE_H_
