/*
 * Keeps, per destination key and source root, the volume id and folder index last seen, in one
 * settings file read and rewritten through a private SettingsTextFile subclass.
 * ParseSourceIdentities and FormatSourceIdentities convert between that text and the nested maps.
 * The Record functions read the whole file, change the entries under one key, and rewrite it with
 * kCreateAlways only when something differs; ReadSourceIdentities returns one key's map.
 * DestinationKey builds the key, putting a drive's serial in place of its letter when one is
 * found.
 */
#include "backup_service/source_identity.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "backup_service/settings_text.h"
#include "backup_service/settings_text_file.h"

namespace korvex {
namespace {

// Records kept for all destinations together: far more than any machine's
// backup sets hold, and a bound on what a hostile file can make us keep.
constexpr size_t kMaxRecords = 4096;

constexpr std::wstring_view kMountField = L"mount";

// Strictly inside: C:\A\B is below both C:\A and C:\A\, but C:\AB and C:\A itself are not.
bool IsBelow(std::wstring_view path, std::wstring_view root) {
  return path.size() > root.size() && path.starts_with(root) &&
         (root.ends_with(L'\\') || path[root.size()] == L'\\');
}

bool ParseHex(std::wstring_view text, uint64_t* value) {
  // At most 16 digits, so the shifts cannot overflow 64 bits; *value is set only on success.
  if (text.empty() || text.size() > 16) return false;
  uint64_t number = 0;
  for (wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') {
      digit = c - L'0';
    } else if (c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else if (c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else {
      return false;
    }
    number = number << 4 | static_cast<uint64_t>(digit);
  }
  *value = number;
  return true;
}

std::wstring Hex(uint64_t value) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text(16, L'0');
  // Always 16 lowercase digits with leading zeros: 0x2A gives 000000000000002a, which ParseHex
  // reads back.
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

class SourceIdentityFile final : public SettingsTextFile {
 public:
  SourceIdentityFile(FileSystem& files, std::wstring data_folder)
      : SettingsTextFile(files, std::move(data_folder)) {
    // The class is final, so this call resolves to the override below and the path is set as the
    // object is made.
    SetDefaultPath();
  }

  bool SetDefaultPath() override {
    ResolvePath(kSourceIdentityFileName);
    return true;
  }

  SourceIdentities records;

 protected:
  bool Parse() override {
    // Always accepts; bad lines are dropped by the parser, so a damaged file still yields its good
    // records.
    records = ParseSourceIdentities(text());
    return true;
  }
  bool WriteLines(File& file) override {
    std::wstring text = FormatSourceIdentities(records);
    // WriteLine ends each line itself.
    size_t at = 0;
    while (at < text.size()) {
      // Each formatted line ends with CR LF, so find always finds one; the CR LF is cut off
      // because WriteLine adds its own.
      const size_t end = text.find(L"\r\n", at);
      if (!WriteLine(file, std::wstring_view(text).substr(at, end - at))) {
        return false;
      }
      at = end + 2;
    }
    return true;
  }
};

}  // namespace

SourceIdentities ParseSourceIdentities(std::wstring_view text) {
  text = TextBeforeZero(text);
  SourceIdentities records;
  size_t count = 0;
  size_t cursor = 0;
  std::wstring line;
  // A do-while, so the first line is read before any NextLine; continue jumps to the NextLine
  // condition, so a dropped line still moves the cursor on.
  do {
    if (!ReadLine(text, cursor, &line)) break;
    std::wstring_view rest = line;
    std::wstring_view fields[5];
    size_t found = 0;
    // Splits on TAB into at most five fields; a line with no TAB yields one field and is dropped
    // below.
    while (found < 5) {
      const size_t tab = rest.find(L'\t');
      fields[found++] = rest.substr(0, tab);
      if (tab == std::wstring_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    // Four fields, or five with "mount": a TAB in the last one is no
    // record of ours.
    if (found < 4 || fields[found - 1].size() != rest.size() ||
        rest.find(L'\t') != std::wstring_view::npos ||
        (found == 5 && fields[4] != kMountField)) {
      continue;
    }
    SourceIdentity identity;
    // A fifth field can only be "mount" here, so its presence alone marks a mount point.
    identity.mount_point = found == 5;
    if (fields[0].empty() || fields[1].empty() ||
        !ParseHex(fields[2], &identity.volume_id) ||
        !ParseHex(fields[3], &identity.folder_index)) {
      continue;
    }
    // A repeated key and root overwrites the earlier line; only new entries count toward the
    // limit.
    auto& roots = records[std::wstring(fields[0])];
    auto [at, added] =
        roots.insert_or_assign(std::wstring(fields[1]), identity);
    // The count spans all keys; reaching the limit stops parsing and keeps what was read.
    if (added && ++count >= kMaxRecords) break;
  } while (NextLine(text, &cursor));
  return records;
}

std::wstring FormatSourceIdentities(const SourceIdentities& records) {
  std::wstring text;
  for (const auto& [key, roots] : records) {
    for (const auto& [root, identity] : roots) {
      text += key + L"\t" + root + L"\t" + Hex(identity.volume_id) + L"\t" +
              Hex(identity.folder_index);
      if (identity.mount_point) text += L"\t" + std::wstring(kMountField);
      text += L"\r\n";
    }
  }
  return text;
}

bool CurrentSourceIdentity(FileSystem& files, const std::wstring& path,
                           SourceIdentity* identity) {
  std::unique_ptr<Folder> folder;
  if (files.OpenFolder(path, &folder) != kErrorSuccess) return false;
  FindData info;
  // A zero file index or volume id counts as unknown, so this never reports either as zero.
  if (folder->Info(&info) != kErrorSuccess || info.file_index == 0) {
    return false;
  }
  VolumeInformation volume;
  if (files.GetVolumeInformation(folder->path(), &volume) != kErrorSuccess ||
      volume.volume_id == 0) {
    return false;
  }
  *identity = SourceIdentity{volume.volume_id, info.file_index};
  return true;
}

std::wstring DestinationKey(const BackupServices& services,
                            const HistoryLevels& history) {
  const DestinationPath& destination = history.destination();
  const std::wstring root = destination.RootPath();
  const std::wstring drive = destination.Drive();
  // An empty root, or one that does not start with its drive, is used as it stands.
  if (root.empty() || !root.starts_with(drive)) return root;
  std::wstring serial;
  // Only a letter drive such as E: is looked up, and a serial with TAB, CR or LF would break the
  // line format; e.g. root E:\B\PC1 with serial SER gives the key SER\B\PC1.
  if (drive.size() != 2 || drive[1] != L':' ||
      !DriveLocator(services.device_scan)
           .SerialForDriveLetter(drive, &serial) ||
      serial.empty() || serial.find_first_of(L"\t\r\n") != std::wstring::npos) {
    return root;
  }
  return serial + root.substr(drive.size());
}

void RecordSourceIdentity(const BackupServices& services,
                          const HistoryLevels& history,
                          const std::wstring& source) {
  const std::wstring key = DestinationKey(services, history);
  SourceIdentity identity;
  // A source holding TAB, CR or LF could not be stored as one line, so it is not recorded.
  if (key.empty() || source.find_first_of(L"\t\r\n") != std::wstring::npos ||
      !CurrentSourceIdentity(services.files, source, &identity)) {
    return;
  }
  SourceIdentityFile file(services.files, services.data_folder);
  file.Read();  // a missing or unreadable file starts afresh
  auto& roots = file.records[key];
  auto known = roots.find(source);
  // operator== ignores mount_point, so an equal record that was a mount point is rewritten as a
  // root.
  if (known != roots.end() && known->second == identity &&
      !known->second.mount_point) {
    return;
  }
  roots.insert_or_assign(source, identity);
  file.Write(CreateDisposition::kCreateAlways, false);
}

void RecordMountPoints(const BackupServices& services,
                       const HistoryLevels& history, const std::wstring& source,
                       const std::vector<std::wstring>& crossed) {
  const std::wstring key = DestinationKey(services, history);
  if (key.empty()) return;
  SourceIdentityFile file(services.files, services.data_folder);
  file.Read();  // a missing or unreadable file starts afresh
  auto& roots = file.records[key];
  // Copied before any change, so the write can be skipped when the map ends up the same.
  std::map<std::wstring, SourceIdentity> before = roots;
  // Only mount points below this source are replaced; roots and other sources' records stay.
  std::erase_if(roots, [&source](const auto& record) {
    return record.second.mount_point && IsBelow(record.first, source);
  });
  for (const std::wstring& path : crossed) {
    if (path.find_first_of(L"\t\r\n") != std::wstring::npos) continue;
    auto known = roots.find(path);
    if (known != roots.end()) continue;  // a root of the backup set itself
    SourceIdentity identity;
    if (!CurrentSourceIdentity(services.files, path, &identity)) {
      // A default identity has both numbers zero, which CurrentSourceIdentity never returns, so no
      // folder found later compares equal to it.
      identity = SourceIdentity{};
    }
    identity.mount_point = true;
    roots.emplace(path, identity);
  }
  // mount_point is compared here as well because operator== ignores it; otherwise a root that
  // became a mount point would count as unchanged.
  const auto same_records = [](const auto& a, const auto& b) {
    return a.first == b.first && a.second == b.second &&
           a.second.mount_point == b.second.mount_point;
  };
  if (std::equal(roots.begin(), roots.end(), before.begin(), before.end(),
                 same_records)) {
    return;
  }
  file.Write(CreateDisposition::kCreateAlways, false);
}

std::map<std::wstring, SourceIdentity> ReadSourceIdentities(
    const BackupServices& services, const HistoryLevels& history) {
  const std::wstring key = DestinationKey(services, history);
  SourceIdentityFile file(services.files, services.data_folder);
  // Any read failure gives no records, whereas the Record functions start afresh from one.
  if (key.empty() || !file.Read()) return {};
  auto found = file.records.find(key);
  if (found == file.records.end()) return {};
  // Moved out, since the file object ends with this function.
  return std::move(found->second);
}

}  // namespace korvex
