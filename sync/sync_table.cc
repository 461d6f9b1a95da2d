/*
 * Implements SyncTable's start-up sequence, its reads and writes of the configuration file, and
 * its access to the status file. Paths derive from active_drive_ and sync_id_, and DerivePaths
 * must run again whenever either changes. Every configuration read opens the file afresh rather
 * than using a cached copy; only entries_ keeps what LoadEntries last loaded. The status methods
 * go through identity_folder_ as it was last derived.
 */
#include "sync/sync_table.h"

#include <utility>

#include "sync/col_status_file.h"
#include "sync/sync_identity.h"

namespace korvex {

SyncTable::SyncTable(FileSystem& files, SettingsStore& settings)
    : files_(files), registry_(settings) {
  // With the default drive "0", the paths exist, rooted at "0:\", and the identity folder stays
  // empty until Initialise reads the registry.
  DerivePaths();
}

void SyncTable::DerivePaths() {
  const std::wstring root = active_drive_ + L":\\";
  config_file_path_ = root + std::wstring(kSyncConfigFileName);
  drive_sync_folder_ = root + std::wstring(kDriveSyncFolderName);
  identity_root_ = drive_sync_folder_ + L"\\" + std::wstring(kIdentityRootName);
  my_doc_folder_ = drive_sync_folder_ + L"\\" + std::wstring(kMyDocFolderName);
  // Cleared first so that an identity that is no longer usable, or a drive that is no longer a
  // letter, leaves no stale folder from an earlier derivation.
  identity_folder_.clear();
  if (IsDriveLetterText(active_drive_) && IsUsableSyncId(sync_id_)) {
    identity_folder_ = identity_root_ + L"\\" + sync_id_;
  }
}

void SyncTable::Initialise(std::wstring_view program_path,
                           const UserFolderRefresh& refresh) {
  active_drive_ = ActiveDriveOf(registry_.ReadSyncString(kActiveDriveValue));
  sync_id_ = registry_.ReadSyncString(kSyncIdValue);
  program_path_ = std::wstring(program_path);
  registry_.WriteSyncString(kSyncPathValue, program_path_);

  DerivePaths();
  // The header is read before the file's existence is checked; a missing file has no header, which
  // gives empty fields.
  EntriesHeaderFields header = ReadHeader(sync_id_);
  // A header path is taken only with a non-empty user, so a path left behind without its user is
  // ignored.
  my_documents_path_ = header.user.empty() ? std::wstring() : header.path;
  entries_.clear();

  // Resets the progress values on every start, whether or not a configuration file exists.
  registry_.WriteSyncNumber(kSyncnowPercentValue, 0);
  registry_.WriteSyncString(kSyncnowFilenameValue, L"");

  if (!ConfigExists()) return;
  // The identity is read again and the paths re-derived before any records are looked up, so the
  // lookup and the paths use the value stored at this point.
  sync_id_ = registry_.ReadSyncString(kSyncIdValue);
  DerivePaths();
  // Without records of the identity, the state is set to 0 and refresh is not called.
  if (!HasIdentity()) {
    registry_.WriteSyncNumber(kSyncStateValue, 0);
    return;
  }
  // refresh is a std::function, and an empty one is skipped.
  if (refresh) refresh(*this);
}

SyncConfig SyncTable::ReadConfig() {
  SyncConfig config;
  SyncConfigFile(files_, config_file_path_).Read(&config);
  return config;
}

bool SyncTable::ConfigExists() {
  return SyncConfigFile(files_, config_file_path_).Exists();
}

// A failed read leaves the config empty, so an unreadable file and an empty file both count as not
// readable.
bool SyncTable::ConfigReadable() { return !ReadConfig().records.empty(); }

bool SyncTable::HasIdentity() { return HasRecordsOf(ReadConfig(), sync_id_); }

size_t SyncTable::LoadEntries(bool replace) {
  // The whole list is replaced on each call; nothing from an earlier load remains.
  entries_ = EntryTextsOf(ReadConfig(), sync_id_);
  if (replace) {
    for (std::wstring& entry : entries_) {
      // Only a leading marker is replaced. With the documents path C:\D, "<MYDOCUMENTS>\a" becomes
      // "C:\D\a"; with an empty documents path it becomes just "\a".
      if (entry.starts_with(kMyDocumentsMarker)) {
        entry.replace(0, kMyDocumentsMarker.size(), my_documents_path_);
      }
    }
  }
  return entries_.size();
}

bool SyncTable::HasMyDocumentsEntries() {
  // Reads the file again instead of using entries_, whose markers may already have been replaced.
  for (const std::wstring& entry : EntryTextsOf(ReadConfig(), sync_id_)) {
    if (entry.starts_with(kMyDocumentsMarker)) return true;
  }
  return false;
}

EntriesHeaderFields SyncTable::ReadHeader(std::wstring_view identity) {
  SyncConfig config = ReadConfig();
  const ConfigRecord* header = FindEntriesHeader(config, identity);
  // Without a header for the identity, this returns default fields.
  return header == nullptr ? EntriesHeaderFields{}
                           : ReadEntriesHeaderFields(header->text);
}

bool SyncTable::WriteHeader(std::wstring_view identity, std::wstring_view user,
                            std::wstring_view path) {
  if (identity.empty()) return false;
  // One file object both reads and writes, so the header is replaced in the same records that were
  // read.
  SyncConfigFile file(files_, config_file_path_);
  SyncConfig config;
  if (!file.Read(&config) || config.records.empty()) return false;
  ConfigRecord* header = FindEntriesHeader(config, identity);
  if (header == nullptr) return false;
  std::wstring text;
  if (!ReplaceEntriesHeaderFields(header->text, user, path, &text) ||
      text == header->text) {
    return false;
  }
  header->text = std::move(text);
  return file.Write(config) == kErrorSuccess;
}

std::wstring SyncTable::ReadStatus() {
  return ColStatusFile(files_, identity_folder_).Read();
}

bool SyncTable::WriteStatus(std::wstring_view status) {
  return ColStatusFile(files_, identity_folder_).Write(status);
}

std::unique_ptr<File> SyncTable::TouchStatus() {
  return ColStatusFile(files_, identity_folder_).Touch();
}

}  // namespace korvex
