// SyncTable: what the folder sync knows about what to sync, from its three
// places: the registry values under HKLM\SOFTWARE\Korvex\KorSync, the
// configuration file ".KorSyncConfig" at the root of the active drive, and
// the status file of this computer's identity on the drive. It derives the
// drive paths from the active drive and the identity, and holds the loaded
// entry list.
//
// Drive layout, for drive E: and identity ID:
//   E:\.KorSyncConfig                     the configuration file
//   E:\KorSync                            DriveSyncFolder: PC folders' copies
//   E:\KorSync\TS_KS_W                    the identity root
//   E:\KorSync\TS_KS_W\ID                 IdentityFolder: staging, status
//   E:\KorSync\TS_KS_W_MYDOC              MyDocFolder: the documents' copy
//
// Every failure counts as absence: an unreadable configuration file has no
// records, an unreadable status is "1". An identity that is not usable
// (sync_identity.h) has no IdentityFolder, so nothing on the drive is ever
// reached through it.
#ifndef KORVEX_SYNC_SYNC_TABLE_H_
#define KORVEX_SYNC_SYNC_TABLE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "sync/entries_header.h"
#include "sync/sync_config_file.h"
#include "sync/sync_registry.h"

namespace korvex {

inline constexpr std::wstring_view kDriveSyncFolderName = L"KorSync";
inline constexpr std::wstring_view kIdentityRootName = L"TS_KS_W";
inline constexpr std::wstring_view kMyDocFolderName = L"TS_KS_W_MYDOC";
// An entry that starts with this stands for the synced user's documents
// folder; the rest names a place inside it.
inline constexpr std::wstring_view kMyDocumentsMarker = L"<MYDOCUMENTS>";

class SyncTable {
 public:
  // Brings the header's user fields up to date when they need it (the
  // user-profile rules); called by Initialise when the configuration file
  // holds this computer's records.
  using UserFolderRefresh = std::function<void(SyncTable& table)>;

  // `files` and `settings` must outlive the table.
  SyncTable(FileSystem& files, SettingsStore& settings);

  // The start-up sequence: reads "ActiveDrive" and "KorSyncID", writes
  // "KorSyncPath" = `program_path`, derives the drive paths, takes
  // myDocumentsPath from the header (when its user is not empty), writes
  // "SyncnowPercent" 0 and "SyncnowFilename" empty; then, when the
  // configuration file exists, reads the identity again and either writes
  // "KorSyncState" 0 (no records of it) or runs `refresh` (may be empty).
  void Initialise(std::wstring_view program_path,
                  const UserFolderRefresh& refresh);

  // The configuration file opens for reading and holds 1 byte to 4 GiB - 1.
  bool ConfigExists();
  // It holds at least one record.
  bool ConfigReadable();
  // The identity is not empty and owns a record.
  bool HasIdentity();
  // Fills the entry list with the identity's entries; with `replace`, an
  // entry starting with "<MYDOCUMENTS>" becomes myDocumentsPath followed by
  // the rest. Returns the entry count.
  size_t LoadEntries(bool replace);
  // Whether one of the identity's entries starts with "<MYDOCUMENTS>". The
  // entry list is left as it is.
  bool HasMyDocumentsEntries();
  // The fields of the identity's entries header; empty without one.
  EntriesHeaderFields ReadHeader(std::wstring_view identity);
  // Writes both fields into the identity's entries header and replaces the
  // file, only when that changes the header's text. False when nothing
  // was written: no such header, a header without fields, a value that may
  // not be written (entries_header.h), no change, or a failed write.
  bool WriteHeader(std::wstring_view identity, std::wstring_view user,
                   std::wstring_view path);

  // The status file of the identity (col_status_file.h).
  std::wstring ReadStatus();
  bool WriteStatus(std::wstring_view status);
  std::unique_ptr<File> TouchStatus();

  SyncRegistry& registry() { return registry_; }

  // "ActiveDrive": one letter, or "0".
  const std::wstring& active_drive() const { return active_drive_; }
  // "KorSyncID" as stored.
  const std::wstring& sync_id() const { return sync_id_; }
  // Whether sync_id() may name a folder on the drive.
  bool identity_usable() const { return !identity_folder_.empty(); }
  const std::wstring& program_path() const { return program_path_; }
  const std::wstring& my_documents_path() const { return my_documents_path_; }
  void set_my_documents_path(std::wstring path) {
    my_documents_path_ = std::move(path);
  }
  const std::wstring& config_file_path() const { return config_file_path_; }
  const std::wstring& drive_sync_folder() const { return drive_sync_folder_; }
  const std::wstring& identity_root() const { return identity_root_; }
  // Empty when the identity is not usable.
  const std::wstring& identity_folder() const { return identity_folder_; }
  const std::wstring& my_doc_folder() const { return my_doc_folder_; }
  const std::vector<std::wstring>& entries() const { return entries_; }
  size_t entry_count() const { return entries_.size(); }

 private:
  // The paths that follow from active_drive_ and sync_id_.
  void DerivePaths();
  SyncConfig ReadConfig();

  FileSystem& files_;
  SyncRegistry registry_;
  std::wstring active_drive_ = L"0";
  std::wstring sync_id_;
  std::wstring program_path_;
  std::wstring my_documents_path_;
  std::wstring config_file_path_;
  std::wstring drive_sync_folder_;
  std::wstring identity_root_;
  std::wstring identity_folder_;
  std::wstring my_doc_folder_;
  std::vector<std::wstring> entries_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_TABLE_H_
