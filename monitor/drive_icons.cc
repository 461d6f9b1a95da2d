/*
 * Copies each drive model's autorun.inf and icon from the install folder onto every volume of each
 * drive. CopyDriveIcons picks the source folder with DriveIconSourceFor, opens each volume root
 * without links, then runs PlaceAutorun and PlaceIcon, which both use CopyInto to stage a copy
 * beside its target and commit it by rename. CheckDriveIcons first reads the DriveIcon setting,
 * whose first byte can stop the whole run. No failure reaches the caller: a volume whose root does
 * not open is skipped, and a file step that fails just stops that step.
 */
#include "monitor/drive_icons.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_dialog.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

constexpr std::wstring_view kIconFiles = L"IconFiles\\";
constexpr std::wstring_view kAutorun = L"autorun.inf";
constexpr std::wstring_view kBackup = L"autorun.inf.bak";
// Files read to compare: ours is a few lines; a larger one differs.
constexpr uint64_t kMaxComparedBytes = 64 * 1024;

// Directories and reparse points, the latter covering links, are both treated as not a file.
bool IsFolderOrLink(const FindData& entry) {
  return (entry.attributes &
          (kFileAttributeDirectory | kFileAttributeReparsePoint)) != 0;
}

// The whole of a small regular file, read without following a link.
bool ReadSmallFile(FileSystem& files, const std::wstring& path,
                   std::string* content) {
  OpenOptions options;
  options.safe = true;
  std::unique_ptr<File> file;
  if (files.OpenFile(path, options, &file) != kErrorSuccess) return false;
  uint64_t size = 0;
  // A file larger than kMaxComparedBytes is not read: for the drive's autorun this makes it count
  // as different from ours, for ours it stops the placing.
  if (file->Size(&size) != kErrorSuccess || size > kMaxComparedBytes) {
    return false;
  }
  content->resize(size);
  size_t done = 0;
  // Read may return fewer bytes than asked, so this loops; a read of zero bytes before size is
  // reached fails the whole call rather than looping for ever.
  while (done < size) {
    size_t read = 0;
    if (file->Read(content->data() + done, size - done, &read) !=
            kErrorSuccess ||
        read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

// Copies `name` of `source` to `to_name` in `target`: staged beside the
// target, then renamed over it.
Win32Error CopyInto(Folder& source, std::wstring_view name, Folder& target,
                    std::wstring_view to_name) {
  FindData seen;
  // The source entry's info is handed to the staging call; a name missing from source fails here,
  // before anything is staged on target.
  if (Win32Error error = source.EntryInfo(name, &seen)) return error;
  std::unique_ptr<StagedCopy> staged;
  if (Win32Error error = target.StageCopyFrom(source, name, seen, to_name,
                                              nullptr, nullptr, &staged)) {
    return error;
  }
  // Until Commit nothing stands at to_name; an error from staging returns with the target
  // unchanged.
  return staged->Commit();
}

// A name for the saved copy that nothing has yet.
bool FreeBackupName(Folder& target, std::wstring* name) {
  // Tries "autorun.inf.bak", then ".bak1" up to ".bak999": with .bak and .bak1 taken the result is
  // .bak2. Any lookup error other than not found gives up at once, as does running out of numbers.
  for (int n = 0; n < 1000; ++n) {
    std::wstring candidate(kBackup);
    if (n > 0) candidate += std::to_wstring(n);
    FindData ignored;
    const Win32Error error = target.EntryInfo(candidate, &ignored);
    if (error == kErrorFileNotFound) {
      *name = candidate;
      return true;
    }
    if (error != kErrorSuccess) return false;
  }
  return false;
}

void PlaceAutorun(FileSystem& files, Folder& source,
                  const std::wstring& source_path, Folder& target,
                  const std::wstring& root, bool mini,
                  const LibraryLogger& log) {
  FindData existing;
  const Win32Error found = target.EntryInfo(kAutorun, &existing);
  // No autorun on the volume: ours is copied, for every model.
  if (found == kErrorFileNotFound) {
    CopyInto(source, kAutorun, target, kAutorun);
    return;
  }
  // A lookup that fails in any other way leaves the volume's autorun untouched.
  if (found != kErrorSuccess) return;
  if (IsFolderOrLink(existing)) {
    log.Log(kKvxLogInfo, L"%s%s is no file: left alone", root, kAutorun);
    return;
  }
  // Elsewhere an existing file stays; on a mini drive ours must stand
  // there, but a file equal to ours is not written again.
  if (!mini) return;
  std::string ours;
  std::string theirs;
  // Ours is read by its full path in the model's source folder, theirs by the volume root path.
  if (!ReadSmallFile(files, source_path + std::wstring(kAutorun), &ours)) {
    return;
  }
  // An equal file is not touched, so its inode and write time stay; a drive file that cannot be
  // read counts as different and gets backed up.
  if (ReadSmallFile(files, root + std::wstring(kAutorun), &theirs) &&
      theirs == ours) {
    return;
  }
  std::wstring backup;
  if (!FreeBackupName(target, &backup)) return;
  // The backup is a copy, so the user's file stays at autorun.inf until ours is committed over it;
  // if the backup cannot be made, nothing more is done.
  if (CopyInto(target, kAutorun, target, backup) != kErrorSuccess) return;
  log.Log(kKvxLogInfo, L"%s%s kept as %s", root, kAutorun, backup);
  CopyInto(source, kAutorun, target, kAutorun);
}

void PlaceIcon(Folder& source, std::wstring_view icon, Folder& target) {
  FindData existing;
  // Any answer but not found, whether an existing icon, a folder, a link or a failed lookup, means
  // no copy.
  if (target.EntryInfo(icon, &existing) != kErrorFileNotFound) return;
  CopyInto(source, icon, target, icon);
}

}  // namespace

DriveIconSource DriveIconSourceFor(const KVX_DEV_INFO_STRUCT& drive) {
  // An id without this substring uses the first folder whatever its mini flag; an id that only
  // starts with it, such as "Tapstone IIIs", still counts as a III.
  if (ProductIdOf(drive).find(L"Tapstone III") == std::wstring::npos) {
    return {L"tapstone ii", L"kvxicon1.ico"};
  }
  // Only III ids look at miniFlag; any nonzero value picks the mini folder.
  if (drive.miniFlag != 0) return {L"tapstone iii Mini", L"kvxicon3.ico"};
  return {L"tapstone iii", L"kvxicon2.ico"};
}

void CheckDriveIcons(std::span<const KVX_DEV_INFO_STRUCT> drives,
                     const std::wstring& install_path, SettingsStore& settings,
                     FileSystem& files, const LibraryLogger& log) {
  // If the key or the value cannot be read, copying goes ahead.
  if (settings.OpenKey(RegistryHive::kLocalMachine, kTapstoneKey,
                       RegistryAccess::kRead) == kErrorSuccess) {
    RegistryValue value;
    if (settings.GetValue(RegistryHive::kLocalMachine, kTapstoneKey,
                          L"DriveIcon", &value) == kErrorSuccess) {
      log.Log(kKvxLogInfo, L"Read DRIVEICON_VALUE size %d bytes",
              value.data.size());
      // An empty value has no first byte: as if it were missing.
      if (!value.data.empty()) {
        const auto first = static_cast<uint8_t>(value.data[0]);
        log.Log(kKvxLogInfo, L"Read DRIVEICON_VALUE -->0x%0X<--", first);
        // Only the first byte counts, whatever the value's type: bytes 00 01 00 00 switch copying
        // off, while text "0" starts with the character '0' and leaves it on.
        if (first == 0) return;
      }
    }
  }
  log.Log(kKvxLogInfo, L"Copying drive ICONS");
  CopyDriveIcons(drives, install_path, files, log);
}

void CopyDriveIcons(std::span<const KVX_DEV_INFO_STRUCT> drives,
                    const std::wstring& install_path, FileSystem& files,
                    const LibraryLogger& log) {
  for (const KVX_DEV_INFO_STRUCT& drive : drives) {
    const DriveIconSource source_files = DriveIconSourceFor(drive);
    // Mini follows from the folder chosen, so it holds only for a III id with miniFlag set.
    const bool mini = source_files.folder == L"tapstone iii Mini";
    const std::wstring source_folder = install_path + std::wstring(kIconFiles) +
                                       std::wstring(source_files.folder);
    // Ends in a backslash so a file name can be appended directly for ReadSmallFile.
    const std::wstring source_path = source_folder + L"\\";
    std::unique_ptr<Folder> source;
    // A missing source folder does not end the walk of the volume list; each volume is then
    // skipped.
    const bool have_source =
        files.OpenFolder(source_folder, &source) == kErrorSuccess;
    const size_t entries = std::min(kIconVolumeEntries, kMaxVolumeEntries);
    for (size_t k = 0; k < entries; ++k) {
      const char16_t* entry = drive.volumes + k * kVolumeEntryUnits;
      // Each entry begins with a drive letter followed by ':' or ' '; anything else ends the list,
      // so a field reading "LOCKED" stops at its second unit 'O' and no volume is touched.
      if (entry[1] != u':' && entry[1] != u' ') break;
      if (!have_source) continue;
      // The root is letter, colon and backslash, "E:\" for E, and is opened without links so no
      // copy lands through one.
      const std::wstring root = std::wstring(1, entry[0]) + L":\\";
      std::unique_ptr<Folder> target;
      if (files.OpenFolderWithoutLinks(root, &target) != kErrorSuccess) {
        continue;
      }
      PlaceAutorun(files, *source, source_path, *target, root, mini, log);
      PlaceIcon(*source, source_files.icon, *target);
    }
  }
}

}  // namespace korvex
